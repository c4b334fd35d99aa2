"""tarvik-job through the job router: refused names, the failure answer's shape, arguments."""
import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from pdf_fixtures import minimal_pdf  # noqa: E402
from tarvik_test import Failures, run, scratch, tool  # noqa: E402

JOB = tool("tarvik-job")
NOT_PORTED = ["renderPage", "recogniseText", "searchablePdf", "redact", "replaceText", "exportDocument",
              "signWithCertificate"]

def job(f, args, want_rc, stdin=None):
    r = run([JOB, *args], input=stdin)
    if r.returncode != want_rc:
        f.add(f"{args}: exit {r.returncode}, wanted {want_rc}; stderr {r.stderr.decode(errors='replace')!r}")
        return None
    return r


def answer(f, args, stdin=None):
    """Runs a job expected to fail in the engine; returns the parsed answer and its raw line."""
    r = job(f, args, 1, stdin)
    if r is None:
        return None, ""
    text = r.stdout.decode()
    if text.count("\n") != 1 or not text.endswith("\n"):
        f.add(f"{args}: answer is not one line: {text!r}")
    return json.loads(text), text.rstrip("\n")


def main():
    f = Failures()
    tmp = scratch()
    pdf = tmp / "x.pdf"
    pdf.write_bytes(minimal_pdf())
    empty = tmp / "empty.pdf"
    empty.write_bytes(b"")
    opts = tmp / "opts.json"
    opts.write_text('{"limits":{"maxPages":1},"password":"x"}')
    checked = 0

    # Not-ported names, with any input and options, including stdin and an empty file.
    for name in NOT_PORTED:
        for inp, options, stdin in [(pdf, "{}", None), (empty, "[]", None), ("-", f"@{opts}", minimal_pdf())]:
            _, raw = answer(f, [name, inp, options], stdin)
            want = ('{"ok":false,"code":"UNSUPPORTED","message":"%s is not available in the tarvikpdf engine.",'
                    '"retryable":false,"details":{"job":"%s","reason":"not_ported"}}' % (name, name))
            if raw and raw != want:
                f.add(f"{name}: {raw}")
            checked += 1

    # Unknown names: the message holds the name exactly; details only the job.
    for name in ["Search", "", "REDACT", "search\t", "signWithCertificates", "extract-text", "Ünïcode \"q\""]:
        got, _ = answer(f, [name, pdf, "{}"])
        want = {"ok": False, "code": "UNSUPPORTED", "message": f'Unsupported job "{name}".', "retryable": False,
                "details": {"job": name}}
        if got is not None and (got != want or list(got) != list(want)):
            f.add(f"{name!r}: {got}")
        checked += 1

    # An offered job is never refused by name; while its body is missing it says so.
    for name in ["search", "protect", "compress", "organisePages", "detectFormFields"]:
        r = run([JOB, name, pdf, '{"pages":[{"page":2}]}'])
        if r.returncode not in (0, 1):
            f.add(f"{name}: exit {r.returncode}")
            continue
        got = json.loads(r.stdout)
        if r.returncode == 1:
            if got.get("details", {}).get("reason") == "not_ported" or got["message"].startswith("Unsupported job"):
                f.add(f"{name} refused by name: {got}")
            if got.get("details", {}).get("reason") == "not_built" and got != {
                    "ok": False, "code": "UNSUPPORTED", "message": f"{name} is not built yet.", "retryable": False,
                    "details": {"job": name, "reason": "not_built"}}:
                f.add(f"{name}: {got}")
        elif list(got)[:2] != ["ok", "job"] or got["job"] != name:
            f.add(f"{name}: report does not begin with ok and job: {got}")
        checked += 1

    # organisePages reads its plan before anything else.
    got, _ = answer(f, ["organisePages", pdf, '{"plan":{}}'])
    if got is not None and (got["code"], got["message"]) != ("INVALID_INPUT", "pages must be an array."):
        f.add(f"organisePages plan: {got}")
    checked += 1

    # Bad arguments exit 2 and print nothing on stdout.
    bad = [
        [],
        ["redact"],
        ["redact", pdf, "{}", "extra"],
        ["redact", tmp / "missing.pdf"],
        ["redact", pdf, "{not json"],
        ["redact", pdf, f"@{tmp / 'missing.json'}"],
        ["redact", pdf, "{}", "-o"],
        ["redact", pdf, "{}", "-o", "-"],
        ["redact", pdf, "{}", "--extra", "noequals"],
        ["redact", pdf, "{}", "--extra", f"=x"],
        ["redact", pdf, "{}", "--extra", f"k={tmp / 'missing.pdf'}"],
        ["redact", pdf, "{}", "--bogus"],
        ["redact", pdf, "[]", "--fonts", tmp],
    ]
    for args in bad:
        r = job(f, args, 2)
        if r is not None and r.stdout:
            f.add(f"{args}: printed {r.stdout!r}")
        checked += 1
    r = subprocess.run([JOB.encode(), b"re\xffdact", bytes(pdf)], capture_output=True, timeout=60)
    if r.returncode != 2:
        f.add(f"non-UTF-8 job name: exit {r.returncode}")
    checked += 1

    # -o is left alone when no document comes back.
    out = tmp / "out.pdf"
    answer(f, ["redact", pdf, "{}", "-o", out, "--extra", f"appendix={pdf}", "--fonts", tmp])
    if out.exists():
        f.add("-o written for a failed job")
    checked += 1

    f.finish(checked)


main()
