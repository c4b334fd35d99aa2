"""tarvik-invoke runs commands through the real dispatcher: answers, argument forms and
their fixed sentences, exit statuses."""
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import Failures, run, scratch, tool  # noqa: E402

INVOKE = tool("tarvik-invoke/tarvik-invoke")
failures = Failures()
check = failures.check


def invoke(*args, env=None):
    r = run([INVOKE, *args], env=env)
    return r.returncode, r.stdout.decode(errors="replace").rstrip("\n"), r.stderr.decode(errors="replace")


home = scratch()
env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"))

code, out, _ = invoke("tarvik_app_info")
info = json.loads(out) if code == 0 else {}
check(list(info) == ["version", "platform", "arch", "location"], f"app info keys: {out}")
check(info.get("version") == "2.1.17" and info.get("platform") == "linux" and info.get("arch") == "x64",
      f"app info: {out}")
check(info.get("location") == os.path.realpath(INVOKE), f"location: {info.get('location')}")
check(out.startswith('{"version":"2.1.17","platform":"linux","arch":"x64","location":'), f"wire form: {out}")

payload = home / "payload.bin"
payload.write_bytes(b"%PDF-1.7 payload")
# MemTotal in GiB, rounded up (a 16 GB machine reporting 15.6 answers 16).
memory_gb = 0
for line in Path("/proc/meminfo").read_text().splitlines():
    if line.startswith("MemTotal:"):
        memory_gb = -(-int(line.split()[1]) // 1048576)
cases = [
    # (arguments, exit status, answer)
    (["tarvik_nope"], 1, "Command tarvik_nope not found"),
    (["tarvik_abcdefghijklmnopqrstuvwxyz"], 1, "Command tarvik_abcdefghijklmnopqrstuvwxyz not found"),
    (["tarvik_cloud_create_google_doc", "--body-json", "[1,2]"], 1, "Invalid share request."),
    (["tarvik_cloud_create_google_doc", "--framed-body", '{"name":"Doc"}', str(payload)], 1,
     "No synced cloud folder is connected. Connect your cloud folder first."),
    (["tarvik_copy_png", "--body-json", "[256]"], 1, "Expected file bytes."),
    (["tarvik_copy_png", "--body-json", "[0,255]"], 0, "false"),
    (["tarvik_copy_png", "--body-file", str(payload)], 0, "false"),
    (["tarvik_save_in_place", "--json", "{}"], 1, "Missing file handle."),
    (["tarvik_take_bytes", "--json", '{"token":"abc-1"}'], 1, "This file is no longer available. Open it again."),
    (["tarvik_take_bytes"], 1, "Missing argument token for command tarvik_take_bytes."),
    (["tarvik_drain_open_files"], 0, "[]"),
    (["tarvik_system_memory_gb"], 0, str(memory_gb)),
    (["tarvik_get_fullscreen"], 0, "false"),
    (["tarvik_open_external", "--json", '{"url":"ftp://example.org"}'], 1, "Unsupported URL scheme"),
    (["tarvik_open_external", "--json", '{"url":"https://example.org/<x>"}'], 1, "Unsupported characters in URL"),
    (["tarvik_test_echo_framed", "--body-file", str(payload)], 0, "bytes 52: 20 00 00 00 7b 22 68 61 6e 64 6c 65 22 3a 6e 75"),
]
for args, want_code, want_out in cases:
    code, out, err = invoke(*args, env=env)
    if "test_" in args[0] and "not found" in out:
        continue  # a build without test commands
    check((code, out) == (want_code, want_out), f"{' '.join(args)}: {code} {out!r} (wanted {want_code} {want_out!r})")

# The engine bridge answers exactly what tarvik-job answers for the same job: a failed job
# is a successful call with ok false, in the bridge's key order.
pdf = home / "in.pdf"
pdf.write_bytes(b"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                b"2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n")
empty = home / "empty.pdf"
empty.write_bytes(b"")
for job, source, options, job_options in [
    ("redact", empty, "{}", "{}"),
    ("signWithCertificate", pdf, "{}", "{}"),
    ("Search", pdf, "{}", "{}"),
    ("", empty, "{}", "{}"),
    ("compress", pdf, "not json at all", "{}"),
    ("compress", pdf, '{"limits":{"maxPages":0},"password":"x"}', '{"limits":{"maxPages":0},"password":"x"}'),
    ("extractText", pdf, "[1,2]", "[1,2]"),
]:
    args = json.dumps({"job": job, "bytes": list(source.read_bytes()), "optionsJson": options})
    code, out, _ = invoke("tarvik_run_pdf_job", "--json", args)
    expected = run([tool("tarvik-job/tarvik-job"), job, str(source), job_options]).stdout.decode().strip()
    check(code == 0 and out == expected, f"run_pdf_job {job!r} {options!r}: {out} (tarvik-job: {expected})")
# The form and annotation jobs answer through the bridge as they do through tarvik-job.
form = home / "form.pdf"
form_objects = [
    b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R] >>",
    b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ada) /Rect [72 700 272 720] /P 3 0 R >>",
    b"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (A note) /T (Reviewer) >>",
]
body = b"%PDF-1.7\n"
offsets = []
for i, obj in enumerate(form_objects):
    offsets.append(len(body))
    body += b"%d 0 obj\n%s\nendobj\n" % (i + 1, obj)
