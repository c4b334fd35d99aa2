#!/usr/bin/env python3
"""The assistant's action tools against pdftotext, one run each.

Locate: `ai-tool locate DOC --quote Q` of a phrase taken from the last page of a 300-page
document made with qpdf from a corpus file's pages (no page hint: every page is searched),
against `pdftotext DOC -` piped to `grep -F Q`. Citation audit: `ai-tool audit-citations` of
the corpus file with the most author-year citations, against `pdftotext PAPER - | grep -F References`. Both
times include their program's start. The goal is within 2x of pdftotext.

    bench/ai_actions_speed.py [--source PDF] [--paper PDF]
"""
import argparse
import json
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "ai"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
from ai_tool import TOOL, ensure_tool  # noqa: E402
from tarvik_test import all_corpus_pdfs  # noqa: E402
from ai_reference_speed import source_pdf  # noqa: E402


def timed(argv, shell=False):
    t0 = time.monotonic()
    r = subprocess.run(argv if shell else [str(a) for a in argv], capture_output=True, timeout=900, shell=shell)
    if r.returncode not in (0, 1):
        sys.exit(f"{argv} failed: {r.stderr.decode(errors='replace')[:500]}")
    return time.monotonic() - t0, r.stdout


def pages_of(path):
    try:
        r = subprocess.run(["pdfinfo", str(path)], capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return 0
    m = re.search(r"^Pages:\s+(\d+)", r.stdout.decode(errors="replace"), re.M)
    return int(m.group(1)) if m else 0


def paper_pdf():
    """The corpus file with the most author-year citations in its first 80 pages (a reference
    list preferred)."""
    best, score = None, 0
    for path in all_corpus_pdfs():
        try:
            text = subprocess.run(["pdftotext", "-q", "-l", "80", str(path), "-"], capture_output=True, timeout=30).stdout.decode(errors="replace")
        except subprocess.TimeoutExpired:
            continue
        n = len(re.findall(r"(?:19|20)\d\d[a-z]?\)|[A-Z][a-z]+,? (?:19|20)\d\d", text))
        n += 100 if re.search(r"^\s*(?:References|Bibliography|REFERENCES)\s*$", text, re.M) and n >= 8 else 0
        if n > score:
            best, score = path, n
    if best is None:
        sys.exit("no corpus file with citations found")
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path)
    parser.add_argument("--paper", type=Path)
    args = parser.parse_args()
    ensure_tool()
    source, count = (args.source, pages_of(args.source)) if args.source else source_pdf()
    paper = args.paper or paper_pdf()
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        joined = work / "joined.pdf"
        subprocess.run(["qpdf", "--empty", "--pages", *([str(source), "1-z"] * (-(-300 // count))), "--", str(joined)], check=False)
        doc = work / "doc300.pdf"
        subprocess.run(["qpdf", str(joined), "--pages", ".", "1-300", "--", str(doc)], check=False)
        last = subprocess.run(["pdftotext", "-q", "-f", "300", "-l", "300", str(doc), "-"], capture_output=True).stdout.decode(errors="replace")
        # Five words of one line of the page (pdftotext's lines keep their words together).
        lines = [line.split() for line in last.splitlines()]
        lines = [l for l in lines if len(l) >= 5 and all(re.fullmatch(r"[A-Za-z,.]{2,}", w) for w in l[:5])]
        quote = " ".join(lines[len(lines) // 2][:5]).rstrip(",.") if lines else "the"
        ours, out = timed(["node", TOOL, "locate", doc, "--quote", quote])
        matches = json.loads(out)["matches"]
        theirs, _ = timed(f"pdftotext -q {doc} - | grep -F -c '{quote}'", shell=True)
        audit, out = timed(["node", TOOL, "audit-citations", paper])
        summary = json.loads(out)["summary"]
        grep, _ = timed(f"pdftotext -q '{paper}' - | grep -F -c References", shell=True)
    print(f"document: 300 pages made from {source.name} ({count} pages); quote {quote!r}")
    print(f"locate: {ours:.2f} s, {len(matches)} matches (pages {sorted({m['page'] for m in matches})[:6]})")
    print(f"pdftotext | grep -F: {theirs:.2f} s")
    print(f"locate ratio: {ours / theirs:.2f} (goal: at most 2)")
    print(f"audit-citations of {paper.name}: {audit:.2f} s: {summary}")
    print(f"pdftotext | grep -F: {grep:.2f} s")
    print(f"audit ratio: {audit / grep:.2f} (goal: at most 2)")


if __name__ == "__main__":
    main()
