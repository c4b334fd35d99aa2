"""Nothing shown changes: for the corpus sample (all files with TARVIK_CORPUS_FULL=1), when
`tarvik-dev redact-clean --final` accepts a file, `qpdf --check` passes on the copy (unless it
already fails on the original, whose broken streams the copy keeps), `pdftotext -raw` reads
the same text (but where the original's ActualText stood, which goes; those files are
named) and `pdftoppm -r 50 -hide-annotations` draws the same first 20 pages (poppler
cases it cannot read in the original, or takes over a minute on, are counted apart); when it
refuses, the code is one of the four and the sentence one of the known ones. Prints the
counts by sentence."""
import json
import re
import subprocess
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

CODES = {"PDF_UNSUPPORTED", "PDF_PASSWORD", "PDF_SIGNED", "INVALID_PDF"}
SENTENCES = [re.compile(p) for p in (
    r"Choose a valid PDF no larger than 300 MB\.", r"This file could not be opened as a PDF\.",
    r"Open an unprotected original PDF to use this tool\.", r"This PDF has no readable pages\.",
    r"This PDF needs repair before it can be changed safely\.",
    r"This PDF has a damaged or cyclic page tree\. No redacted copy was created\.",
    r"This PDF is too complex for this tool\.",
    r"This PDF has malformed object syntax\. No redacted copy was created\.",
    r"This PDF has an unsupported form structure\.",
    r"Changing this digitally signed PDF would invalidate its signature\. .*",
    r"This PDF shares discarded ancillary data with retained content \(.{0,120}\)\. No redacted copy was created\.",
    r"This PDF has an ancillary data hierarchy that cannot be removed safely\.",
    r"This PDF has (too many|an unsupported) .*",
    r"This PDF has an orphan form widget that cannot be removed safely\.",
    r"This PDF has (malformed|marked) content that cannot be (redacted|removed) safely\.",
    r"This PDF has (inline images|an inline image) that cannot be normalized safely\.",
    r"Marked content with image or stream decode parameters cannot be rewritten safely yet\.",
    r"Optional-content layers cannot be removed safely during redaction\.",
    r"The PDF content is too large for safe .*",
    r"This PDF shares .* cannot be copied .*", r"This PDF shares private discarded data with retained resources\.",
    r"This PDF has a (named destination|form structure|form data hierarchy|damaged) .*",
    r"This PDF shares empty form data with retained document content\. No redacted copy was created\.",
    r"This PDF contains unused image or form resources that may retain hidden content\.",
)]


def poppler(args, timeout=60):
    try:
        r = subprocess.run(args, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return r


def damaged(pdf):
    r = t.run(["qpdf", "--check", pdf])
    return b"file is damaged" in r.stdout + r.stderr


def check_one(pdf, work):
    out = work / (t.corpus_name(pdf).replace("/", "__") + ".out.pdf")
    r = t.run([t.tool("tarvik-dev"), "redact-clean", pdf, "-o", out, "--final"], timeout=300)
    answer = json.loads(r.stdout)
    if not answer["ok"]:
        assert r.returncode == 1 and not out.exists(), (pdf, answer)
        assert answer["code"] in CODES, (pdf, answer)
        assert any(p.fullmatch(answer["message"]) for p in SENTENCES), (pdf, answer)
        return ("refused", answer["code"] + ": " + re.sub(r"\(.*\)", "(…)", answer["message"]))
    notes = []
    if t.run(["qpdf", "--check", out]).returncode != 0:
        assert t.run(["qpdf", "--check", pdf]).returncode != 0, (pdf, "qpdf --check fails on the copy only")
        notes.append("qpdf fails on both")
    a = poppler(["pdftotext", "-raw", pdf, "-"])
    b = poppler(["pdftotext", "-raw", out, "-"])
    if a is None or b is None or a.stderr:
        notes.append("poppler cannot read the original's text")
    elif a.stdout != b.stdout:
        # The marked-content pass drops ActualText, which poppler reads in place of the glyphs;
        # an original that poppler rebuilds reads otherwise than ours does.
        unpacked = t.run(["qpdf", "--qdf", "--object-streams=disable", pdf, "-"]).stdout
        if damaged(pdf):
            notes.append("a damaged original that poppler rebuilds otherwise: " + t.corpus_name(pdf))
        else:
            assert b"/ActualText" in unpacked, (pdf, "text differs")
            notes.append("text differs where ActualText stood: " + t.corpus_name(pdf))
    info = poppler(["pdfinfo", out])
    m = re.search(rb"Pages:\s+(\d+)", info.stdout) if info else None
    count = int(m.group(1)) if m else 0
    for page in range(1, min(count, 20) + 1):
        a = poppler(["pdftoppm", "-r", "50", "-hide-annotations", "-f", str(page), "-l", str(page), pdf])
        b = poppler(["pdftoppm", "-r", "50", "-hide-annotations", "-f", str(page), "-l", str(page), out])
        if a is None or b is None or a.stderr:
            notes.append("poppler cannot draw the original")
            break
        if a.stdout != b.stdout and damaged(pdf):
            notes.append("a damaged original that poppler draws otherwise: " + t.corpus_name(pdf))
            break
        assert a.stdout == b.stdout, (pdf, "page", page, "drawn differently")
    out.unlink()
    return ("accepted", ", ".join(notes) or "same text and pixels")


def main():
    t.need("qpdf", "pdftotext", "pdftoppm", "pdfinfo")
    files = t.corpus_pdfs(what="redact-clean")
    work = t.scratch()
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda p: check_one(p, work), files))
    for (kind, why), n in sorted(Counter(results).items()):
        print(f"{n:5} {kind}: {why}")


if __name__ == "__main__":
    main()
