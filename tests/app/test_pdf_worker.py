"""The page's PDF tool worker inside the real window: the compression worker, started from
the embedded page, loads the engine's WebAssembly module and the standard fonts over the
program's asset scheme, answers the first message it is sent with a real compression
(the native engine's bytes; the copy passes qpdf's check and keeps the page's content),
and refuses a second message while the first runs. The security worker then protects the
same PDF: qpdf opens the copy only with a password and reads its permissions, and the
native engine decrypts it to what it makes of its own protected copy. Last, the forms
worker reads a small form and fills it: the bytes the native twin writes."""
import base64
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, need, require_test_commands, run, scratch, skip, tool  # noqa: E402

require_test_commands("tarvik_test_report", "--json", "{}")
workers = sorted((SOURCE / "web" / "dist" / "assets").glob("pdfEngine.worker-*.js"))
if not workers:
    skip("the page is not built with its PDF tool worker (web/dist); scripts/test builds it first")

need("qpdf")

# One page whose content stream is stored uncompressed, with a classic cross-reference
# table at computed offsets: compression has something to gain.
CONTENT = "BT /F1 12 Tf 72 120 Td (Hello) Tj ET\n" * 50


def fixture():
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
               f"<< /Length {len(CONTENT)} >>\nstream\n{CONTENT}endstream"]
    out, offsets = "%PDF-1.7\n", []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n{body}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010d} 00000 n \n" for o in offsets)
    return out + f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"


PDF = fixture()


def form_fixture():
    objects = ["<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
               "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [20 150 180 170] /P 3 0 R >>"]
    out, offsets = "%PDF-1.7\n", []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n{body}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010d} 00000 n \n" for o in offsets)
    return out + f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"


FORM = form_fixture()
FORM_VALUES = {"name": "Ada Lovelace"}
OPEN, OWNER = "open sesame", "permissions"
PROTECT = {"openPassword": OPEN, "ownerPassword": OWNER, "permissions": {"printing": False, "copying": False, "editing": False}}
# The one random part left once the content is decrypted.
TRAILER_ID = re.compile(rb"/ID\s*\[\s*<([0-9A-Fa-f]*)>\s*<([0-9A-Fa-f]*)>\s*\]")


def without_id(document):
    return TRAILER_ID.sub(lambda m: b"/ID [<" + b"0" * len(m.group(1)) + b"> <" + b"0" * len(m.group(2)) + b">]", document)


failures = Failures()
check = failures.check


script = scratch() / "pdf_worker_page.js"
script.write_text(Path(__file__).with_name("pdf_worker_page.js").read_text()
                  .replace("WORKER_URL", json.dumps("/assets/" + workers[-1].name))
                  .replace("PDF_TEXT", json.dumps(PDF))
                  .replace("PROTECT_FIELDS", json.dumps(PROTECT))
                  .replace("FORM_TEXT", json.dumps(FORM))
                  .replace("FORM_VALUES", json.dumps(FORM_VALUES)))

