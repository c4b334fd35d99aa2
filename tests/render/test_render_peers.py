"""The renderer against the peers: short PostScript fixtures made with ghostscript's ps2pdf
(fills, round-capped strokes, clips, smooth shadings of every mesh kind, coloured and uncoloured
patterns) at 150 dpi within PSNR 30 dB of `mutool draw -r 150 -c rgb` with at least 99% of pixels within
32 levels, wherever mutool and pdftoppm agree with each other (30 dB); then a sample of corpus first pages at 72 dpi, whose
size must equal pdftoppm's (crop box) within a pixel and whose PSNR to the nearer peer must
reach min(30, PSNR between the peers) - 2 dB on at least 85% of the sample (the usual others:
hairlines, which never draw thinner than 1.3 pixels here, and Courier, whose stand-in is
Liberation Mono)."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
from compare_pages import crop, psnr, read_pnm  # noqa: E402

FONTS = "/usr/share/fonts/truetype/liberation2"

FIXTURES = {
    "fills": """
        0.9 0.2 0.1 setrgbcolor 20 20 100 60 rectfill
        0.1 0.4 0.8 setrgbcolor newpath 150 100 40 0 360 arc fill
        0 setgray newpath 20 120 moveto 60 190 lineto 100 120 lineto closepath eofill
    """,
    "strokes": """
        1 setlinecap 1 setlinejoin
        0 0 1 setrgbcolor 6 setlinewidth newpath 20 20 moveto 180 60 lineto 40 150 lineto stroke
        1 0 0 setrgbcolor 2 setlinewidth newpath 100 100 50 0 270 arc stroke
    """,
    "clips": """
        gsave newpath 100 100 60 0 360 arc clip
        0 0.6 0 setrgbcolor 0 0 200 200 rectfill
        1 1 0 setrgbcolor 0 0 100 200 rectfill grestore
        0 setgray 10 10 20 20 rectfill
    """,
    "axial_radial": """
        << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 0 180 0] /Extend [true true]
           /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> shfill
        << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 100 0 100 100 50]
           /Function << /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1]
             /Functions [<< /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 1 0] /N 1 >>
                         << /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [0 0 0] /N 1 >>] >> >> shfill
    """,
    "function_shading": """
        << /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [200 0 0 200 0 0]
           /Function << /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]
             /DataSource (dup 3 1 roll exch 0.5) /Size 0 >> >> pop
        << /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [200 0 0 200 0 0]
           /Function << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2]
             /BitsPerSample 8 /DataSource <FF000000FF000000FFFFFF00> >> >> shfill
    """,
    "meshes": """
        << /ShadingType 4 /ColorSpace /DeviceRGB
           /DataSource [0 10 10 1 0 0 0 190 10 0 1 0 0 100 190 0 0 1] >> shfill
        << /ShadingType 6 /ColorSpace /DeviceRGB
           /DataSource [0 20 120 20 150 20 170 20 190 60 190 120 190 180 190 180 170 180 150 180 120
                        120 120 60 120 1 0 0 0 1 0 0 0 1 1 1 0] >> shfill
    """,
    "lattice_tensor": """
        << /ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow 3
           /DataSource [10 10 1 0 0  100 20 0 1 0  190 10 0 0 1
                        10 90 1 1 0  100 100 0 1 1  190 90 1 0 1] >> shfill
        << /ShadingType 7 /ColorSpace /DeviceRGB
           /DataSource [0 20 110 20 140 20 170 20 190 60 190 120 190 180 190 180 170 180 140 180 110
                        120 110 60 110 70 140 70 170 120 170 120 140 1 0 0 0 1 0 0 0 1 1 1 0] >> shfill
    """,
    "patterns": """
        << /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 20
           /PaintProc { pop 1 0 0 setrgbcolor 0 0 10 10 rectfill 0 0 1 setrgbcolor 10 10 10 10 rectfill } >>
        matrix makepattern setpattern 10 10 180 80 rectfill
        [/Pattern /DeviceRGB] setcolorspace
        << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 16 16] /XStep 16 /YStep 16
           /PaintProc { pop newpath 8 8 6 0 360 arc fill } >>
        matrix makepattern 0 0.5 0 4 -1 roll setcolor 10 110 180 80 rectfill
    """,
}


def render_ours(pdf, out, dpi):
    r = t.run([t.tool("tarvik-dev"), "render", pdf, "1", "--dpi", str(dpi), "--fonts", FONTS, "-o", out])
    return r.returncode == 0 and Path(out).exists()


def compare(a_path, b_path):
    w1, h1, _, a = read_pnm(a_path)
    w2, h2, _, b = read_pnm(b_path)
    cw, ch = min(w1, w2), min(h1, h2)
    p, within = psnr(crop(a, w1, h1, 3, cw, ch), crop(b, w2, h2, 3, cw, ch), cw, ch, 3)
    return (w1, h1), (w2, h2), p, within


def fixtures(work, failures):
    for name, body in FIXTURES.items():
        ps = work / f"{name}.ps"
        ps.write_text("%!PS\n<< /PageSize [200 200] >> setpagedevice\n" + body + "\nshowpage\n")
        pdf = work / f"{name}.pdf"
        r = t.run(["ps2pdf", ps, pdf])
        if r.returncode != 0:
            failures.append(f"{name}: ps2pdf failed: {r.stderr.decode(errors='replace')[-300:]}")
            continue
        ours, theirs = work / f"{name}.ppm", work / f"{name}.mu.ppm"
        if not render_ours(pdf, ours, 150):
            failures.append(f"{name}: our render failed")
            continue
        t.run(["mutool", "draw", "-q", "-r", "150", "-c", "rgb", "-o", theirs, pdf, "1"])
        t.run(["pdftoppm", "-r", "150", "-singlefile", pdf, work / f"{name}.pp"])
        size, peer_size, p, within = compare(ours, theirs)
        _, _, peers, _ = compare(theirs, work / f"{name}.pp.ppm")
        print(f"{name}: PSNR {p:.1f} dB, {within:.4f} within 32 (between the peers {peers:.1f} dB)")
        if peers < 30:
            print(f"  {name}: the peers disagree; not counted")
            continue
        if size != peer_size or p < 30 or within < 0.99:
            failures.append(f"{name}: size {size} vs {peer_size}, PSNR {p:.1f}, within 32 {within:.4f}")


def corpus_sample(work, failures):
    # A fixed selection, the same in every run.
    pdfs = t.all_corpus_pdfs()[::40]
    checked, passing, others = 0, 0, []
    for pdf in pdfs:
        ref = work / "ref"
        r = t.run(["pdftoppm", "-cropbox", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf, ref], timeout=60)
        mu = work / "mu.ppm"
        m = t.run(["mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-o", mu, pdf, "1"], timeout=60)
        if r.returncode != 0 or m.returncode != 0 or not (work / "ref.ppm").exists() or not mu.exists():
            continue  # both peers must render it
        ours = work / "ours.ppm"
        checked += 1
        if not render_ours(pdf, ours, 72):
            others.append(f"{pdf.name}: our render failed")
            continue
        size, ref_size, p_ref, _ = compare(ours, work / "ref.ppm")
        _, _, p_mu, _ = compare(ours, mu)
        _, _, peers, _ = compare(work / "ref.ppm", mu)
        goal = min(30.0, peers) - 2
        if abs(size[0] - ref_size[0]) > 1 or abs(size[1] - ref_size[1]) > 1:
            failures.append(f"{pdf.name}: size {size} vs pdftoppm's {ref_size}")
        elif max(p_ref, p_mu) >= goal:
            passing += 1
        else:
            others.append(f"{pdf.name}: {max(p_ref, p_mu):.1f} dB below {goal:.1f}")
        for f in (ours, work / "ref.ppm", mu):
            f.unlink(missing_ok=True)
    print(f"corpus sample: {passing} of {checked} pages within the rule")
    for o in others:
        print("  " + o)
    if checked and passing < 0.85 * checked:
        failures.append(f"only {passing} of {checked} corpus pages within the rule")


# Named pages, each drawn whole (nothing skipped) and within the sample's rule: the Type 3
# glyphs of schulschriften are inline fax image masks.
NAMED_PAGES = [("debian/schulschriften.pdf", 2)]


def named_pages(work, failures):
    for name, page in NAMED_PAGES:
        pdf = t.CORPUS / name
        if not pdf.exists():
            print(f"SKIP {name}: not in the corpus")
            continue
        ours, ref, mu = work / "named.ppm", work / "named-ref", work / "named-mu.ppm"
        r = t.run([t.tool("tarvik-dev"), "render", pdf, str(page), "--dpi", "72", "--fonts", FONTS, "-o", ours])
        t.run(["pdftoppm", "-cropbox", "-r", "72", "-f", str(page), "-l", str(page), "-singlefile", pdf, ref])
        t.run(["mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-o", mu, pdf, str(page)])
        if r.returncode != 0 or not ours.exists():
            failures.append(f"{name} page {page}: our render failed")
            continue
        skipped = json.loads(r.stdout.decode().splitlines()[0])["skipped"]
        if skipped:
            failures.append(f"{name} page {page}: {len(skipped)} skipped, the first {skipped[0]}")
        _, _, p_ref, _ = compare(ours, work / "named-ref.ppm")
        _, _, p_mu, _ = compare(ours, mu)
        _, _, peers, _ = compare(work / "named-ref.ppm", mu)
        goal = min(30.0, peers) - 2
        print(f"{name} page {page}: PSNR {max(p_ref, p_mu):.1f} dB to the nearer peer (goal {goal:.1f})")
        if max(p_ref, p_mu) < goal:
            failures.append(f"{name} page {page}: {max(p_ref, p_mu):.1f} dB below {goal:.1f}")


def main():
    t.need("ps2pdf", "mutool", "pdftoppm")
    if not Path(FONTS).is_dir():
        t.skip("fonts-liberation2 is not installed")
    work = t.scratch()
    failures = []
    fixtures(work, failures)
    if t.CORPUS.is_dir():
        named_pages(work, failures)
        corpus_sample(work, failures)
    else:
        print(f"SKIP corpus sample: the shared corpus is absent ({t.CORPUS})")
    for f in failures:
        print("FAIL " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
