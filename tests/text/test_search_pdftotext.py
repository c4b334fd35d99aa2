"""search against the text of `pdftotext -raw` and the words of `pdftotext -bbox`: for the
ten most frequent words of five letters or more of each file, totalMatches equals the
number of non-overlapping occurrences, letter case aside, in pdftotext's text (page by page,
white space collapsed) for at least 9 of the 10; at least 99% of pdftotext's words that
begin with the query have a match on their page whose box starts within 0.01 pt of the
word's xMin; and windows of maxMatches followed through nextCursor give the full list."""
import re
from collections import Counter, defaultdict

import text_oracles as o
from text_oracles import t

FILES = ["debian/simh_faq.pdf", "debian/cmunti.pdf", "debian/architecture18b.pdf"]
LETTERS = re.compile(r"[^\W\d_]{5,}")


def windows(path, query, size):
    matches, cursor = [], None
    for _ in range(100000):
        options = {"query": query, "maxMatches": size}
        if cursor:
            options["cursor"] = cursor
        report, status = o.job("search", path, options)
        if status != 0:
            return None
        matches += report["matches"]
        cursor = report["nextCursor"]
        if cursor is None:
            return matches
    return None


def main():
    t.need("pdftotext")
    if not t.CORPUS.is_dir():
        t.skip(f"the shared corpus is absent ({t.CORPUS})")
    failures = t.Failures()
    checked = 0
    for name in FILES:
        path = str(t.CORPUS / name)
        pages = [o.collapse(p).lower() for p in o.pdftotext_raw(path)]
        words = o.pdftotext_words(path)
        frequent = [w for w, _ in Counter(m.lower() for p in pages for m in LETTERS.findall(p)).most_common(10)]
        agreed = starts = begins = 0
        for word in frequent:
            report, status = o.job("search", path, {"query": word})
            if status != 0:
                failures.add(f"{name} {word}: {report}")
                continue
            expected = sum(p.count(word) for p in pages)
            agreed += report["totalMatches"] == expected
            if report["totalMatches"] != expected:
                print(f"  {name} {word!r}: {report['totalMatches']} matches, {expected} in pdftotext's text")
            by_page = defaultdict(list)
            for m in report["matches"]:
                by_page[m["page"]].append(m["bbox"][0])
            for i, page in enumerate(words):
                for x0, _, _, _, text in page:
                    if text.lower().startswith(word):
                        begins += 1
                        starts += any(abs(x - x0) <= 0.01 for x in by_page.get(i + 1, ()))
        share = starts / max(begins, 1)
        print(f"{name}: {agreed}/10 counts agree; {starts}/{begins} words that begin with a query start a match")
        failures.check(agreed >= 9 and share >= 0.99, f"{name}: {agreed}/10 counts, starts {share:.4f}")
        full, status = o.job("search", path, {"query": frequent[0]})
        windowed = windows(path, frequent[0], 7)
        failures.check(status == 0 and windowed == full["matches"], f"{name}: windows differ from the full list")
        checked += 2
    failures.finish(checked)


if __name__ == "__main__":
    main()
