"""The rewriter's drivers on small files, read back with outside tools: annotations that a
mark crosses are gone from the written file (qpdf --json) while a closed popup stays; a word
at x = -500 is removed by offpage-text (it is no longer in the unpacked file) and the rest of
the content is the same bytes; a refusal writes nothing and exits 1."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def assemble(page_extra, content, extra_objects=()):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> "
               b"/Contents 4 0 R" + page_extra + b" >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content), FONT, *extra_objects]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(out)
    n = len(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % n + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n, xref)
    return bytes(out)


def annotations(work):
    extra = [b"<< /Type /Annot /Subtype /Link /Rect [100 690 130 715] /A << /S /URI /URI (https://example.org) >> >>",
             b"<< /Type /Annot /Subtype /Text /Rect [110 700 130 720] /Contents (a note) >>",
             b"<< /Type /Annot /Subtype /Popup /Rect [105 695 125 705] /Parent 9 0 R >>",
             b"<< /Type /Annot /Subtype /Text /Rect [500 500 520 520] /Contents (far away) >>"]
    pdf = work / "annots.pdf"
    pdf.write_bytes(assemble(b" /Annots [6 0 R 7 0 R 8 0 R 9 0 R]", b"BT /F1 12 Tf 100 700 Td (Hello) Tj ET", extra))
    marks = work / "marks.json"
    marks.write_text(json.dumps([{"page": 1, "rect": [109, 690, 120.5, 715]}]))
    out = work / "annots.out.pdf"
    r = t.run([t.tool("tarvik-dev"), "apply-redactions", pdf, marks, "-o", out])
    assert r.returncode == 0, r.stdout
    report = json.loads(r.stdout)
    kinds = sorted(o["reason"] for o in report["pages"][0]["overRemovals"])
    assert kinds == ["A link that the mark crosses was removed whole.",
                     "An annotation that the mark crosses was removed whole."], kinds
    doc = json.loads(t.run(["qpdf", "--json", out]).stdout)
    objects = doc["qpdf"][1]
    subtypes = sorted(v["value"].get("/Subtype", "") for v in objects.values()
                      if isinstance(v.get("value"), dict) and v["value"].get("/Type") == "/Annot")
    # The link and the note under the mark are gone; the closed popup and the far note stay.
    assert subtypes == ["/Popup", "/Text"], subtypes
    assert b"example.org" not in t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout


def off_page(work):
    content = b"BT /F1 12 Tf -500 700 Td (Farawayword) Tj 600 0 Td (Kept words) Tj ET\n0 0 10 10 re f"
    pdf = work / "offpage.pdf"
    pdf.write_bytes(assemble(b"", content))
    out = work / "offpage.out.pdf"
    r = t.run([t.tool("tarvik-dev"), "offpage-text", pdf, "-o", out])
    assert r.returncode == 0 and json.loads(r.stdout) == {"ok": True, "changedPages": [1]}, r.stdout
    unpacked = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
    assert unpacked.count(b"Farawayword") == 0
    pages = json.loads(t.run(["qpdf", "--json", "--json-key=pages", out]).stdout)
    number = pages["pages"][0]["contents"][0].split()[0]
    stream = t.run(["qpdf", f"--show-object={number}", "--filtered-stream-data", out]).stdout
    assert stream == b"BT /F1 12 Tf -500 700 Td  600 0 Td (Kept words) Tj ET\n0 0 10 10 re f", stream
    assert b"Kept words" in t.run(["pdftotext", out, "-"]).stdout


def refusal(work):
    pdf = work / "refused.pdf"
    pdf.write_bytes(assemble(b"", b"BT /F1 12 Tf 100 700 Td (Hello) Tj ET (x) g"))
    marks = work / "marks.json"
    marks.write_text(json.dumps([{"page": 1, "rect": [109, 690, 120.5, 715]}]))
    out = work / "refused.out.pdf"
    r = t.run([t.tool("tarvik-dev"), "apply-redactions", pdf, marks, "-o", out])
    assert r.returncode == 1 and not out.exists(), (r.returncode, r.stdout)
    assert json.loads(r.stdout) == {
        "ok": False, "code": "PDF_UNSUPPORTED",
        "message": "This page has malformed content that cannot be redacted safely. No copy was created."}


def main():
    t.need("qpdf", "pdftotext")
    work = t.scratch()
    annotations(work)
    off_page(work)
    refusal(work)
    print("annotations, off-page text and a refusal checked")


if __name__ == "__main__":
    main()
