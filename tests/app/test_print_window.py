"""Printing from the real window (test build of the page) under Xvfb and openbox, through a
private CUPS scheduler (tests/print/cups_fixture.sh): a corpus PDF whose fonts are all embedded
opens from the command line, the print action (Ctrl+P) opens the dialog, Print with Tarvik_PDF
chosen sends the copy through lp, the notice reads "Sent to the printer.", and cups-pdf writes
one PDF whose words are the document's."""
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from cups_fixture import completed_jobs, embedded_font_document, start_cups, wait_for_output, pdf_outputs, word_share, words  # noqa: E402
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, need, require_test_commands, skip  # noqa: E402

require_test_commands()
need("pdftotext", "pdfinfo", "pdffonts")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
document = embedded_font_document()
if document is None:
    skip("the shared corpus is absent, or holds no sampled PDF with only embedded fonts")
server = start_cups()

failures = Failures()
check = failures.check
latest = [{}]


def wait_report(d, test, what, timeout=90):
    if test(latest[0]):
        return latest[0]
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            seen = d.report(timeout=max(1, deadline - time.time()))
        except AssertionError:
            break
        latest[0] = seen
        if test(seen):
            return seen
    raise AssertionError(f"{what}; last report: {latest[0]}")


before_jobs = set(completed_jobs(server, "Tarvik_PDF"))
before_files = pdf_outputs()
with DesktopSession() as d:
    d.start(args=[str(document)], script=Path(__file__).with_name("print_page.js"), page=PAGE,
            env={"CUPS_SERVER": server})
    wid = d.window(timeout=60)
    wait_report(d, lambda r: r.get("tabs") == 1, "the document did not open")
    time.sleep(1)
    d.keys(wid, "ctrl+p")
    wait_report(d, lambda r: r.get("print", {}).get("open"), "Ctrl+P did not open the print dialog")
    r = wait_report(d, lambda r: r.get("notice") == "Sent to the printer." or r.get("print", {}).get("message", "").startswith("The printer"),
                    "the copy was not sent", 180)
    check(r.get("pressed") == "Tarvik_PDF", f"Print with Tarvik_PDF: {r}")
    check(r.get("notice") == "Sent to the printer.", f"notice: {r}")
    check(not r.get("print", {}).get("open"), f"the dialog stayed open: {r}")

deadline = time.time() + 120
new_jobs = []
while time.time() < deadline and not new_jobs:
    new_jobs = [j for j in completed_jobs(server, "Tarvik_PDF") if j not in before_jobs]
    time.sleep(0.3)
check(len(new_jobs) == 1, f"completed jobs: {new_jobs}")
if new_jobs:
    written = wait_for_output(server, new_jobs[0], before_files)
    check(written is not None, "cups-pdf wrote nothing")
    if written:
        share = word_share(words(document), words(written))
        print(f"{document.name}: {share:.3%} of its words printed")
        check(share >= 0.98, f"only {share:.1%} of {document.name}'s words printed")

failures.end("printing from the window reached cups-pdf")
