"""tarvik-dev redact (redactPdfDetailed and, with --worker, the security worker's policy) on
small generated files and a few corpus files: the request's refusals as one table, owner-
and user-password originals, a signed original, the order of marked pages, a mark over
nothing, the rasterise path's page images (pdfimages) and text (pdftotext), and the
worker's fallback on a file the exact path refuses. inspect-security on the same files."""
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "support"))
import tarvik_test as t  # noqa: E402

FONTS = "/usr/share/fonts/truetype/liberation2"
SIGNED = t.CORPUS / "qpdf" / "qpdf__qtest__qpdf__digitally-signed.pdf"
INLINE = t.CORPUS / "py-pdf" / "008-reportlab-inline-image__inline-image.pdf"
OWNER_NOTICE = ("The original's owner password and permission restrictions were not carried over; the redacted "
                "copy is not encrypted.")
SIGNATURE_NOTICE = ("Digital signatures, their fields and the document's permission and security-store data were "
                    "removed from the redacted copy at the caller's request; the copy is not signed.")


def pages_file(path, texts):
    """One Letter page per text, each line of it in Helvetica at 12 pt from y = 700 down."""
    n = len(texts)
    kids = b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(n))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
    for i, text in enumerate(texts):
        content = b"".join(b"BT /F1 12 Tf 72 %d Td (%s) Tj ET\n" % (700 - 20 * k, line.encode())
                           for k, line in enumerate(text.split("\n")))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                       b"/Contents %d 0 R >>" % (5 + 2 * i))
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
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


def annotated_file(path):
    """Page 1 (rotated 90) holds "Zanzibar" under a link that spans two marks' width; page 2
    a note whose text repeats the word."""
    content = b"BT /F1 12 Tf 72 700 Td (Zanzibar is a word here) Tj ET\nBT /F1 12 Tf 72 600 Td (Kept line) Tj ET\n"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [4 0 R 7 0 R] /Count 2 >>",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 /Resources << /Font << /F1 3 0 R >> >> "
               b"/Contents 5 0 R /Annots [6 0 R] /PieceInfo << >> >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
               b"<< /Type /Annot /Subtype /Link /Rect [60 690 300 720] /Border [0 0 0] "
               b"/A << /S /URI /URI (https://example.org/) >> >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
               b"/Contents 8 0 R /Annots [9 0 R] >>",
               b"<< /Length 44 >>\nstream\nBT /F1 12 Tf 72 700 Td (Second page) Tj ET\n\nendstream",
               b"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (About Zanzibar) >>"]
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


def page_keys(pdf, page):
    """The keys of a page dictionary, as qpdf reads the file."""
    info = json.loads(t.run(["qpdf", "--json", pdf]).stdout)
    objects = info["qpdf"][1] if "qpdf" in info else info["objects"]
    ref = info["pages"][page - 1]["object"]
    value = objects.get("obj:" + ref, objects.get(ref))
    return set((value["value"] if "value" in value else value).keys())


def redact(pdf, marks, out, *extra):
    """(exit status, answer, stderr lines) of one tarvik-dev redact run."""
    path = Path(out).with_suffix(".marks.json")
    path.write_text(json.dumps(marks))
    r = t.run([t.tool("tarvik-dev"), "redact", pdf, path, "-o", out, "--fonts", FONTS, "--date", "2026-12-29", *extra],
              timeout=300)
    answer = json.loads(r.stdout) if r.stdout.strip() else {"stderr": r.stderr.decode()}
    return r.returncode, answer, [json.loads(line) for line in r.stderr.decode().splitlines() if line.startswith("{")]


def page_text(pdf, page):
    return t.run(["pdftotext", "-f", page, "-l", page, pdf, "-"]).stdout.decode("utf-8", "replace")


