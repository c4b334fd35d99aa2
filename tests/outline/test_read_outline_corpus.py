"""readOutline over the shared corpus, against qpdf's outline view: every file qpdf opens
(encrypted ones with their known passwords) gives the same items in pre-order, with the
same titles, ids (qpdf's object number and "R"), parents and pages (qpdf's
destpageposfrom1, or the page a destination dictionary's D names, which qpdf leaves
unresolved; a destination naming its page by index is not compared). A file without
bookmarks gives "outline": []; an outline that qpdf shows with an item twice (a loop) is
refused as an unsupported bookmark structure."""
import os
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
import outline_checks as oc  # noqa: E402

# Files the engine's load reads otherwise than qpdf does, and why.
LOADED_OTHERWISE = {
    # A Prev loop sends the load to its object scan, which keeps the bookmarks the last
    # update freed; qpdf (and mutool) keep them freed and show no outline.
    "qpdf__qtest__qpdf__append-xref-loop.pdf",
}
UNSUPPORTED = "This PDF has an unsupported bookmark structure."


def compare(path, password, want, pages, got):
    problems = []
    want_flat = []
    stack = [(item, None) for item in reversed(want)]
    while stack:
        item, parent = stack.pop()
        want_flat.append((item, parent))
        number = item["object"].split()[0]
        stack.extend((kid, number + "R") for kid in reversed(item.get("kids", [])))
    got_flat = oc.flatten(got)
    if len(got_flat) != len(want_flat):
        return [f"{len(got_flat)} items, qpdf shows {len(want_flat)}"]
    for (w, parent), g in zip(want_flat, got_flat):
        wid = w["object"].split()[0] + "R"
        where = f"item {wid}"
        if g["id"] != wid:
            problems.append(f"{where}: id {g['id']}")
        if g["title"] != w.get("title", ""):
            problems.append(f"{where}: title {g['title']!r}, qpdf {w.get('title')!r}")
        if g["parentId"] != parent:
            problems.append(f"{where}: parentId {g['parentId']}, qpdf {parent}")
        expected = oc.qpdf_expected_page(w, pages)
        if expected != "index" and g.get("pageNumber") != expected:
            problems.append(f"{where}: pageNumber {g.get('pageNumber')}, qpdf {expected}")
        if problems:
            break
    return problems


def check(path):
    """(outcome, problems)."""
    opened = oc.password_for(path)
    if opened is None:
        return "not opened by qpdf", []
    password, _ = opened
    want = oc.qpdf_outlines(path, password)
    pages = oc.qpdf_pages(path, password)
    if want is None or pages is None:
        return "no qpdf view", []
    if path.name in LOADED_OTHERWISE:
        return "loaded otherwise", []
    answer, why = oc.run_job("readOutline", path, oc.options_with(password))
    if answer is None:
        return "error", [why]
    objects = [item["object"] for item in oc.flatten(want, "kids")]
    if len(set(objects)) != len(objects):
        if answer.get("message") != UNSUPPORTED:
            return "error", [f"an item met twice gives {answer.get('code')} {answer.get('message')!r}"]
        return "refused: loop", []
    if answer.get("ok") is not True:
        if want:
            return "error", [f"refused with {answer.get('code')} {answer.get('message')!r}; qpdf shows bookmarks"]
        return "refused without bookmarks", []
    got = answer["outline"]
    if not want:
        return "no bookmarks", [] if got == [] else [f"outline {got[:2]}..., qpdf shows none"]
    return "read", compare(path, password, want, pages, got)


def main():
    t.need("qpdf")
    pdfs = t.corpus_pdfs(hard=[*LOADED_OTHERWISE, "py-pdf/014-outlines__mistitled_outlines_example.pdf"])
    f = t.Failures()
    outcomes = Counter()
    with ThreadPoolExecutor(min(6, len(os.sched_getaffinity(0)) or 1)) as pool:
        for path, (outcome, problems) in zip(pdfs, pool.map(check, pdfs)):
            outcomes[outcome] += 1
            for p in problems:
                f.add(f"{path.name}: {p}")
    print(dict(outcomes))
    if outcomes["read"] == 0:
        f.add("no corpus file with bookmarks was read")
    f.finish(sum(outcomes.values()))


if __name__ == "__main__":
    main()
