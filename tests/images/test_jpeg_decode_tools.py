"""The engine's JPEG decoder against libjpeg's (`djpeg -dct int -nosmooth`, chroma replicated
as ours is): fixtures that cjpeg makes from a photo page with each sampling, gray,
progressive and restart intervals, and every DCT image of the corpus PDFs, within what
two integer inverse transforms allow (PSNR of at least 50 dB, no sample more than 6 apart).
A progressive transcoding of a baseline file (jpegtran, same coefficients) decodes to the
same bytes; an arithmetic-coded file is refused by its marker. Four-component files
(ImageMagick's YCCK, Adobe transform 2; PIL's plain CMYK, transform 0) are compared with
PIL's decode, which inverts Adobe CMYK (undone here)."""
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402
import imagetools as it  # noqa: E402

it.use_debian_python()
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

MIN_PSNR = 50.0
MAX_DIFF = 6
PHOTO_PDF = t.CORPUS / "debian" / "felsen-wasser-small.pdf"


def ours(jpeg, out, *extra):
    r = t.run([t.tool("tarvik-dev"), "jpeg", jpeg, "-o", out, *extra], timeout=600)
    return r.returncode, r.stdout.decode(errors="replace").strip()


def photo(work):
    """A photo page through pdftoppm, or a made-up picture when the corpus is absent."""
    ppm = work / "photo.ppm"
    if PHOTO_PDF.exists() and t.run(["pdftoppm", "-r", "110", "-f", "1", "-l", "1", "-singlefile", PHOTO_PDF,
                                    work / "photo"]).returncode == 0:
        return ppm
    y, x = np.mgrid[0:700, 0:1000]
    rng = np.random.default_rng(1)
    img = np.stack([(x * 0.25 + 40 * np.sin(y / 23.0)), (y * 0.3 + 30 * np.cos(x / 17.0)), (x + y) * 0.12], axis=2)
    img = np.clip(img + rng.normal(0, 12, img.shape), 0, 255).astype(np.uint8)
    Image.fromarray(img).save(ppm)
    return ppm


def compare(jpeg, work, label, failures):
    ref = work / (jpeg.stem + ".pnm")
    r = t.run(["djpeg", "-dct", "int", "-nosmooth", "-pnm", "-outfile", ref, jpeg], timeout=600)
    if r.returncode != 0:
        return "djpeg refuses it too: " + r.stderr.decode(errors="replace").strip()
    out = work / (jpeg.stem + ".pam")
    code, text = ours(jpeg, out)
    if code != 0:
        failures.add(f"{label}: tarvik-dev jpeg failed: {text}")
        return None
    a, b = it.read_netpbm(out), it.read_netpbm(ref)
    if a.shape != b.shape:
        failures.add(f"{label}: shape {a.shape} against djpeg's {b.shape}")
        return None
    p, m = it.psnr(a, b), it.max_diff(a, b)
    failures.check(p >= MIN_PSNR and m <= MAX_DIFF, f"{label}: PSNR {p:.2f} dB, max difference {m}")
    return p, m


def compare_cmyk(jpeg, work, label, failures):
    out = work / (jpeg.stem + ".pam")
    code, text = ours(jpeg, out)
    if code != 0:
        failures.add(f"{label}: tarvik-dev jpeg failed: {text}")
        return None
    a = it.read_netpbm(out)
    pil = Image.open(jpeg)
    b = np.array(pil)
    if pil.info.get("adobe") is not None:
        b = 255 - b
    if a.shape != b.shape:
        failures.add(f"{label}: shape {a.shape} against PIL's {b.shape}")
        return None
    p, m = it.psnr(a, b), it.max_diff(a, b)
    failures.check(p >= MIN_PSNR and m <= MAX_DIFF, f"{label}: PSNR {p:.2f} dB, max difference {m} (CMYK)")
    return p, m


