"""tarvik-dev redact --fallback rasterise on small generated files: an image under a mark that
the copy would keep elsewhere (the same object on another page, a copy with the same pixels,
a resource the pages inherit) refuses with the reused-image sentence and writes nothing, as
does the worker once both paths refuse; images the marks miss, or that only the marked page
paints, give a copy the proof verifies. The clean-up drops a page's Annots when it removed
every annotation of it and keeps the list when one remains (qpdf --json)."""
import json
import sys
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "support"))
import tarvik_test as t  # noqa: E402

FONTS = "/usr/share/fonts/truetype/liberation2"
REUSED = ("REDACTION_UNSAFE", "A marked image is reused elsewhere in the PDF. No copy was created; redact all "
          "copies or use a separate document.")
# A 16 x 16 grey ramp: no two rows alike, so only equal samples give equal fingerprints.
SAMPLES = bytes((x * 16 + y * 3) % 256 for y in range(16) for x in range(16))
PLAIN_IMAGE = b"<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray " \
              b"/BitsPerComponent 8 /Length %d >>\nstream\n%s\nendstream" % (len(SAMPLES), SAMPLES)
PACKED = zlib.compress(SAMPLES)
PACKED_IMAGE = b"<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray " \
               b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n%s\nendstream" % (len(PACKED), PACKED)


def write_pdf(path, objects):
    data = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(data))
        data += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    data += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    path.write_bytes(bytes(data))
    return path


def stream(content):
    return b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)


def image_file(path, second, shared_resources=False):
    """Two Letter pages with a line of text each; page 1 draws image 3 over [72 600 200 728].
    `second`: what page 2 draws: "same" (image 3), "copy" (image 4, the same samples
    compressed), "none" (nothing). With `shared_resources` the images sit in the page-tree
    node's Resources, which both pages inherit."""
    paint = b"q 128 0 0 128 72 600 cm /Im1 Do Q\n"
    text = b"BT /F1 12 Tf 72 500 Td (Kept line) Tj ET\n"
    second_paint = {"same": b"q 128 0 0 128 300 600 cm /Im1 Do Q\n", "copy": b"q 128 0 0 128 300 600 cm /Im2 Do Q\n",
                    "none": b""}[second]
    images = b"/XObject << /Im1 3 0 R /Im2 4 0 R >>"
    fonts = b"/Font << /F1 5 0 R >>"
    node = b"/Resources << %s %s >>" % (images, fonts) if shared_resources else b""
    own = b"" if shared_resources else b"/Resources << %s %s >>" % (images if second != "none" else b"", fonts)
    own1 = b"" if shared_resources else b"/Resources << /XObject << /Im1 3 0 R >> %s >>" % fonts
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [6 0 R 8 0 R] /Count 2 %s >>" % node,
               PLAIN_IMAGE, PACKED_IMAGE,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] %s /Contents 7 0 R >>" % own1,
               stream(paint + text),
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] %s /Contents 9 0 R >>" % own,
               stream(second_paint + text)]
    return write_pdf(path, objects)


def notes_file(path):
    """Page 1 shows "Zanzibar"; page 2 has one note repeating the word, page 3 a note that
    repeats it and one that does not."""
    note = b"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (%s) >>"
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> " \
           b"/Contents %d 0 R%s >>"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [4 0 R 6 0 R 9 0 R] /Count 3 >>",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
               page % (5, b""), stream(b"BT /F1 12 Tf 72 700 Td (Zanzibar is a word here) Tj ET\n"),
               page % (7, b" /Annots [8 0 R]"), stream(b"BT /F1 12 Tf 72 700 Td (Page two) Tj ET\n"),
               note % b"About Zanzibar",
               page % (10, b" /Annots [11 0 R 12 0 R]"), stream(b"BT /F1 12 Tf 72 700 Td (Page three) Tj ET\n"),
               note % b"Zanzibar again", note % b"A note to keep"]
    return write_pdf(path, objects)


def redact(pdf, marks, out, *extra):
    path = Path(out).with_suffix(".marks.json")
    path.write_text(json.dumps(marks))
    r = t.run([t.tool("tarvik-dev"), "redact", pdf, path, "-o", out, "--fonts", FONTS, "--date", "2026-12-29", *extra],
              timeout=300)
    answer = json.loads(r.stdout) if r.stdout.strip() else {"stderr": r.stderr.decode()}
    return r.returncode, answer, path


