"""Word records of extractText against the words of `pdftotext -cropbox -bbox`: at least
97% of pdftotext's words have one of ours with the same text on the page; of those, 99.5%
start within 0.01 pt of xMin and 99% end within 0.1 pt of xMax (pdftotext counts character
spacing into a word's end; a zero-width combining mark is 0.3 of its size wide in ours)."""
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

import text_oracles as o
from text_oracles import t

FILES = [
    "py-pdf/002-trivial-libre-office-writer__002-trivial-libre-office-writer.pdf",
    "py-pdf/004-pdflatex-4-pages__pdflatex-4-pages.pdf",
    "debian/cmunti.pdf", "debian/refcard-gl-a4.pdf", "debian/architecture18b.pdf", "debian/ucode_bugs.pdf",
    "debian/live-manual.portrait.it.a4.pdf", "debian/simh_faq.pdf", "debian/l3pdfmeta.pdf",
]
FOUND, STARTS, ENDS = 0.97, 0.995, 0.99


def compare(name):
    path = str(t.CORPUS / name)
    report, status = o.job("extractText", path)
    if status != 0:
        return None, f"extractText failed: {report}"
    theirs = o.pdftotext_words(path)
    total = found = starts = ends = 0
    misses = []
    for i, page in enumerate(report["pages"]):
        ours = defaultdict(list)
        for word in page["words"]:
            ours[word["text"]].append(word["bbox"])
        for x0, y0, x1, y1, text in theirs[i] if i < len(theirs) else []:
            total += 1
            candidates = ours.get(text)
            if not candidates:
                if len(misses) < 5:
                    misses.append(f"page {i + 1}: no {text!r}")
                continue
            found += 1
            middle = (y0 + y1) / 2
            best = min(candidates, key=lambda b: abs(b[0] - x0) + abs((b[1] + b[3]) / 2 - middle))
            starts += abs(best[0] - x0) <= 0.01
            ends += abs(best[2] - x1) <= 0.1
    return (total, found, starts, ends), misses


def main():
    t.need("pdftotext")
    if not t.CORPUS.is_dir():
        t.skip(f"the shared corpus is absent ({t.CORPUS})")
    failures = t.Failures()
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda n: (n, compare(n)), FILES))
    for name, (counts, misses) in results:
        if counts is None:
            failures.add(f"{name}: {misses}")
            continue
        total, found, starts, ends = counts
        f, s, e = found / max(total, 1), starts / max(found, 1), ends / max(found, 1)
        print(f"{name}: {found}/{total} words found ({f:.4f}), starts {s:.4f}, ends {e:.4f}")
        failures.check(total > 0 and f >= FOUND and s >= STARTS and e >= ENDS, f"{name}: {'; '.join(misses)}")
    failures.finish(len(results))


if __name__ == "__main__":
    main()
