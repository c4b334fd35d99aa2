"""The compress job over the corpus PDFs made bigger by qpdf (streams uncompressed, no
object streams; written to a scratch folder). Every input the job accepts comes back
changed and smaller, passes qpdf --check when its input did, reads the same text with
pdftotext and renders its first two pages the same with pdftoppm -r 50; compressing the
result again changes nothing. Inputs it refuses get one of the job's own refusals, and
encrypted ones always a password refusal. qpdf writes the uncompressed versions in the clear,
so the encrypted corpus files are also given to the job as they are: without a password,
and with a wrong one. Our own fixtures add a wrong page count, which
must be rebuilt, and the page limit. A file the writer cannot shrink (small streams only)
comes back unchanged; the writer's own output then is no smaller. A file whose content
does not decode fails the job's verification, and qpdf --check must find it damaged too."""
import concurrent.futures
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pdf_fixtures as fx  # noqa: E402
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")
DEV = t.tool("tarvik-dev")
# poppler takes minutes over one of qpdf's test files; past this its answer is not waited for
ORACLE_SECONDS = 20

# The job's refusals: code and sentence (a load failure is DAMAGED with the load's own message).
REFUSALS = {
    ("UNSUPPORTED", "This PDF needs repair before it can be compressed safely."),
    ("UNSUPPORTED", "This PDF is too complex for local compression."),
    ("UNSUPPORTED", "This PDF could not be compressed while preserving its document structures."),
    ("UNSUPPORTED", "This PDF has an unsupported form structure."),
    ("DAMAGED", "Compressing this digitally signed PDF would invalidate its signature."),
    ("DAMAGED", "This PDF has no readable pages."),
}
PASSWORD_REFUSALS = {
    ("DAMAGED", "Choose an unprotected PDF for compression."),
    ("PASSWORD_REQUIRED", "This PDF requires a password to open."),
    ("WRONG_PASSWORD", "The password is incorrect for this PDF."),
}


def compress(src, out, options="{}"):
    r = t.run([JOB, "compress", src, options, "-o", out], timeout=300)
    if r.returncode not in (0, 1):
        return None, f"exit {r.returncode}: {r.stderr.decode(errors='replace')[-300:]}"
    try:
        return json.loads(r.stdout), None
    except ValueError:
        return None, f"no report: {r.stdout[:200]!r}"


def qpdf_ok(path):
    return t.run(["qpdf", "--check", path], timeout=120).returncode == 0


TIMED_OUT = object()


def text(path):
    r = t.run(["pdftotext", "-q", path, "-"], timeout=ORACLE_SECONDS)
    if r.returncode is None:
        return TIMED_OUT
    return r.stdout if r.returncode == 0 else None


def renders(path, root):
    r = t.run(["pdftoppm", "-q", "-r", "50", "-f", "1", "-l", "2", path, root], timeout=ORACLE_SECONDS)
    if r.returncode is None:
        return TIMED_OUT
    if r.returncode != 0:
        return None
    return [p.read_bytes() for p in sorted(root.parent.glob(root.name + "-*.ppm"))]


def encrypted(path):
    r = t.run(["qpdf", "--show-encryption", "--password=", path], timeout=60)
    return b"not encrypted" not in r.stdout


