#!/usr/bin/env python3
"""The assistant's document reference against pdftotext, and the action parser on a 1 MB
answer, one run each.

Reference: `ai-tool reference DOC --provider chatgpt` of a 300-page document made with qpdf
from a corpus file's pages (the whole-document text, 400,000 characters at most), against
`pdftotext DOC -` of the same file; both times include their program's start. Parser:
`ai-tool parse-actions` of a generated 1 MB answer (action blocks, a form table, prose and
hostile runs of braces and quotes). The goal for the reference is within 3x of pdftotext.

    bench/ai_reference_speed.py [--source PDF]
"""
import argparse
import json
import random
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


def timed(argv):
    t0 = time.monotonic()
    r = subprocess.run([str(a) for a in argv], capture_output=True, timeout=900)
    if r.returncode != 0:
        sys.exit(f"{argv[0]} failed: {r.stderr.decode(errors='replace')[:500]}")
    return time.monotonic() - t0, r.stdout


def pages_of(path):
    r = subprocess.run(["pdfinfo", str(path)], capture_output=True)
    for line in r.stdout.decode(errors="replace").splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def source_pdf():
    for path in all_corpus_pdfs():
        n = pages_of(path)
        if 10 <= n <= 100:
            text = subprocess.run(["pdftotext", "-q", "-l", "3", str(path), "-"], capture_output=True).stdout
            if len(text.split()) > 600:
                return path, n
    sys.exit("no corpus file with text found")


def answer_of_1mb():
    rng = random.Random(5)
    parts = ['<tarvik_actions>[{"tool":"highlight","page":2,"quote":"alpha beta"},{"tool":"fill_form","fields":{"Name":"Ada"}},]</tarvik_actions>\n']
    size = len(parts[0])
    while size < 1_000_000:
        piece = rng.choice([
            "| Line | Field | Value |\n| 1 | Wages | 100 |\n",
            'The passage "we find a strong effect here" (p. 3) matters.\n',
            "{" * 200 + '"' * 100 + "}" * 50,
            "Name: Ada\n**City:** Paris\n",
            "<tarvik_actions>[{\"tool\":\"undo\"}",
            "plain prose " * 20 + "\n",
        ])
        parts.append(piece)
        size += len(piece)
    return "".join(parts)[:1_000_000]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path)
    args = parser.parse_args()
    ensure_tool()
    if args.source:
        source, count = args.source, pages_of(args.source)
    else:
        source, count = source_pdf()
    with tempfile.TemporaryDirectory() as folder:
        work = Path(folder)
        joined = work / "joined.pdf"
        subprocess.run(["qpdf", "--empty", "--pages", *([str(source), "1-z"] * (-(-300 // count))), "--", str(joined)], check=False)
        doc = work / "doc300.pdf"
        subprocess.run(["qpdf", str(joined), "--pages", ".", "1-300", "--", str(doc)], check=False)
        ours, out = timed(["node", TOOL, "reference", doc, "--provider", "chatgpt"])
        reference = json.loads(out)["document"]
        theirs, text = timed(["pdftotext", "-q", doc, "-"])
        answer = work / "answer.txt"
        answer.write_text(answer_of_1mb())
        parse, out = timed(["node", TOOL, "parse-actions", "--answer", answer, "--request", "Highlight all mentions and fill the form", "--pages", "300"])
        actions = json.loads(out)["actions"]
    print(f"document: 300 pages made from {source.name} ({count} pages)")
    print(f"reference (chatgpt): {ours:.2f} s, {len(reference['text'])} characters, truncated {reference['truncated']}")
    print(f"pdftotext: {theirs:.2f} s, {len(text.decode(errors='replace'))} characters")
    print(f"ratio: {ours / theirs:.2f} (goal: at most 3)")
    print(f"parse-actions of a 1 MB answer: {parse:.2f} s, {len(actions)} actions")


if __name__ == "__main__":
    main()
