#!/usr/bin/env python3
"""Survey, not a test: extractText's page text (words off) against `pdftotext -raw` over the
whole shared corpus, as in test_extract_raw.py (a diff of one word per line, deleted plus
inserted, as a share of pdftotext's words), and the distribution of that share.

    TARVIK_BUILD=build/release tests/text/raw_survey.py [--list]

Counted are the clean files with visible text: `qpdf --check` finds nothing, pdftotext reads
them without a message and finds at least 20 words, and extractText reads them. Right-to-left
and Indic files are left out (pdftotext reorders their lines its own way); so are files that
need a password nobody gives. --list prints every counted file with its share."""
import sys
from concurrent.futures import ThreadPoolExecutor

import text_oracles as o
from test_extract_raw import word_diff
from text_oracles import t

REORDERED = ("Unibook_0600", "texnegar", "refcard-hi", "arabic", "bidi", "persian", "hebrew", "farsi")


def clean(path):
    check = t.run(["qpdf", "--check", path], timeout=300)
    if check.returncode != 0:
        return False
    text = t.run(["pdftotext", "-raw", path, "/dev/null"], timeout=300)
    return text.returncode == 0 and not text.stderr.strip()


def survey(path):
    name = str(path.relative_to(t.CORPUS))
    if any(k.lower() in name.lower() for k in REORDERED) or not clean(str(path)):
        return name, None
    try:
        report, status = o.job("extractText", str(path), {"includeWords": False})
    except RuntimeError:
        return name, None
    if status != 0:
        return name, None
    theirs = o.pdftotext_raw(str(path))
    words = diff = 0
    for i, page in enumerate(report["pages"]):
        a = theirs[i].split() if i < len(theirs) else []
        words += len(a)
        diff += word_diff(a, page["text"].split())
    if words < 20:
        return name, None
    return name, (words, diff)


def main():
    if not t.CORPUS.is_dir():
        sys.exit(f"the shared corpus is absent ({t.CORPUS})")
    files = sorted(p for p in t.CORPUS.rglob("*") if p.suffix.lower() == ".pdf" and p.is_file())
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = [(n, r) for n, r in pool.map(survey, files) if r]
    shares = sorted((diff / words, name, words, diff) for name, (words, diff) in results)
    if "--list" in sys.argv:
        for share, name, words, diff in shares:
            print(f"{share:.4f} {diff:>7} of {words:>7}  {name}")
    bins = [(0, 0), (0, 0.001), (0.001, 0.005), (0.005, 0.01), (0.01, 0.02), (0.02, 0.05), (0.05, 0.2), (0.2, 10)]
    print(f"{len(shares)} clean files with text of {len(files)} PDFs")
    for lo, hi in bins:
        if lo == hi:
            n = sum(1 for s, *_ in shares if s == 0)
            label = "identical"
        else:
            n = sum(1 for s, *_ in shares if lo < s <= hi)
            label = f"({lo:.1%}, {hi:.1%}]" if hi < 10 else f"above {lo:.0%}"
        print(f"  {label:>16}: {n}")
    words = sum(w for _, _, w, _ in shares)
    diff = sum(d for _, _, _, d in shares)
    print(f"all counted words: {diff} of {words} differ ({diff / max(words, 1):.4f})")
    print("worst:", "; ".join(f"{name} {share:.3f}" for share, name, _, _ in shares[-8:]))


if __name__ == "__main__":
    main()
