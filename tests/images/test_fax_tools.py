"""CCITT fax and JBIG2 (MMR) decoding against the source bitmaps and outside decoders.
A 1-bit page (a corpus text page through pdftoppm -mono, or a made-up one) is coded by
libtiff (tiffcp -c g4, g3:1d, g3:2d, with and without fill bits, in one strip), the strip
wrapped in an image XObject and decoded by the engine: bit-exact to the source and to
pdfimages -png. The same Group 4 data in embedded JBIG2 segments (page information,
immediate generic region with the MMR flag, end of page) decodes as jbig2dec does. The
CCITT images of the corpus decode as pdfimages -png decodes them."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402
import imagetools as it  # noqa: E402

it.use_debian_python()
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

TEXT_PDF = t.CORPUS / "py-pdf" / "001-trivial__minimal-document.pdf"


def source_bitmap(work):
    """True where black."""
    if TEXT_PDF.exists():
        r = t.run(["pdftoppm", "-mono", "-r", "100", "-f", "1", "-l", "1", "-singlefile", TEXT_PDF, work / "page"])
        if r.returncode == 0:
            return it.read_netpbm(work / "page.pbm")[:, :, 0] == 1
    rng = np.random.default_rng(4)
    img = np.zeros((300, 437), bool)
    for _ in range(400):
        y, x = rng.integers(0, 290), rng.integers(0, 420)
        img[y:y + rng.integers(1, 10), x:x + rng.integers(1, 17)] = True
    return img


def tiff_strip(path):
    """(strip bytes, photometric, T4Options) of a single-strip TIFF."""
    data = open(path, "rb").read()
    endian = "<" if data[:2] == b"II" else ">"
    (ifd,) = struct.unpack(endian + "I", data[4:8])
    (count,) = struct.unpack(endian + "H", data[ifd:ifd + 2])
    tags = {}
    for i in range(count):
        tag, typ, n, value = struct.unpack(endian + "HHII", data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        if typ == 3 and n == 1:
            value = struct.unpack(endian + "H", data[ifd + 10 + 12 * i:ifd + 12 + 12 * i])[0]
        tags[tag] = (n, value)
    assert tags[273][0] == 1, "more than one strip"
    off, size = tags[273][1], tags[279][1]
    return data[off:off + size], tags.get(262, (1, 0))[1], tags.get(292, (1, 0))[1]


def ours_gray(pdf, work, name, failures, label, max_pixels="100000000"):
    out = work / f"{name}.pam"
    r = t.run([t.tool("tarvik-dev"), "image", pdf, "4", "-o", out, "--max-pixels", max_pixels], timeout=600)
    if r.returncode != 0:
        failures.add(f"{label}: tarvik-dev image failed: {r.stdout.decode(errors='replace').strip()}")
        return None
    return it.read_netpbm(out)[:, :, 0]


def pdfimages_gray(pdf, work, name, first_page=None):
    prefix = work / f"{name}-pi"
    args = ["pdfimages", "-png"]
    if first_page:
        args += ["-f", str(first_page), "-l", str(first_page)]
    t.run(args + [pdf, prefix], timeout=300)
    return sorted(work.glob(f"{name}-pi-*.png"))


def as_gray(png):
    return np.array(Image.open(png).convert("L"))


def segments(width, height, mmr):
    def header(number, kind, length):
        return struct.pack(">IBBBI", number, kind, 0, 1, length)
    page = struct.pack(">IIIIBH", width, height, 0, 0, 0, 0)
    region = struct.pack(">IIIIBB", width, height, 0, 0, 0, 1) + mmr
    return header(0, 48, len(page)) + page + header(1, 38, len(region)) + region + header(2, 49, 0)


def main():
    t.need("tiffcp", "pdfimages", "pdftoppm", "jbig2dec")
    work = t.scratch()
    failures = t.Failures()
    black = source_bitmap(work)
    h, w = black.shape
    white_gray = np.where(black, 0, 255).astype(np.uint8)
    raw = work / "source.tif"
    Image.fromarray(~black).convert("1").save(raw)  # white 1, stored uncompressed

    codings = [("g4", -1, False, False), ("g3:1d", 0, True, False), ("g3:2d", 1, True, False),
               ("g3:1d:fill", 0, True, True), ("g3:2d:fill", 1, True, True)]
    checked = 0
    for coding, k, eol, fill in codings:
        name = coding.replace(":", "-")
        tif = work / f"{name}.tif"
        r = t.run(["tiffcp", "-c", coding, "-r", str(h), raw, tif])
        if r.returncode != 0:
            failures.add(f"tiffcp -c {coding}: {r.stderr.decode(errors='replace')}")
            continue
        strip, photometric, t4 = tiff_strip(tif)
        if coding.startswith("g3"):
            k = 2 if t4 & 1 else 0  # mixed 1-D / 2-D rows carry tag bits
            failures.check(bool(t4 & 4) == fill, f"{coding}: T4Options {t4}")
        parms = f"/K {k} /Columns {w} /Rows {h} /BlackIs1 {'true' if photometric == 1 else 'false'}"
        if eol:
            parms += " /EndOfLine true"
        if fill:
            parms += " /EncodedByteAlign true"
        pdf = work / f"{name}.pdf"
        it.image_pdf(pdf, f"/Width {w} /Height {h} /BitsPerComponent 1 /ColorSpace /DeviceGray "
                          f"/Filter /CCITTFaxDecode /DecodeParms << {parms} >>", strip)
        got = ours_gray(pdf, work, name, failures, coding)
        if got is None:
            continue
        failures.check(np.array_equal(got, white_gray), f"{coding}: differs from the source bitmap "
                       f"({int((got != white_gray).sum())} pixels)")
        pngs = pdfimages_gray(pdf, work, name)
        if pngs:
            ref = as_gray(pngs[0])
            failures.check(np.array_equal(got, ref), f"{coding}: differs from pdfimages -png")
        checked += 1

        if coding == "g4":
            # The same data as MMR-coded JBIG2.
            seg = segments(w, h, strip)
            (work / "mmr.jb2").write_bytes(seg)
            jpdf = work / "jbig2.pdf"
            it.image_pdf(jpdf, f"/Width {w} /Height {h} /BitsPerComponent 1 /ColorSpace /DeviceGray "
                               f"/Filter /JBIG2Decode", seg)
            got = ours_gray(jpdf, work, "jbig2", failures, "JBIG2 MMR")
            r = t.run(["jbig2dec", "-e", "-t", "pbm", "-o", work / "jbig2dec.pbm", work / "mmr.jb2"])
            if got is not None and r.returncode == 0:
                ref = np.where(it.read_netpbm(work / "jbig2dec.pbm")[:, :, 0] == 1, 0, 255).astype(np.uint8)
                failures.check(np.array_equal(got, ref), "JBIG2 MMR: differs from jbig2dec")
                # JBIG2 has no BlackIs1: data coded from a black-is-zero TIFF comes out inverted.
                source = white_gray if photometric == 0 else 255 - white_gray
                failures.check(np.array_equal(got, source), "JBIG2 MMR: differs from the source bitmap")
                checked += 1
            elif got is not None:
                failures.add(f"jbig2dec failed: {r.stderr.decode(errors='replace')}")

    # Corpus CCITT images, by object number, against pdfimages.
    corpus = 0
    if t.CORPUS.is_dir():
        fax = ["py-pdf/007-imagemagick-images__imagemagick-CCITTFaxDecode.pdf", "qpdf/qpdf__qtest__qpdf__fax-decode-parms.pdf"]
        for pdf in t.corpus_pdfs(hard=fax):
            listing = t.run(["pdfimages", "-list", pdf], timeout=20)
            if listing.returncode != 0:
                continue
            for line in listing.stdout.decode(errors="replace").splitlines()[2:]:
                f = line.split()
                if len(f) < 11 or f[8] != "ccitt" or f[2] != "image":
                    continue
                page, index, obj = int(f[0]), int(f[1]), f[10]
                label = f"{pdf.relative_to(t.CORPUS)} object {obj}"
                name = f"c{corpus}"
                out = work / f"{name}.pam"
                r = t.run([t.tool("tarvik-dev"), "image", pdf, obj, "-o", out, "--max-pixels", "100000000"], timeout=600)
                if r.returncode != 0:
                    failures.add(f"{label}: tarvik-dev image failed: {r.stdout.decode(errors='replace').strip()}")
                    continue
                got = it.read_netpbm(out)[:, :, 0]
                prefix = work / f"{name}-pi"
                t.run(["pdfimages", "-png", "-f", str(page), "-l", str(page), pdf, prefix], timeout=300)
                pngs = sorted(work.glob(f"{name}-pi-*.png"))
                # pdfimages numbers the images of the page range from 0; the first on the
                # page is the one listed first for it.
                first_on_page = min(int(g.split()[1]) for g in listing.stdout.decode(errors="replace").splitlines()[2:]
                                    if len(g.split()) > 1 and g.split()[0] == f[0])
                pick = index - first_on_page
                if pick >= len(pngs):
                    failures.add(f"{label}: pdfimages wrote no PNG for it")
                    continue
                ref = as_gray(pngs[pick])
                failures.check(got.shape == ref.shape and np.array_equal(got, ref),
                               f"{label}: differs from pdfimages -png")
                corpus += 1
    print(f"fixture codings checked: {checked}; corpus CCITT images: {corpus}")
    failures.finish(f"{checked} fixtures and {corpus} corpus images")


if __name__ == "__main__":
    main()