def fixtures(work, failures):
    src = photo(work)
    made = {
        "s22": ["-sample", "2x2"], "s21": ["-sample", "2x1"], "s11": ["-sample", "1x1"],
        "gray": ["-grayscale"], "progressive": ["-progressive"], "restart1": ["-restart", "1"],
        "q30-optimised": ["-quality", "30", "-optimize"], "s12-progressive-restart": ["-sample", "1x2", "-progressive",
                                                                                     "-restart", "3B"],
    }
    for name, opts in made.items():
        jpeg = work / f"fx-{name}.jpg"
        r = t.run(["cjpeg", *opts, "-outfile", jpeg, src])
        if r.returncode != 0:
            failures.add(f"cjpeg {opts} failed")
            continue
        res = compare(jpeg, work, f"cjpeg {' '.join(opts)}", failures)
        if isinstance(res, tuple):
            print(f"cjpeg {' '.join(opts)}: PSNR {res[0]:.2f} dB, max difference {res[1]}")

    # Progressive transcoding keeps the coefficients: the same samples exactly.
    base, prog = work / "fx-s22.jpg", work / "fx-transcoded.jpg"
    t.run(["jpegtran", "-progressive", "-outfile", prog, base])
    ours(base, work / "base.pam")
    ours(prog, work / "prog.pam")
    failures.check((work / "base.pam").read_bytes() == (work / "prog.pam").read_bytes(),
                   "a progressive transcoding decodes differently from its baseline source")

    arith = work / "fx-arith.jpg"
    t.run(["cjpeg", "-arithmetic", "-outfile", arith, src])
    code, text = ours(arith, work / "arith.pam")
    failures.check(code == 1 and "JpegImage.parse - unknown marker: ffc9" in text,
                   f"arithmetic coding: exit {code}, {text}")

    # Four components: ImageMagick's YCCK (Adobe transform 2), PIL's CMYK (transform 0).
    ycck = work / "fx-ycck.jpg"
    if t.run(["convert", src, "-colorspace", "CMYK", "-define", "jpeg:colorspace=5", ycck]).returncode == 0:
        code, text = ours(ycck, work / "ycck.pam")
        failures.check('"adobe":2' in text, f"ImageMagick YCCK file: {text}")
        res = compare_cmyk(ycck, work, "ImageMagick YCCK", failures)
        if res:
            print(f"ImageMagick YCCK: PSNR {res[0]:.2f} dB, max difference {res[1]}")
    pil_cmyk = work / "fx-pilcmyk.jpg"
    Image.open(src).convert("CMYK").save(pil_cmyk, quality=90)
    res = compare_cmyk(pil_cmyk, work, "PIL CMYK", failures)
    if res:
        print(f"PIL CMYK: PSNR {res[0]:.2f} dB, max difference {res[1]}")


def corpus_jpegs(work):
    """Every DCT image of the corpus PDFs, as pdfimages -j writes them (only files whose
    image list shows one are extracted; a file pdfimages hangs on is skipped, and said)."""
    if not t.CORPUS.is_dir():
        return []
    pdfs = t.corpus_pdfs(hard=["debian/felsen-wasser-small.pdf", "py-pdf/023-cmyk-image__cmyk-image.pdf"])

    def has_jpeg(pdf):
        r = t.run(["pdfimages", "-list", pdf], timeout=20)
        if r.returncode is None:
            print(f"pdfimages -list timed out on {pdf.relative_to(t.CORPUS)}; its images are not compared")
        return any(len(line.split()) > 8 and line.split()[8] == b"jpeg" for line in r.stdout.splitlines()[2:])

    def extract(ip):
        i, pdf = ip
        if not has_jpeg(pdf):
            return []
        d = work / "corpus" / str(i)
        d.mkdir(parents=True)
        r = t.run(["pdfimages", "-j", pdf, d / "img"], timeout=120)
        if r.returncode is None:
            print(f"pdfimages -j timed out on {pdf.relative_to(t.CORPUS)}")
        return [(pdf, j) for j in sorted(d.glob("*.jpg"))]

    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        return [x for found in pool.map(extract, enumerate(pdfs)) for x in found]


def main():
    t.need("cjpeg", "djpeg", "jpegtran", "pdftoppm", "pdfimages", "convert")
    work = t.scratch()
    failures = t.Failures()
    fixtures(work, failures)
    found = corpus_jpegs(work)
    refused = {}

    def check(pj):
        pdf, jpeg = pj
        label = f"{pdf.relative_to(t.CORPUS)} {jpeg.name}"
        code, text = ours(jpeg, jpeg.parent / (jpeg.stem + ".pam"))
        if code == 0 and '"components":4' in text:
            try:
                Image.open(jpeg)
            except Exception:
                return "PIL cannot read it"
            return compare_cmyk(jpeg, jpeg.parent, label, failures)
        return compare(jpeg, jpeg.parent, label, failures)

    compared = 0
    worst = None
    with ThreadPoolExecutor(max_workers=max(1, (len(os.sched_getaffinity(0)) or 2) // 2)) as pool:
        for (pdf, jpeg), res in zip(found, pool.map(check, found)):
            if isinstance(res, str):
                refused[res] = refused.get(res, 0) + 1
            elif res:
                compared += 1
                if worst is None or res[0] < worst[0]:
                    worst = (res[0], res[1], f"{pdf.relative_to(t.CORPUS)} {jpeg.name}")
    print(f"corpus DCT images: {len(found)}; compared: {compared}; not compared: {refused}")
    if worst:
        print(f"lowest corpus PSNR: {worst[0]:.2f} dB (max difference {worst[1]}) in {worst[2]}")
    failures.finish(f"{compared} corpus JPEGs and the fixtures")


if __name__ == "__main__":
    main()
