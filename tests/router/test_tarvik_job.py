"""tarvik-job through the job router: refused names, the failure answer's shape, arguments."""
import json
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from pdf_fixtures import assemble, minimal_pdf  # noqa: E402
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


def wordy_pdf(pages, failing_last=False):
    """`pages` pages of 40 lines of words each (a report of about 150 KB a page); with
    `failing_last` a last page whose contents name one stream nine times, which is refused."""
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            4: (b"<<", b"BT ET"), 10: b"<< /Producer (tarvik tests) >>"}
    kids = []
    for i in range(pages):
        lines = " ".join(f"({' '.join(f'w{i}x{j}y{k}' for k in range(12))}) '" for j in range(40))
        objs[20 + 2 * i] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R " \
                           b"/Resources << /Font << /F1 3 0 R >> >> >>" % (21 + 2 * i)
        objs[21 + 2 * i] = (b"<<", f"BT /F1 8 Tf 20 780 Td 10 TL {lines} ET".encode())
        kids.append(20 + 2 * i)
    if failing_last:
        objs[5] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [%s] >>" % b" ".join([b"4 0 R"] * 9)
        kids.append(5)
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    return assemble(objs)


def streamed_reports(f, tmp):
    """extractText's report, written as its pages are read and kept in temporary files past
    256 KiB: the same bytes whether or not a temporary file can be made, no file left behind,
    and a failure after some pages answers the failure alone."""
    big = tmp / "wordy.pdf"
    big.write_bytes(wordy_pdf(12))
    spool = tmp / "spool"
    spool.mkdir()
    outputs = []
    for env_dir in [spool, tmp / "missing"]:
        r = run([JOB, "extractText", big, "{}"], env={**os.environ, "TMPDIR": str(env_dir)})
        if r.returncode != 0:
            f.add(f"extractText with TMPDIR={env_dir}: exit {r.returncode} {r.stderr!r}")
            return
        outputs.append(r.stdout)
    if list(spool.iterdir()):
        f.add(f"temporary files left: {list(spool.iterdir())}")
    if len(outputs[0]) < 2 << 20 or outputs[0] != outputs[1]:
        f.add(f"streamed reports: {len(outputs[0])} and {len(outputs[1])} bytes, equal {outputs[0] == outputs[1]}")
    report = json.loads(outputs[0])
    texts = [p["text"] for p in report["pages"]]
    if (list(report)[:5] != ["ok", "job", "pageCount", "text", "pages"] or len(texts) != 12
            or report["text"] != "\n\n".join(texts) or not texts[11].endswith("w11x39y11")
            or sum(len(p["words"]) for p in report["pages"]) != 12 * 40 * 12 or not outputs[0].endswith(b"}\n")):
        f.add(f"streamed report: {outputs[0][:200]!r} ... {outputs[0][-200:]!r}")

    failing = tmp / "failing.pdf"
    failing.write_bytes(wordy_pdf(12, failing_last=True))
    for path, options, message in [(failing, "{}", "This page has too much content to process safely."),
                                   (failing, '{"limits":{"maxOutputChars":20000}}', "Extracted text length exceeds"),
                                   (big, '{"limits":{"maxOutputChars":20000}}', "Extracted text length exceeds")]:
        got, raw = answer(f, ["extractText", path, options])
        if got is not None and (got.get("code") != "LIMIT_EXCEEDED" or not got["message"].startswith(message)):
            f.add(f"{path.name} {options}: {raw[:300]}")
    if list(spool.iterdir()):
        f.add("temporary files left after failures")
    # The pages before the failing one still read, as one report.
    r = run([JOB, "extractText", failing, '{"chunkSize":12}'])
    if r.returncode != 0 or json.loads(r.stdout)["hasMore"] is not True:
        f.add(f"failing.pdf chunkSize 12: exit {r.returncode}")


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

    streamed_reports(f, tmp)
    checked += 1

    f.finish(checked)


main()