with DesktopSession() as d:
    d.start(script=script)
    d.window()
    r = d.report(timeout=90)
    shown_report = json.loads(json.dumps(r))
    for x in shown_report.get("replies", []) + shown_report.get("protect", []) + shown_report.get("forms", []):
        if isinstance(x.get("result"), dict) and "bytes" in x["result"]:
            x["result"]["bytes"] = f"({len(x['result']['bytes'])} base64 characters)"
        elif isinstance(x.get("result"), str):
            x["result"] = f"({len(x['result'])} base64 characters)"
    print("page report:", shown_report)
    check("error" not in r, f"the worker failed: {r.get('error')}")
    replies = [x for x in r.get("replies", []) if x.get("type") != "progress"]
    check(replies[:1] == [{"id": 2, "type": "error", "error": "Another PDF operation is still in progress."}],
          f"the second request was not refused at once: {replies}")
    first = next((x for x in replies if x.get("id") == 1), {})
    result = first.get("result") or {}
    check(first.get("type") == "done" and list(result) == [
        "bytes", "originalSize", "compressedSize", "savedBytes", "savedPercent", "changed"],
        f"the compression answer: {first}")
    output = base64.b64decode(result.get("bytes") or "")
    check(result.get("originalSize") == len(PDF) and result.get("compressedSize") == len(output)
          and result.get("savedBytes") == len(PDF) - len(output) and result.get("changed") is True
          and 0 < len(output) < len(PDF) // 2, f"the sizes: {dict(result, bytes=len(output))}")
    copy = scratch() / "compressed.pdf"
    copy.write_bytes(output)
    # The same document as the native engine writes.
    source = scratch() / "input.pdf"
    source.write_bytes(PDF.encode())
    native = scratch() / "native.pdf"
    job = run([tool("tarvik-job"), "compress", source, "{}", "-o", native])
    check(job.returncode == 0 and native.read_bytes() == output,
          f"the native compress differs: exit {job.returncode}, {job.stdout.decode()[:300]}")
    checked = run(["qpdf", "--check", copy])
    check(checked.returncode == 0, f"qpdf --check on the compressed copy: {checked.stdout.decode()[-400:]}")
    pages = run(["qpdf", "--show-pages", copy]).stdout.decode()
    content = next((line.split()[0] for line in pages.splitlines()[2:3]), "")
    shown = run(["qpdf", f"--show-object={content}", "--filtered-stream-data", copy]).stdout.decode()
    check(shown == CONTENT, f"the compressed copy's page content ({content}): {shown[:200]!r}")

    protect = [x for x in r.get("protect", []) if x.get("type") != "progress"]
    check(len(protect) == 1 and protect[0].get("id") == 1 and protect[0].get("type") == "done"
          and isinstance(protect[0].get("result"), str), f"the protect answer: {shown_report.get('protect')}")
    locked = scratch() / "protected.pdf"
    locked.write_bytes(base64.b64decode(protect[0].get("result") or "") if protect else b"")
    check(run(["qpdf", "--check", locked]).returncode != 0, "qpdf opened the protected copy without a password")
    checked = run(["qpdf", f"--password={OPEN}", "--check", locked])
    check(checked.returncode == 0, f"qpdf --check with the open password: {checked.stdout.decode()[-400:]}")
    encryption = run(["qpdf", f"--password={OWNER}", "--show-encryption", locked]).stdout.decode()
    for line in ["R = 6", "Supplied password is owner password", "extract for accessibility: allowed",
                 "extract for any purpose: not allowed", "print high resolution: not allowed", "modify anything: not allowed"]:
        check(line in encryption, f"qpdf --show-encryption lacks {line!r}: {encryption}")
    shown = run(["qpdf", f"--password={OPEN}", f"--show-object={content}", "--filtered-stream-data", locked]).stdout.decode()
    check(shown == CONTENT, f"the protected copy's page content ({content}): {shown[:200]!r}")
    # Decrypted by the native engine, it is what the native engine makes of its own
    # protected copy, but for the trailer's random /ID.
    native_locked = scratch() / "native-protected.pdf"
    job = run([tool("tarvik-job"), "protect", source, json.dumps(PROTECT), "-o", native_locked])
    check(job.returncode == 0, f"the native protect: {job.stdout.decode()[:300]}")
    opened = {}
    for name, path in (("window", locked), ("native", native_locked)):
        out = scratch() / f"{name}-unprotected.pdf"
        job = run([tool("tarvik-job"), "unprotect", path, json.dumps({"password": OPEN}), "-o", out])
        check(job.returncode == 0, f"the native unprotect of the {name} copy: {job.stdout.decode()[:300]}")
        opened[name] = out.read_bytes() if out.exists() else b""
    check(opened["window"] and without_id(opened["window"]) == without_id(opened["native"]),
          f"the decrypted copies differ ({len(opened['window'])} and {len(opened['native'])} bytes)")

    forms = {x.get("id"): x for x in r.get("forms", []) if x.get("type") != "progress"}
    inspected = (forms.get(1) or {}).get("result") or {}
    check(forms.get(1, {}).get("type") == "done" and list(inspected) == ["pageCount", "fields", "pagesTextItems"]
          and [f.get("name") for f in inspected.get("fields", [])] == ["name"], f"the forms inspect: {forms.get(1)}")
    filled = base64.b64decode((forms.get(2) or {}).get("result") or "") if isinstance((forms.get(2) or {}).get("result"), str) else b""
    form_in, form_native = scratch() / "form.pdf", scratch() / "form-native.pdf"
    form_in.write_bytes(FORM.encode())
    job = run([tool("tarvik-dev"), "forms-apply", form_in, json.dumps({"values": FORM_VALUES}), "-o", form_native,
               "--fonts", "/usr/share/fonts/truetype/liberation2"])
    check(forms.get(2, {}).get("type") == "done" and job.returncode == 0 and form_native.read_bytes() == filled,
          f"the forms apply differs from the native twin: {forms.get(2, {}).get('type')} {forms.get(2, {}).get('error')}, "
          f"{len(filled)} bytes; native exit {job.returncode} {job.stdout.decode()[:200]}")
    status = d.close()
    check(status == 0, f"exit status after the close request: {status}")

sys.exit(1 if failures else 0)
