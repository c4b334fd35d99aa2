"""The rewriter's drivers on small files, read back with outside tools: annotations that a
mark crosses are gone from the written file (qpdf --json) while a closed popup stays; a word
at x = -500 is removed by offpage-text (it is no longer in the unpacked file) and the rest of
the content is the same bytes; a refusal writes nothing and exits 1."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import rewrite_kinds as k  # noqa: E402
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


def own_render(pdf, out):
    r = t.run([t.tool("tarvik-dev"), "render", pdf, "1", "--dpi", "72", "--fonts", k.FONTS, "-o", out])
    assert r.returncode == 0, r.stdout
    return k.ppm(out)


def stray_restores(work):
    """Poppler drops a page's text after a Q with nothing to restore, so this one is read with
    our own renderer and the proof: the boxes land on the marks, nothing else changes."""
    content = (b"Q Q 1 0 0 1 30 -20 cm BT /F1 12 Tf 72 700 Td (Alpha beta gamma delta) Tj ET\n"
               b"BT /F1 12 Tf 72 680 Td (Epsilon zeta eta theta) Tj ET")
    pdf = work / "stray.pdf"
    pdf.write_bytes(assemble(b"", content))
    # Helvetica 12 from x = 102: Alpha is 30.684 wide; on the second line, Epsilon ends at
    # 143.352 and zeta eta theta runs to 221.392 (user space, baselines 680 and 660).
    marks = [[102.3, 678, 132.4, 690], [146.8, 658, 221.0, 670]]
    marks_path = work / "stray.marks.json"
    marks_path.write_text(json.dumps([{"page": 1, "rect": m} for m in marks]))
    out = work / "stray.out.pdf"
    r = t.run([t.tool("tarvik-dev"), "apply-redactions", pdf, marks_path, "-o", out, "--fonts", k.FONTS])
    assert r.returncode == 0, r.stdout
    assert t.run([t.tool("tarvik-dev"), "render", out, "1", "--fonts", k.FONTS]).returncode == 0
    w, h, a = own_render(pdf, work / "stray-a.ppm")
    _, _, b = own_render(out, work / "stray-b.ppm")
    display = [[x0, 800 - y1, x1, 800 - y0] for x0, y0, x1, y1 in marks]
    # The marks grown to the words they touch (a word's full height, 12 pt) and 2 pixels.
    grown = [[x0 - 4, y0 - 5, x1 + 4, y1 + 5] for x0, y0, x1, y1 in display]
    for y in range(h):
        for x in range(w):
            i = (y * w + x) * 3
            inside = any(m[0] + 2 <= x and x + 1 <= m[2] - 2 and m[1] + 2 <= y and y + 1 <= m[3] - 2 for m in display)
            near = any(g[0] <= x + 0.5 <= g[2] and g[1] <= y + 0.5 <= g[3] for g in grown)
            assert not inside or b[i:i + 3] == b"\0\0\0", ("not black under a mark", x, y)
            assert near or a[i:i + 3] == b[i:i + 3], ("changed outside the marks", x, y)
    r = t.run([t.tool("tarvik-dev"), "prove", pdf, out, marks_path, "--fonts", k.FONTS], timeout=300)
    status = {c["id"]: c["status"] for c in json.loads(r.stdout)["checks"]}
    for cid in ("marked-text-gone", "text-kept", "pixels-blank", "unmarked-pages"):
        assert status.get(cid) == "pass", (cid, status)


def main():
    t.need("qpdf", "pdftotext", "pdftoppm", "pdfinfo")
    work = t.scratch()
    annotations(work)
    off_page(work)
    refusal(work)
    stray_restores(work)
    print("annotations, off-page text, a refusal and stray restores checked")


if __name__ == "__main__":
    main()