def proof_verdict(original, copy, marks_path, rasterised):
    r = t.run([t.tool("tarvik-dev"), "prove", original, copy, marks_path, "--rasterised", rasterised,
               "--fonts", FONTS], timeout=300)
    return json.loads(r.stdout).get("verdict") if r.returncode == 0 else r.stdout[:300]


def pages_json(pdf):
    """Each page's dictionary as qpdf reads the file."""
    info = json.loads(t.run(["qpdf", "--json", pdf]).stdout)
    objects = info["qpdf"][1] if "qpdf" in info else info["objects"]
    out = []
    for page in info["pages"]:
        value = objects.get("obj:" + page["object"], objects.get(page["object"]))
        out.append(value["value"] if "value" in value else value)
    return out


def main():
    t.need("qpdf", "pdfimages")
    work = t.scratch()
    failures = t.Failures()
    over_image = [{"page": 1, "rect": [100, 640, 160, 700]}]
    beside_image = [{"page": 1, "rect": [72, 495, 140, 512]}]  # over "Kept line" only

    # ---- images under the marks that the copy would keep ------------------------------------
    table = [
        ("the same image object on page 2", image_file(work / "same.pdf", "same"), over_image, REUSED),
        ("a same-sample copy on page 2", image_file(work / "copy.pdf", "copy"), over_image, REUSED),
        ("inherited by page 2, not painted", image_file(work / "inherited.pdf", "none", True), over_image, REUSED),
        ("painted only on the marked page", image_file(work / "alone.pdf", "none"), over_image, None),
        ("the same image, the mark beside it", work / "same.pdf", beside_image, None),
    ]
    for label, pdf, marks, refused in table:
        out = work / "out.pdf"
        out.unlink(missing_ok=True)
        code, answer, marks_path = redact(pdf, marks, out, "--fallback", "rasterise")
        if refused:
            failures.check(code == 1 and answer == {"ok": False, "code": refused[0], "message": refused[1]}
                           and not out.exists(), f"{label}: refused as reused: {answer}")
            continue
        failures.check(code == 0 and answer["rasterisedPages"] == [1], f"{label}: rasterised: {answer}")
        if code != 0:
            continue
        failures.check(t.run(["qpdf", "--check", out]).returncode == 0, f"{label}: qpdf --check")
        verdict = proof_verdict(pdf, out, marks_path, "1")
        failures.check(verdict == "verified", f"{label}: the proof verifies the copy: {verdict}")

    # The worker: the exact path's copy keeps page 2's image (refused as reused), and so
    # does the rasterise path's, so the worker answers the refusal and writes nothing.
    out = work / "worker.pdf"
    code, answer, _ = redact(work / "same.pdf", over_image, out, "--worker")
    failures.check(code == 1 and answer == {"ok": False, "code": REUSED[0], "message": REUSED[1]} and
                   not out.exists(), f"worker, the shared image: both paths refuse: {answer}")

    # ---- Annots lists the clean-up emptied ------------------------------------------------
    notes = notes_file(work / "notes.pdf")
    out = work / "notes-out.pdf"
    code, answer, _ = redact(notes, [{"page": 1, "rect": [71, 696, 128, 712]}], out, "--fallback", "rasterise")
    failures.check(code == 0 and "Annotations containing marked text or embedded files were removed from other "
                   "pages." in answer.get("notices", []), f"notes: redacted with the annotation notice: {answer}")
    if code == 0:
        pages = pages_json(out)
        failures.check("/Annots" not in pages[1], f"notes: page 2 lost its emptied Annots: {pages[1]}")
        annots = pages[2].get("/Annots")
        failures.check(isinstance(annots, list) and len(annots) == 1,
                       f"notes: page 3 keeps the note that stays: {pages[2]}")
        failures.check(t.run(["qpdf", "--check", out]).returncode == 0, "notes: qpdf --check")
    failures.end("redact --fallback rasterise: reused images and emptied annotation lists as expected")


if __name__ == "__main__":
    main()