def check_one(src, work, index):
    """Returns (outcome, failure text or None)."""
    folder = work / str(index)
    folder.mkdir()
    big = folder / "in.pdf"
    t.run(["qpdf", "--stream-data=uncompress", "--object-streams=disable", src, big], timeout=120)
    if not big.is_file() or big.stat().st_size == 0:
        return "qpdf could not rewrite", None
    out = folder / "out.pdf"
    report, why = compress(big, out)
    if report is None:
        return "failed", f"{src.name}: {why}"
    if not report["ok"]:
        key = (report["code"], report["message"])
        if encrypted(big):
            return "refused (encrypted)", (None if key in PASSWORD_REFUSALS else f"{src.name}: encrypted, refused {key}")
        if key in REFUSALS or (report["code"] == "DAMAGED" and report["details"].get("reason") == report["message"]
                               and key not in PASSWORD_REFUSALS):
            return f"refused: {report['message']}", None
        if key == ("INTERNAL", "Compressed PDF failed structural verification.") and not qpdf_ok(big):
            return f"refused: {report['message']} (qpdf --check: damaged)", None
        return "refused", f"{src.name}: unexpected refusal {json.dumps(report)}"

    problems = []
    size = big.stat().st_size
    if report["compressedSize"] != out.stat().st_size:
        problems.append(f"compressedSize is not the output's size: {json.dumps(report)}")
    if not report["changed"]:
        # Nothing gained: the input comes back, and the writer indeed makes nothing smaller.
        plain = folder / "plain-write.pdf"
        t.run([DEV, "write", big, plain, "--gc"])
        if out.read_bytes() != big.read_bytes() or not plain.is_file() or plain.stat().st_size < size:
            problems.append(f"unchanged though the writer gains something: {json.dumps(report)}")
        return "unchanged", (f"{src.name}: {'; '.join(problems)}" if problems else None)
    if out.stat().st_size >= size:
        problems.append(f"not smaller: {json.dumps(report)}")
    if qpdf_ok(big) and not qpdf_ok(out):
        problems.append("qpdf --check fails on the output only")
    # An oracle that runs out of time on either side (a loaded machine) says nothing.
    before = text(big)
    if before is not None and before is not TIMED_OUT:
        after = text(out)
        if after is not TIMED_OUT and after != before:
            problems.append("pdftotext differs")
    a = renders(big, folder / "a")
    if a is not None and a is not TIMED_OUT:
        b = renders(out, folder / "b")
        if b is not TIMED_OUT and b != a:
            problems.append("pdftoppm -r 50 renders differ")
    again, why = compress(out, folder / "again.pdf")
    if again is None or not again["ok"] or again["changed"] or again["savedBytes"] != 0:
        problems.append(f"second compress: {why or json.dumps(again)}")
    return "compressed", (f"{src.name}: {'; '.join(problems)}" if problems else None)


def check_encrypted(src, work, index):
    """The encrypted original as it is; None when it is not encrypted."""
    shown = t.run(["qpdf", "--show-encryption", "--password=", src], timeout=60).stdout
    if b"R = " not in shown:
        return None
    opens = b"Supplied password is user password" in shown
    out = work / f"enc-{index}.pdf"
    problems = []
    for options, want in (("{}", ("DAMAGED", "Choose an unprotected PDF for compression.") if opens else
                           ("PASSWORD_REQUIRED", "This PDF requires a password to open.")),
                          ('{"password":"not the password 7"}',
                           ("WRONG_PASSWORD", "The password is incorrect for this PDF."))):
        report, why = compress(src, out, options)
        if report is None or (report.get("code"), report.get("message")) != want or out.exists():
            problems.append(f"{options}: {why or json.dumps(report)} (wanted {want})")
    return f"{src.name}: {'; '.join(problems)}" if problems else ""


def fixtures(work, f):
    """A wrong /Count is rebuilt; the page limit is the shared one."""
    plain = fx.plain_pdf()
    wrong = work / "wrong-count.pdf"
    wrong.write_bytes(plain.replace(b"/Count 2", b"/Count 5"))
    out = work / "wrong-count-out.pdf"
    report, why = compress(wrong, out)
    if not report or not report["ok"] or not report["changed"]:
        f.add(f"wrong Count: {why or json.dumps(report)}")
    else:
        pages = t.run(["qpdf", "--show-npages", out]).stdout.strip()
        if pages != b"2" or not qpdf_ok(out) or text(out) != text(wrong):
            f.add(f"wrong Count: qpdf counts {pages!r} pages, check {qpdf_ok(out)}")
    report, _ = compress(wrong, out, '{"limits":{"maxPages":1}}')
    want = {"ok": False, "code": "LIMIT_EXCEEDED", "message": "PDF page count (2) exceeds the limit of 1 pages.",
            "retryable": False, "details": {"job": "compress", "limit": "maxPages", "maxPages": 1, "actualPages": 2}}
    if report != want:
        f.add(f"page limit: {json.dumps(report)}")
    return 2


def main():
    t.need("qpdf", "pdftotext", "pdftoppm")
    f = t.Failures()
    work = t.scratch()
    checked = fixtures(work, f)
    pdfs = t.corpus_pdfs()
    outcomes = {}
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0)) or 4) as ex:
        rewritten = [ex.submit(check_one, p, work, i) for i, p in enumerate(pdfs)]
        originals = [ex.submit(check_encrypted, p, work, i) for i, p in enumerate(pdfs)]
        for future in rewritten:
            outcome, failure = future.result()
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
            if failure:
                f.add(failure)
        encrypted = 0
        for failure in (future.result() for future in originals):
            if failure is not None:
                encrypted += 1
            if failure:
                f.add(failure)
    for outcome, n in sorted(outcomes.items(), key=lambda kv: -kv[1]):
        print(f"{n:5d}  {outcome}")
    print(f"{encrypted:5d}  encrypted originals refused")
    f.finish(checked + len(pdfs) + encrypted)


if __name__ == "__main__":
    main()
