"""The security worker's redaction policy over the corpus sample (all files with
TARVIK_CORPUS_FULL=1): `tarvik-dev redact --worker` with one mark over the middle of page 1.
Each answer keeps to the policy: a refusal has one of the tools' codes and a sentence and
writes nothing; an exact-path answer is verified; a rasterise answer names page 1 and says
why the exact path gave way (its code, or a verdict other than verified); a proof verdict is
one of the three; `qpdf --check` passes on the copy where it passes on the original. Prints
the counts by outcome."""
import json
import os
import re
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

FONTS = "/usr/share/fonts/truetype/liberation2"
CODES = {"INVALID_REQUEST", "INVALID_PDF", "PDF_PASSWORD", "PDF_UNSUPPORTED", "PDF_SIGNED", "INVALID_REGION",
         "REDACTION_UNSAFE"}
VERDICTS = {"verified", "failed", "could-not-verify"}
BOX = re.compile(r"Page\s+1 CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)")


def one(pdf, work):
    info = t.run(["pdfinfo", "-box", "-f", "1", "-l", "1", pdf], timeout=30)
    m = BOX.search(info.stdout.decode("latin-1"))
    # A file poppler cannot read still goes through, with a small mark near the origin.
    x0, y0, x1, y1 = (float(v) for v in m.groups()) if m else (0, 0, 30, 30)
    w, h = x1 - x0, y1 - y0
    stem = t.corpus_name(pdf).replace("/", "_")
    marks = work / f"{stem}.json"
    marks.write_text(json.dumps([{"page": 1, "rect": [x0 + w / 3, y0 + h / 3, x0 + 2 * w / 3, y0 + 2 * h / 3]}]))
    out = work / f"{stem}.out.pdf"
    r = t.run([t.tool("tarvik-dev"), "redact", pdf, marks, "-o", out, "--worker", "--fonts", FONTS], timeout=600)
    if r.returncode is None:
        return "timed out", None
    if r.returncode not in (0, 1):
        return f"exit {r.returncode}: {r.stderr.decode()[-300:]}", None
    try:
        answer = json.loads(r.stdout)
    except ValueError:
        return f"unreadable answer {r.stdout[-200:]}", None
    problems = []
    if r.returncode == 1:
        if answer.get("ok") is not False or answer.get("code") not in CODES or not answer.get("message"):
            problems.append(f"refusal {answer}")
        if out.exists():
            problems.append("a refusal wrote the copy")
        return "; ".join(problems) or None, f"refused {answer.get('code')}"
    verdict = answer["proof"]["verdict"]
    first = answer["firstAttempt"]
    if verdict not in VERDICTS:
        problems.append(f"verdict {verdict}")
    if answer["fallback"] == "none":
        if verdict != "verified" or first != {"verdict": "verified"} or answer["rasterisedPages"]:
            problems.append(f"an exact answer that is not verified: {answer}")
    elif answer["fallback"] == "rasterise":
        gave_way = first.get("code") in ("PDF_UNSUPPORTED", "REDACTION_UNSAFE") or \
            first.get("verdict") in ("failed", "could-not-verify")
        if not gave_way or answer["rasterisedPages"] != [1]:
            problems.append(f"a rasterise answer without its reason: {answer}")
    else:
        problems.append(f"fallback {answer['fallback']}")
    if t.run(["qpdf", "--check", pdf], timeout=120).returncode == 0:
        q = t.run(["qpdf", "--check", out], timeout=120)
        if q.returncode not in (0, 3):
            problems.append(f"qpdf --check fails on the copy: {q.stdout[-200:]}")
    out.unlink(missing_ok=True)
    return "; ".join(problems) or None, f"{answer['fallback']} {verdict}"


def main():
    t.need("qpdf", "pdfinfo")
    pdfs = t.corpus_pdfs(what="redact --worker")
    work = t.scratch()
    failures = t.Failures()
    counts = Counter()
    jobs = max(2, (len(os.sched_getaffinity(0)) or 4) // 2)
    with ThreadPoolExecutor(jobs) as pool:
        for pdf, (problem, outcome) in zip(pdfs, pool.map(lambda p: one(p, work), pdfs)):
            if problem:
                failures.add(f"{t.corpus_name(pdf)}: {problem}")
            counts[outcome or "not run"] += 1
    for outcome, n in counts.most_common():
        print(f"{n:5d}  {outcome}")
    failures.end(f"redact --worker: {len(pdfs)} files kept to the policy")


if __name__ == "__main__":
    main()
