"""The page's PDF tool worker inside the real window: the compression worker, started from
the embedded page, loads the engine's WebAssembly module and the standard fonts over the
program's asset scheme, answers the first message it is sent, and refuses a second one
while the first runs."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import SOURCE, run, scratch, skip, tool  # noqa: E402

probe = run([tool("tarvik-invoke/tarvik-invoke"), "tarvik_test_report", "--json", "{}"])
if b"not found" in probe.stdout:
    skip("this build has no test commands (TARVIK_TEST_COMMANDS is off)")
workers = sorted((SOURCE / "web" / "dist" / "assets").glob("pdfEngine.worker-*.js"))
if not workers:
    skip("the page is not built with its PDF tool worker (web/dist); scripts/test builds it first")

PDF = ("%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
       "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
       "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>\nendobj\n"
       "trailer\n<< /Root 1 0 R >>\n%%EOF\n")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


script = scratch() / "pdf_worker_page.js"
script.write_text(Path(__file__).with_name("pdf_worker_page.js").read_text()
                  .replace("WORKER_URL", json.dumps("/assets/" + workers[-1].name))
                  .replace("PDF_TEXT", json.dumps(PDF)))

with DesktopSession() as d:
    d.start(script=script)
    d.window()
    r = d.report(timeout=90)
    print("page report:", r)
    check("error" not in r, f"the worker failed: {r.get('error')}")
    replies = [x for x in r.get("replies", []) if x.get("type") != "progress"]
    check(replies[:1] == [{"id": 2, "type": "error", "error": "Another PDF operation is still in progress."}],
          f"the second request was not refused at once: {replies}")
    first = next((x for x in replies if x.get("id") == 1), {})
    if first.get("type") == "error" and first.get("error") == "compress is not built yet.":
        # The engine's compress job is not part of this build yet: its refusal, mapped.
        check(first.get("code") == "PDF_UNSUPPORTED", f"the refusal's code: {first}")
    else:
        result = first.get("result") or {}
        check(first.get("type") == "done" and list(result) == [
            "bytes", "originalSize", "compressedSize", "savedBytes", "savedPercent", "changed"],
            f"the compression answer: {first}")
        check(result.get("originalSize") == len(PDF), f"originalSize: {result}")
    status = d.close()
    check(status == 0, f"exit status after the close request: {status}")

sys.exit(1 if failures else 0)
