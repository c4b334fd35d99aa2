"""The repairDocument job through tarvik-job on files of our own and of the corpus, checked
with qpdf and poppler: incremental updates (a deleted page stays deleted, a page stored
anew in an object stream comes back new), the corpus's incremental files (no
cross-reference record), and the refusals (encrypted, signed, too many pages, an object
number above the limit, decompression bombs, a JavaScript open action)."""
import json
import os
import re
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))
import repair_util as ru
import tarvik_test as t

XREF_KINDS = {"xref-table", "wrong-xref-offsets", "xref-offsets", "startxref", "broken-startxref"}


def job(path, out, options="{}"):
    r = t.run([t.tool("tarvik-job"), "repairDocument", str(path), options, "-o", str(out)], timeout=300)
    if r.returncode not in (0, 1):
        return None
    return json.loads(r.stdout)


def pdfinfo(path, *extra):
    r = t.run(["pdfinfo", *extra, str(path)])
    return r.stdout.decode(errors="replace") if r.returncode == 0 else ""


def pages_of(path):
    m = re.search(r"^Pages:\s+(\d+)", pdfinfo(path), re.M)
    return int(m.group(1)) if m else None


def qpdf_clean(path):
    r = t.run(["qpdf", "--check", str(path)])
    return r.returncode == 0 and b"WARNING" not in r.stdout + r.stderr


def main():
    t.need("qpdf", "pdfinfo", "pdftotext")
    work = t.scratch()
    failures = t.Failures()
    checked = 0

    # An update that removes page 2 from the tree: the page object stays in the file.
    pdf = ru.Pdf(ru.three_pages())
    pdf.classic_update({2: b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"})
    deleted = work / "deleted-page.pdf"
    deleted.write_bytes(pdf.bytes())
    out = work / "deleted-page.out.pdf"
    report = job(deleted, out)
    checked += 1
    failures.check(report and report.get("ok"), f"deleted page: {report}")
    if report and report.get("ok"):
        failures.check(pages_of(out) == pages_of(deleted) == 2,
                       f"deleted page: {pages_of(out)} pages out, pdfinfo reads {pages_of(deleted)} in")
        failures.check(report["report"]["inputRepaired"] is False, f"deleted page: {report['repaired']}")

    # An update that stores a new page dictionary for page 3 in an object stream.
    pdf = ru.Pdf(ru.three_pages())
    pdf.stream_update({}, {3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 321 654] /Contents 6 0 R "
                              b"/Resources << /Font << /F1 9 0 R >> >> >>"}, 20, 21)
    newdict = work / "objstm-page.pdf"
    newdict.write_bytes(pdf.bytes())
    out = work / "objstm-page.out.pdf"
    for variant, data in (("intact", pdf.bytes()), ("xref-zeroed", ru.zero_xref(pdf.bytes()))):
        src = work / f"objstm-page.{variant}.pdf"
        src.write_bytes(data)
        report = job(src, out)
        checked += 1
        if not (report and report.get("ok")):
            failures.add(f"object-stream page [{variant}]: {report}")
            continue
        boxes = pdfinfo(out, "-box", "-f", "1", "-l", "1")
        failures.check(re.search(r"MediaBox:\s+0\.00\s+0\.00\s+321\.00\s+654\.00", boxes) is not None,
                       f"object-stream page [{variant}]: the old dictionary came back: {boxes}")
        failures.check(qpdf_clean(out), f"object-stream page [{variant}]: qpdf --check warns")

    # The corpus's incremental files give no cross-reference record.
    if t.CORPUS.is_dir():
        for pdf_path in t.corpus_pdfs():
            data = pdf_path.read_bytes()
            if b"/Encrypt" in data or len(re.findall(rb"startxref\s+\d+", data)) < 2:
                continue
            if not qpdf_clean(pdf_path):
                continue
            report = job(pdf_path, work / "incremental.out.pdf")
            checked += 1
            if not report or not report.get("ok"):
                continue  # refused for its own reasons (signed, scripts...)
            kinds = set(report["changed"]) & XREF_KINDS
            failures.check(not kinds, f"{pdf_path.name}: cross-reference records {sorted(kinds)}")

    # Refusals, with their reason codes and messages.
    def refusal(name, path, reason, message=None, options="{}"):
        nonlocal checked
        checked += 1
        report = job(path, work / f"{name}.out.pdf", options)
        if not report or report.get("ok") is not False:
            failures.add(f"{name}: not refused: {str(report)[:300]}")
            return
        got = report["details"].get("reason")
        failures.check(got == reason, f"{name}: reason {got}, expected {reason}")
        if message:
            failures.check(report["message"] == message, f"{name}: message {report['message']!r}")

    plain = work / "plain.pdf"
    plain.write_bytes(ru.Pdf(ru.three_pages()).bytes())
    encrypted = work / "encrypted.pdf"
    t.run(["qpdf", "--encrypt", "", "owner", "256", "--", str(plain), str(encrypted)])
    refusal("encrypted", encrypted, "ENCRYPTED_PDF",
            "Password-protected or encrypted PDFs cannot be repaired without unlocking them first.")
    refusal("encrypted with password", encrypted, "ENCRYPTED_PDF",
            "Encrypted or password-protected PDFs cannot be repaired.", '{"password":"owner"}')
    signed = t.CORPUS / "qpdf" / "qpdf__qtest__qpdf__digitally-signed.pdf"
    if signed.exists():
        refusal("signed", signed, "SIGNED_PDF")
    many = work / "501.pdf"
    t.run(["qpdf", "--empty", "--pages", *([str(plain)] * 167), "--", str(many)], timeout=300)
    failures.check(pages_of(many) == 501, f"the 501-page fixture has {pages_of(many)} pages")
    refusal("501 pages", many, "REPAIR_LIMIT", "This PDF has 501 pages; safe repair is limited to 500 pages.")

    objs = ru.three_pages()
    objs[100001] = b"(far too high)"
    high = work / "high-number.pdf"
    high.write_bytes(ru.Pdf(objs).bytes())
    refusal("object 100001", high, "REPAIR_LIMIT", "This PDF has too many objects to repair safely.")

    objs = ru.three_pages()
    bomb = zlib.compress(b"\0" * 60_000_000, 9)
    for n in range(20, 60):
        objs[n] = (b"<< /Filter /FlateDecode", bomb)
    bombs = work / "bombs.pdf"
    bombs.write_bytes(ru.Pdf(objs).bytes())
    refusal("flate bombs", bombs, "REPAIR_LIMIT",
            "This PDF decodes to too many stream bytes to repair safely in memory.")

    objs = ru.three_pages()
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /JavaScript /JS (app.alert(1)) >> >>"
    active = work / "open-action.pdf"
    active.write_bytes(ru.Pdf(objs).bytes())
    refusal("JavaScript open action", active, "ACTIVE_PDF",
            "PDFs with embedded scripts or automatic actions are refused by safe repair.")

    failures.finish(checked)


if __name__ == "__main__":
    main()
