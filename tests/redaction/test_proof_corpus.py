"""Fake redactions of real files never pass the redaction proof: a mark over one word that
pdftotext places, covered by a black box laid over the page with qpdf --overlay, is failed or
could-not-verify, and so is the unchanged file as its own redaction. Named files cover the
font kinds (Type 1, Type 1C, Type 3, TrueType, CID Type 0C with Identity-H); the sampled
corpus files are proved against themselves."""
# ctest-timeout: 3600
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

FONTS = "/usr/share/fonts/truetype/liberation2"
NAMED = [
    ("py-pdf/004-pdflatex-4-pages__pdflatex-4-pages.pdf", 1),
    ("debian/schulschriften.pdf", 1),
    ("py-pdf/002-trivial-libre-office-writer__002-trivial-libre-office-writer.pdf", 1),
    ("debian/live-manual.portrait.it.a4.pdf", 3),
]
# Files whose own copy the proof rightly verifies: under the mark poppler places a word that
# our reader does not see there, so nothing lies under the mark to be found in either file.
# incremental-3: its last update frees the page's content stream (object 4); poppler rebuilds
# the older one, while our reader and mutool show an empty page.
NOTHING_UNDER_THE_MARK = {"qpdf/qpdf__qtest__qpdf__incremental-3.pdf"}
WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>')


def page_box(pdf, page):
    """The page's crop box and rotation from pdfinfo; None when it cannot say."""
    r = t.run(["pdfinfo", "-f", page, "-l", page, "-box", pdf])
    text = r.stdout.decode("latin-1")
    crop = re.search(rf"Page\s+{page} CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)", text)
    rot = re.search(rf"Page\s+{page} rot:\s+(\d+)", text)
    if not crop or not rot:
        return None
    return [float(v) for v in crop.groups()], int(rot.group(1))


def first_word(pdf, page):
    """A word of at least three letters or digits on the page, as user-space rectangle."""
    box = page_box(pdf, page)
    if not box or box[1] % 360 != 0:
        return None
    (x0, y0, x1, y1), _ = box
    r = t.run(["pdftotext", "-bbox", "-f", page, "-l", page, pdf, "-"])
    for m in WORD.finditer(r.stdout.decode("utf-8", "replace")):
        text = m.group(5)
        if sum(c.isalnum() for c in text) < 3:
            continue
        a, b, c, d = (float(v) for v in m.groups()[:4])
        return text, [x0 + a, y1 - d, x0 + c, y1 - b], [x0, y0, x1, y1]
    return None


def overlay_box(work, pdf, page, rect, crop):
    """The file with a black box over rect on the page, laid over with qpdf."""
    x0, y0, x1, y1 = crop
    content = b"0 0 0 rg %.3f %.3f %.3f %.3f re f" % (rect[0] - 1, rect[1] - 1, rect[2] - rect[0] + 2,
                                                     rect[3] - rect[1] + 2)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [%.3f %.3f %.3f %.3f] /Contents 4 0 R >>" % (x0, y0, x1, y1),
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(out)
    out += b"xref\n0 5\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    box = work / "box.pdf"
    box.write_bytes(bytes(out))
    fake = work / "fake.pdf"
    r = t.run(["qpdf", pdf, "--overlay", box, f"--to={page}", "--from=1", "--", fake])
    return fake if r.returncode in (0, 3) and fake.exists() else None


def prove(work, original, redacted, page, rect):
    marks = work / "marks.json"
    marks.write_text(json.dumps([{"page": page, "rect": rect}]))
    r = t.run([t.tool("tarvik-dev"), "prove", original, redacted, marks, "--fonts", FONTS], timeout=300)
    if r.returncode is None:
        return "timeout", []
    assert r.returncode == 0, (original, r.stderr)
    result = json.loads(r.stdout)
    return result["verdict"], [c["id"] for c in result["checks"] if c["status"] != "pass"]


def ps2pdf_file(work):
    """A ghostscript file with Type 1C fonts."""
    ps = work / "type1c.ps"
    ps.write_text("%!PS\n/Times-Roman findfont 14 scalefont setfont 72 700 moveto (Confidential figures for "
                  "review) show 72 680 moveto (Another ordinary line) show showpage\n")
    pdf = work / "type1c.pdf"
    r = t.run(["ps2pdf", "-dPDFSETTINGS=/prepress", ps, pdf])
    return pdf if r.returncode == 0 else None


def main():
    t.need("qpdf", "pdftotext", "pdfinfo", "ps2pdf")
    import os
    if not os.path.isdir(FONTS):
        t.skip("fonts-liberation2 is not installed")
    work = t.scratch()
    failures = t.Failures()
    named = [(t.CORPUS / name, page) for name, page in NAMED if (t.CORPUS / name).exists()]
    made = ps2pdf_file(work)
    assert made, "ps2pdf failed"
    named.append((made, 1))
    fonts_in = t.run(["pdffonts", made]).stdout
    assert b"Type 1C" in fonts_in, fonts_in
    for pdf, page in named:
        word = first_word(pdf, page)
        assert word, (pdf, "no word found")
        text, rect, crop = word
        fake = overlay_box(work, pdf, page, rect, crop)
        assert fake, (pdf, "qpdf --overlay failed")
        for name, redacted in (("box laid over", fake), ("unchanged", pdf)):
            verdict, failing = prove(work, pdf, redacted, page, rect)
            print(f"{Path(pdf).name} page {page} [{name}]: {verdict} {failing}")
            failures.check(verdict in ("failed", "could-not-verify"), f"{pdf} {name}: {verdict}")
            if name == "box laid over" and verdict == "failed":
                failures.check("marked-text-gone" in failing, f"{pdf}: {failing}")
    if not t.CORPUS.is_dir():
        failures.end("the made file held")
        t.skip(f"the shared corpus is absent ({t.CORPUS}); the made file held")
    for pdf in t.corpus_pdfs(hard=NOTHING_UNDER_THE_MARK, what="proof sweep"):
        word = first_word(pdf, 1)
        if not word:
            continue
        text, rect, crop = word
        verdict, failing = prove(work, pdf, pdf, 1, rect)
        print(f"{t.corpus_name(pdf)}: {verdict} {failing}")
        if t.corpus_name(pdf) in NOTHING_UNDER_THE_MARK:
            failures.check(verdict == "verified", f"{t.corpus_name(pdf)}: {verdict} {failing}")
        else:
            failures.check(verdict != "verified", f"{t.corpus_name(pdf)} proved its own unchanged copy")
    failures.end("no fake redaction passed")


if __name__ == "__main__":
    main()