xref = len(body)
body += b"xref\n0 %d\n0000000000 65535 f \n" % (len(form_objects) + 1)
body += b"".join(b"%010d 00000 n \n" % o for o in offsets)
body += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(form_objects) + 1, xref)
form.write_bytes(body)
for job, options in [("readForm", "{}"), ("readAnnotations", "{}"), ("readAnnotations", '{"pages":[2]}'),
                     ("detectFormFields", "{}"), ("detectFormFields", '{"colour":1}')]:
    args = json.dumps({"job": job, "bytes": list(form.read_bytes()), "optionsJson": options})
    code, out, _ = invoke("tarvik_run_pdf_job", "--json", args)
    expected = run([tool("tarvik-job/tarvik-job"), job, str(form), options]).stdout.decode().strip()
    check(code == 0 and out == expected, f"run_pdf_job {job} {options}: {out} (tarvik-job: {expected})")
    check('"ok":true' in expected or '"pages":[2]' in options or "colour" in options, f"{job}: {expected}")

code, out, _ = invoke("tarvik_run_pdf_job", "--json", '{"job":"redact","bytes":[],"optionsJson":"{}"}')
check(out == '{"ok":false,"code":"UNSUPPORTED","message":"redact is not available in the tarvikpdf engine.",'
      '"retryable":false,"details":{"job":"redact","reason":"not_ported"}}', f"redact: {out}")
code, out, _ = invoke("tarvik_run_pdf_job", "--json", '{"job":"compress","bytes":[37,-1],"optionsJson":"{}"}')
check(code == 1 and "Invalid argument bytes" in out, f"bytes with -1: {code} {out}")

echo = home / "echo.bin"
code, out, _ = invoke("tarvik_test_echo_framed", "--body-file", str(payload), "--out", str(echo), env=env)
if code == 0:
    data = echo.read_bytes()
    n = int.from_bytes(data[:4], "little")
    check(json.loads(data[4:4 + n]) == {"handle": None, "version": "echo"} and data[4 + n:] == payload.read_bytes(),
          f"--out wrote {data[:60]!r}")

for bad in (["--json"], ["tarvik_app_info", "--json"], ["tarvik_app_info", "--bogus"],
            ["tarvik_copy_png", "--body-json", "[]", "--body-file", str(payload)]):
    code, _, err = invoke(*bad)
    check(code == 2 and "usage" in err, f"bad arguments {bad}: exit {code}")

failures.end("all invoke checks passed")
