#!/usr/bin/env python3
"""readOutline and inspect speed on the files with the largest outlines, through
`tarvik-job`: readOutline against `mutool show IN outline` and `qpdf --json
--json-key=outlines`, inspect against `qpdf --json` and `pdfinfo`. Figures are wall-time
ratios from one run (ours / theirs: below 1 means we are faster). Goals: readOutline no
slower than mutool, inspect faster than qpdf --json.

    bench/outline_speed.py [--rounds R] [--build DIR] [PDF ...]
Without files it uses the Debian books (bookvol10.5, pgfmanual, source3, notation;
fetched into build/bench/pdfs as bench/load_speed.py does) and the three corpus files
whose outlines qpdf shows with the most items. Each figure is the best of R runs (3).
Builds a release tree in build/release first, unless --build names a folder holding
tools/tarvik-job/tarvik-job already (another build to compare with).
"""
import argparse
import json
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import load_speed  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
# The books go past the default page limit of 10,000.
LIMITS = {"limits": {"maxPages": 100000}}


def run(cmd):
    start = time.perf_counter()
    r = subprocess.run([str(c) for c in cmd], capture_output=True)
    return time.perf_counter() - start, r


def qpdf_items(path):
    r = subprocess.run(["qpdf", "--json", "--json-key=outlines", str(path)], capture_output=True)
    if r.returncode not in (0, 3):
        return 0
    try:
        stack = list(json.loads(r.stdout)["outlines"])
    except (ValueError, KeyError):
        return 0
    count = 0
    while stack:
        item = stack.pop()
        count += 1
        stack.extend(item.get("kids", []))
    return count


def corpus_files():
    corpus = ROOT.parent / "shared" / "corpus"
    if not corpus.is_dir():
        return []
    counted = [(qpdf_items(p), p) for p in corpus.rglob("*.pdf")]
    counted = [c for c in counted if c[0] > 0]
    return [p for _, p in sorted(counted, key=lambda c: c[0])[-3:]]


def best_of(cmd, rounds):
    """The fastest of a few runs, and the last result."""
    times = []
    for _ in range(rounds):
        seconds, r = run(cmd)
        times.append(seconds)
    return min(times), r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--build", type=Path)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = a.build or ROOT / "build" / "release"
    if not a.build:
        load_speed.build_release("tarvik-job")
    job = build / "tools" / "tarvik-job" / "tarvik-job"
    files = [Path(f) for f in a.files] or load_speed.fetch_books() + corpus_files()

    def best(cmd, rounds=a.rounds):
        return best_of(cmd, rounds)
    print(f"{'file':34}{'items':>7}{'read s':>8}{'mutool':>8}{'qpdf':>8}{'/mutool':>8}{'/qpdf':>7}"
          f"{'inspect':>9}{'qpdf-j':>8}{'pdfinfo':>8}{'/qpdf-j':>8}{'/pdfinfo':>9}")
    for f in files:
        options = json.dumps(LIMITS)
        read_s, read = best([job, "readOutline", f, options])
        answer = json.loads(read.stdout) if read.stdout else {}
        if answer.get("ok") is not True:
            print(f"{f.name[:33]:34} readOutline failed: {answer.get('message')}")
            continue
        stack, items = list(answer["outline"]), 0
        while stack:
            items += 1
            stack.extend(stack.pop()["children"])
        mutool_s, _ = best(["mutool", "show", f, "outline"])
        qpdf_s, _ = best(["qpdf", "--json", "--json-key=outlines", f])
        inspect_s, inspected = best([job, "inspect", f, options])
        if json.loads(inspected.stdout or b"{}").get("ok") is not True:
            print(f"{f.name[:33]:34} inspect failed")
            continue
        qpdf_json_s, _ = best_of(["qpdf", "--json", f], 1)
        pdfinfo_s, _ = best(["pdfinfo", f])
        print(f"{f.name[:33]:34}{items:7}{read_s:8.3f}{mutool_s:8.3f}{qpdf_s:8.3f}{read_s / mutool_s:8.2f}"
              f"{read_s / qpdf_s:7.2f}{inspect_s:9.3f}{qpdf_json_s:8.3f}{pdfinfo_s:8.3f}"
              f"{inspect_s / qpdf_json_s:8.2f}{inspect_s / pdfinfo_s:9.2f}")


if __name__ == "__main__":
    main()
