# ctest-timeout: 1800
"""extractText's page text (words off) against `pdftotext -raw`, which also reads in
content order: a diff of one word per line differs in at most 1% of pdftotext's words
(deleted plus inserted) on each file. Then pagination on microtype-code.pdf: following
`nextCursor` with chunkSize 1, 2 and 7, and with maxChars 5000, gives the pages of one
call; startPage 3 to endPage 5 agrees with `pdftotext -raw -f 3 -l 5` as above."""
import difflib
import json
from concurrent.futures import ThreadPoolExecutor

import text_oracles as o
from text_oracles import t

FILES = [
    "py-pdf/004-pdflatex-4-pages__pdflatex-4-pages.pdf", "py-pdf/026-latex-multicolumn__multicolumn.pdf",
    "debian/simh_faq.pdf", "debian/cmunti.pdf", "debian/refcard-gl-a4.pdf", "debian/architecture18b.pdf",
    "debian/live-manual.portrait.it.a4.pdf", "debian/ucode_bugs.pdf", "debian/l3pdfmeta.pdf",
]
SHARE = 0.01
PAGED = "debian/microtype-code.pdf"


def word_diff(theirs, ours):
    diff = 0
    matcher = difflib.SequenceMatcher(None, theirs, ours, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag != "equal":
            diff += (i2 - i1) + (j2 - j1)
    return diff


def raw_diff(path, options, first=1):
    report, status = o.job("extractText", path, dict(options, includeWords=False))
    if status != 0:
        return None, f"extractText failed: {report}"
    theirs = o.pdftotext_raw(path, ["-f", str(first), "-l", str(first + len(report["pages"]) - 1)])
    words = diff = 0
    for i, page in enumerate(report["pages"]):
        a = theirs[i].split() if i < len(theirs) else []
        words += len(a)
        diff += word_diff(a, page["text"].split())
    return (words, diff), None


def paged(path, options):
    """The pages of every call following nextCursor, and the joined texts."""
    pages, texts, cursor = [], [], None
    for _ in range(10000):
        o_ = dict(options, **({"cursor": cursor} if cursor else {}))
        report, status = o.job("extractText", path, o_)
        if status != 0:
            return None, None
        pages += report["pages"]
        texts.append(report["text"])
        cursor = report["nextCursor"]
        if report["hasMore"] != (cursor is not None):
            return None, None
        if cursor is None:
            break
    return pages, "\n\n".join(texts)


def main():
    t.need("pdftotext")
    if not t.CORPUS.is_dir():
        t.skip(f"the shared corpus is absent ({t.CORPUS})")
    failures = t.Failures()
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda n: (n, raw_diff(str(t.CORPUS / n), {})), FILES))
    for name, (counts, error) in results:
        if counts is None:
            failures.add(f"{name}: {error}")
            continue
        words, diff = counts
        share = diff / max(words, 1)
        print(f"{name}: {diff} of {words} words differ ({share:.4f})")
        failures.check(words > 0 and share <= SHARE, f"{name}: {share:.4f}")

    path = str(t.CORPUS / PAGED)
    # A call per page over all 266 pages costs minutes: the sample's run pages through the first
    # 40 (the cursor then also meets endPage), the full sweep through all of them.
    span = {} if t.corpus_full() else {"endPage": 40}
    whole, status = o.job("extractText", path, dict(span, includeWords=False))
    failures.check(status == 0 and whole["nextCursor"] is None, f"{PAGED}: one call")
    ways = ({"chunkSize": 1}, {"chunkSize": 2}, {"chunkSize": 7}, {"maxChars": 5000})
    with ThreadPoolExecutor(max_workers=4) as pool:
        paged_results = list(pool.map(lambda w: paged(path, dict(w, **span, includeWords=False)), ways))
    for options, (pages, text) in zip(ways, paged_results):
        same = pages is not None and json.dumps(pages) == json.dumps(whole["pages"]) and text == whole["text"]
        print(f"{PAGED} {options}: {'the same pages' if same else 'different pages'}")
        failures.check(same, f"{PAGED} {options}: paging differs from one call")
    counts, error = raw_diff(path, {"startPage": 3, "endPage": 5}, first=3)
    if counts is None:
        failures.add(f"{PAGED} pages 3-5: {error}")
    else:
        words, diff = counts
        print(f"{PAGED} pages 3-5: {diff} of {words} words differ")
        failures.check(words > 0 and diff / words <= SHARE, f"{PAGED} pages 3-5: {diff} of {words}")
    failures.finish(len(results) + 5)


if __name__ == "__main__":
    main()
