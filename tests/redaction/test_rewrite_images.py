"""Images under a mark: a pdflatex JPEG (py-pdf/003) and an indexed CMYK picture (py-pdf/023),
each marked over its left half. The page gets a new image of the same size in place of the
old one; the render under the mark is black and the picture's pixels outside it are
unchanged in our own render (the same samples bit for bit) and within the JPEG decoders'
rounding (3 levels) in poppler's, which decodes the original with another decoder;
touchedImages names the image by its width, height and pixel digest."""
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import rewrite_kinds as k  # noqa: E402
import tarvik_test as t  # noqa: E402

FILES = [
    # file, the image's placement (user space), its size, poppler's tolerance outside the mark
    ("py-pdf/003-pdflatex-image__pdflatex-image.pdf", [147.638, 412.576, 447.638, 612.576], (300, 200), 3),
    ("py-pdf/023-cmyk-image__cmyk-image.pdf", [72, 96, 540, 720], (756, 1008), 0),
]


def own_render(pdf, out):
    r = t.run([t.tool("tarvik-dev"), "render", pdf, "1", "--dpi", "72", "--fonts", k.FONTS, "-o", out])
    assert r.returncode == 0, r.stdout
    return k.ppm(out)


def compare(a, b, width, height, display, tolerance):
    """Pixels under the mark (inset 2) that are not black; pixels outside it (grown 2) that
    differ by more than the tolerance."""
    black = changed = 0
    for y in range(height):
        for x in range(width):
            i = (y * width + x) * 3
            inside = display[0] + 2 <= x and x + 1 <= display[2] - 2 and display[1] + 2 <= y and y + 1 <= display[3] - 2
            near = display[0] - 2 <= x + 0.5 <= display[2] + 2 and display[1] - 2 <= y + 0.5 <= display[3] + 2
            if inside and b[i:i + 3] != b"\0\0\0":
                black += 1
            if not near and max(abs(a[i + j] - b[i + j]) for j in range(3)) > tolerance:
                changed += 1
    return black, changed


def main():
    t.need("qpdf", "pdfimages", "pdftoppm", "pdfinfo")
    if not t.CORPUS.is_dir():
        t.skip(f"the shared corpus is absent ({t.CORPUS})")
    work = t.scratch()
    failures = t.Failures()
    for name, (x0, y0, x1, y1), (w, h), tolerance in FILES:
        pdf = t.CORPUS / name
        mark = [x0 - 1, y0 - 1, (x0 + x1) / 2, y1 + 1]
        marks = work / "marks.json"
        marks.write_text(json.dumps([{"page": 1, "rect": mark}]))
        out = work / "out.pdf"
        r = t.run([t.tool("tarvik-dev"), "apply-redactions", pdf, marks, "-o", out, "--fonts", k.FONTS])
        failures.check(r.returncode == 0, f"{name}: {r.stdout[:300]!r}")
        if r.returncode != 0:
            continue
        report = json.loads(r.stdout)
        touched = report["pages"][0]["touchedImages"]
        failures.check(len(touched) == 1 and re.fullmatch(rf"{w}:{h}:[0-9a-f]{{64}}", touched[0]) is not None,
                       f"{name}: touchedImages {touched}")
        listed = t.run(["pdfimages", "-list", out]).stdout.decode().splitlines()[2:]
        sizes = [(int(line.split()[3]), int(line.split()[4])) for line in listed]
        failures.check(sizes == [(w, h)], f"{name}: images {listed}")
        q = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
        failures.check(b"/QnwRedact1 Do" in q, f"{name}: the copy is not drawn")
        crop, _ = k.page_box(pdf, 1)
        top = crop[3]
        display = [mark[0] - crop[0], top - mark[3], mark[2] - crop[0], top - mark[1]]
        picture = [x0 - crop[0], top - y1, x1 - crop[0], top - y0]
        for label, render, allowed in (("poppler", lambda p, o: k.render(p, 1, o), tolerance),
                                       ("tarvik", lambda p, o: own_render(p, str(o) + ".ppm"), 0)):
            wa, ha, a = render(pdf, work / "a")
            wb, hb, b = render(out, work / "b")
            failures.check((wa, ha) == (wb, hb), f"{name} {label}: page size changed")
            black, changed = compare(a, b, wa, ha, display, allowed)
            failures.check(black == 0, f"{name} {label}: {black} pixels under the mark are not black")
            failures.check(changed == 0, f"{name} {label}: {changed} pixels outside the mark changed")
        print(f"{name}: {touched[0][:24]}... checked ({picture})")
    failures.end("images blanked")


if __name__ == "__main__":
    main()