def main():
    t.need("qpdf", "pdftotext", "pdfimages")
    work = t.scratch()
    failures = t.Failures()
    one = pages_file(work / "one.pdf", ["Zanzibar is a word here\nThese four words stay"])
    five = pages_file(work / "five.pdf", [f"Page {n} holds Quux{n} and more words" for n in range(1, 6)])
    word = {"page": 1, "rect": [71, 696, 128, 712]}  # over "Zanzibar"

    # ---- refusals and acceptances, each with its sentence ---------------------------------
    tiny = [{"page": 1, "rect": [10 + (i % 50) * 10, 10 + (i // 50) * 10, 15 + (i % 50) * 10, 15 + (i // 50) * 10]}
            for i in range(1001)]
    table = [
        ("1,001 marks", one, tiny, [], ("INVALID_REGION", "Mark between 1 and 1000 areas to redact.")),
        ("1,000 marks", one, tiny[:1000], [], None),
        ("no marks", one, [], [], ("INVALID_REGION", "Mark between 1 and 1000 areas to redact.")),
        ("0.02 outside the page", one, [{"page": 1, "rect": [-0.02, 10, 50, 20]}], [],
         ("INVALID_REGION", "A marked area lies outside its page.")),
        ("0.005 outside the page", one, [{"page": 1, "rect": [300, 10, 612.005, 20]}], [], None),
        ("an empty rect", one, [{"page": 1, "rect": [50, 10, 50, 20]}], [],
         ("INVALID_REGION", "A marked area is invalid.")),
        ("page 2 of 1", one, [{"page": 2, "rect": [10, 10, 20, 20]}], [],
         ("INVALID_REGION", "A marked area is invalid.")),
        ("a page of 1.5", one, [{"page": 1.5, "rect": [10, 10, 20, 20]}], [],
         ("INVALID_REGION", "A marked area is invalid.")),
        ("a number too large", one, [{"page": 1, "rect": [10, 10, 2000000, 20]}], [],
         ("INVALID_REGION", "A marked area is invalid.")),
        ("layout hide", one, [word], ["--layout", "hide"], ("INVALID_REQUEST", "Choose a supported redaction layout.")),
        ("another fallback", one, [word], ["--fallback", "blur"],
         ("INVALID_REQUEST", "Choose a supported redaction fallback.")),
        ("not a PDF", work / "one.pdf.marks.json", [word], [],
         ("INVALID_PDF", "This file could not be opened as a PDF.")),
    ]
    (work / "one.pdf.marks.json").write_text("[" + " " * 100 + "]")
    for label, pdf, marks, extra, refused in table:
        for fallback in (["--fallback", "none"], ["--fallback", "rasterise"]):
            if "--fallback" in extra:
                fallback = []
            out = work / "table.pdf"
            out.unlink(missing_ok=True)
            code, answer, _ = redact(pdf, marks, out, *fallback, *extra)
            if refused:
                failures.check(code == 1 and answer == {"ok": False, "code": refused[0], "message": refused[1]}
                               and not out.exists(), f"{label} {fallback}: refused as {refused}: {answer}")
            else:
                failures.check(code == 0 and answer["ok"] and len(answer["boxes"]) == len(marks),
                               f"{label} {fallback}: accepted with a box per mark: {str(answer)[:300]}")
            if not fallback:
                break

    # ---- owner password only, and a user password ----------------------------------------
    owner = work / "owner.pdf"
    t.run(["qpdf", "--encrypt", "", "OWNER", "256", "--", one, owner])
    user = work / "user.pdf"
    t.run(["qpdf", "--encrypt", "USER", "OWNER", "256", "--", one, user])
    for fallback in ("none", "rasterise"):
        out = work / f"owner-{fallback}.pdf"
        code, answer, _ = redact(owner, [word], out, "--fallback", fallback)
        failures.check(code == 0 and answer["notices"][0] == OWNER_NOTICE, f"owner password, {fallback}: {answer}")
        if code == 0:
            shown = t.run(["qpdf", "--show-encryption", out]).stdout
            failures.check(b"not encrypted" in shown, f"owner password, {fallback}: the copy is not encrypted")
            failures.check("Zanzibar" not in page_text(out, 1), f"owner password, {fallback}: the word is gone")
        code, answer, _ = redact(user, [word], work / "user.out.pdf", "--fallback", fallback)
        failures.check(code == 1 and answer == {"ok": False, "code": "PDF_PASSWORD",
                                                "message": "Open an unprotected original PDF to use this tool."},
                       f"user password, {fallback}: {answer}")

    # ---- an index whose Size and startxref are wrong: repaired, and the copy reopened --------
    good = one.read_bytes()
    xref = good.rindex(b"\nxref\n") + 1
    broken = good.replace(b"/Size 6", b"/Size 3").replace(b"startxref\n%d" % xref, b"startxref\n%d" % (xref - 7))
    repairable = work / "index.pdf"
    repairable.write_bytes(broken)
    for fallback in ("none", "rasterise"):
        out = work / f"index-{fallback}.pdf"
        code, answer, _ = redact(repairable, [word], out, "--fallback", fallback)
        bookkeeping = ("The redacted copy corrects PDF index bookkeeping. All original objects and stream extents "
                       "were validated before redaction.")
        failures.check(code == 0 and (bookkeeping in answer["notices"]) == (fallback == "none") and
                       "Zanzibar" not in page_text(out, 1) and t.run(["qpdf", "--check", out]).returncode == 0,
                       f"index repair, {fallback}: {answer}")

    # ---- marked pages in the order of their first mark, a mark over nothing ----------------
    out = work / "order.pdf"
    marks = [{"page": 5, "rect": [150, 696, 200, 712]}, {"page": 2, "rect": [150, 696, 200, 712]},
             {"page": 5, "rect": [400, 100, 500, 200]}]
    for fallback in ("none", "rasterise"):
        code, answer, progress = redact(five, marks, out, "--fallback", fallback)
        failures.check(code == 0 and [b["page"] for b in answer["boxes"]] == [5, 5, 2],
                       f"{fallback}: page 5 first, a box for the empty mark too: {answer}")
        steps = [p["progress"] for p in progress if "progress" in p]
        failures.check(steps == [{"completed": 1, "total": 2, "page": 5}, {"completed": 2, "total": 2, "page": 2}],
                       f"{fallback}: progress after each marked page: {steps}")
        if code == 0:
            failures.check(answer["boxes"][1]["rect"] == [400, 100, 500, 200] and
                           answer["boxes"][1]["quad"] == [400, 200, 500, 200, 500, 100, 400, 100],
                           f"{fallback}: the empty mark's box and quad in user space: {answer['boxes'][1]}")
            for n in (1, 3, 4):
                failures.check(f"Quux{n}" in page_text(out, n), f"{fallback}: unmarked page {n} keeps its text")
            for n in (2, 5):
                failures.check(f"Quux{n}" not in page_text(out, n), f"{fallback}: the word on page {n} is gone")
            failures.check(t.run(["qpdf", "--check", out]).returncode == 0, f"{fallback}: qpdf --check")

        if fallback == "rasterise" and code == 0:
            failures.check(answer["rasterisedPages"] == [5, 2] and answer["notices"][:2] == [
                "Page 5 became an image so the marked content could be removed; its text can no longer be selected.",
                "Page 2 became an image so the marked content could be removed; its text can no longer be selected."],
                f"rasterise: the pages and their notices: {answer}")
            listing = t.run(["pdfimages", "-list", out]).stdout.decode().splitlines()[2:]
            rows = [line.split() for line in listing]
            failures.check(sorted(r[0] for r in rows) == ["2", "5"], f"rasterise: one image per marked page: {rows}")
            for r in rows:
                failures.check(r[5:8] == ["rgb", "3", "8"] and r[12:14] == ["200", "200"],
                               f"rasterise: an RGB 8-bit image at 200 ppi: {r}")
            for n in (2, 5):
                failures.check(page_text(out, n).strip() == "", f"rasterise: page {n} has no text left")
            marks_path = work / "order.marks.json"
            r = t.run([t.tool("tarvik-dev"), "prove", five, out, marks_path, "--rasterised", "5,2", "--fonts", FONTS],
                      timeout=300)
            checks = {c["id"]: c["status"] for c in json.loads(r.stdout)["checks"]} if r.returncode == 0 else {}
            failures.check(checks.get("raster-pages") == "pass", f"rasterise: the proof's raster-pages check: {checks}")

    # ---- an annotation crossing two marks; what the rasterise path keeps of a page ----------
    annotated = annotated_file(work / "annotated.pdf")
    two = [{"page": 1, "rect": [71, 696, 128, 712]}, {"page": 1, "rect": [150, 696, 190, 712]}]
    out = work / "annotated-exact.pdf"
    code, answer, _ = redact(annotated, two, out)
    links = [b for b in answer.get("removedBeyondMarks", []) if b["kind"] == "annotation" and b["page"] == 1]
    said = [n for n in answer.get("notices", []) if n.startswith("Page 1: A link that the mark crosses")]
    failures.check(code == 0 and len(links) == 1 and links[0]["reason"] == "A link that the mark crosses was removed "
                   "whole." and said == ["Page 1: A link that the mark crosses was removed whole. Removed area 60 690 "
                                         "300 720 (user space)."], f"the link crossing two marks, once: {answer}")
    out = work / "annotated-raster.pdf"
    code, answer, _ = redact(annotated, two, out, "--fallback", "rasterise")
    failures.check(code == 0 and len(answer["boxes"]) == 2, f"rasterise, the annotated file: {answer}")
    if code == 0:
        keys = page_keys(out, 1)
        failures.check(keys == {"/Type", "/Parent", "/MediaBox", "/Rotate", "/Contents", "/Resources"},
                       f"rasterise: the image page keeps its boxes and rotation only: {keys}")
        qdf = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
        failures.check(b"Zanzibar" not in qdf and "Annotations containing marked text or embedded files "
                       "were removed from other pages." in answer["notices"],
                       f"rasterise: the note repeating the word on page 2 is gone: {answer['notices']}")
        failures.check("Second page" in page_text(out, 2), "rasterise: page 2 keeps its text")

    # ---- the worker on the plain file: one attempt, verified --------------------------------
    out = work / "worker.pdf"
    code, answer, progress = redact(one, [word], out, "--worker")
    phases = [p["phase"] for p in progress if "phase" in p]
    failures.check(code == 0 and answer["fallback"] == "none" and answer["firstAttempt"] == {"verdict": "verified"}
                   and answer["proof"]["verdict"] == "verified" and phases == ["removing", "checking"],
                   f"worker, plain file: verified at once ({phases}): {answer}")

    # ---- corpus: a signed original, a filtered inline image -------------------------------
    if SIGNED.exists():
        mark = [{"page": 1, "rect": [72, 600, 300, 700]}]
        code, answer, _ = redact(SIGNED, mark, work / "signed.pdf")
        failures.check(code == 1 and answer["code"] == "PDF_SIGNED" and answer["message"] ==
                       "Changing this digitally signed PDF would invalidate its signature. Allow signature removal "
                       "to redact an unsigned copy.", f"signed: refused without consent: {answer}")
        out = work / "signed-worker.pdf"
        code, answer, _ = redact(SIGNED, mark, out, "--worker")
        failures.check(code == 0 and SIGNATURE_NOTICE in answer["notices"], f"signed, worker: {answer}")
        if code == 0:
            qdf = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
            failures.check(b"/Sig" not in qdf and b"/ByteRange" not in qdf, "signed, worker: no signature is left")
    if INLINE.exists():
        mark = [{"page": 1, "rect": [100, 500, 300, 700]}]
        code, answer, _ = redact(INLINE, mark, work / "inline.pdf")
        failures.check(code == 1 and answer["code"] == "PDF_UNSUPPORTED", f"inline image: the exact path refuses: {answer}")
        code, answer, progress = redact(INLINE, mark, work / "inline-worker.pdf", "--worker")
        phases = [p["phase"] for p in progress if "phase" in p]
        failures.check(code == 0 and answer["fallback"] == "rasterise" and answer["firstAttempt"] ==
                       {"code": "PDF_UNSUPPORTED"} and answer["rasterisedPages"] == [1] and
                       phases == ["removing", "removing", "checking"],
                       f"inline image, worker: the rasterise answer ({phases}): {answer}")
    if not SIGNED.exists() or not INLINE.exists():
        print(f"NOTE: the shared corpus is absent ({t.CORPUS}); the signed and inline-image cases are skipped")

    # ---- inspect-security ------------------------------------------------------------------
    r = t.run([t.tool("tarvik-dev"), "inspect-security", one])
    report = json.loads(r.stdout)
    words = [w["text"] for w in report["pages"][0]["words"]]
    lines = [line["text"] for line in report["pages"][0]["text"]]
    failures.check(report["pageCount"] == 1 and words[:2] == ["Zanzibar", "is"] and
                   lines == ["Zanzibar is a word here", "These four words stay"] and report["notices"] == [
                       "Characters touched by a mark are removed in full. Their visible strokes may extend outside "
                       "the marked area."], f"inspect-security redact: {report}")
    box = report["pages"][0]["words"][0]["rect"]
    failures.check(71 < box[0] < 73 and 690 < box[1] < 700 and 118 < box[2] < 125 and 705 < box[3] < 715,
                   f"inspect-security: the first word's user-space box: {box}")
    r = t.run([t.tool("tarvik-dev"), "inspect-security", one, "--operation", "protect"])
    report = json.loads(r.stdout)
    failures.check(report["pages"][0]["words"] == [] and report["notices"] == [], f"inspect-security protect: {report}")
    r = t.run([t.tool("tarvik-dev"), "inspect-security", one, "--operation", "compress"])
    failures.check(r.returncode == 1 and json.loads(r.stdout) == {
        "ok": False, "code": "INVALID_REQUEST", "message": "Choose a supported PDF operation."},
        f"inspect-security of another operation: {r.stdout}")
    failures.end("redact: every case as expected")


if __name__ == "__main__":
    main()
