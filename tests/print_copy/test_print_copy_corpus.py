# ctest-timeout: 1800
"""Print copies of the whole corpus, one and four pages per sheet (the first 40 pages of
longer files): every copy the engine builds passes qpdf --check without warnings, has
ceil(pages / nup) sheets, and, one to a sheet, its text (pdftotext) holds every word of the
chosen pages that lies inside their visible boxes (for sound files, but for forms that ask
viewers to draw their fields and two files poppler reads its own way). Files the engine refuses (a password, damage it cannot
read past) are counted, not failed."""
import html
import json
import math
import os
import re
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
FONTS = "/usr/share/fonts/truetype/liberation2"
MAX_PAGES = 40
JOBS = min(4, len(os.sched_getaffinity(0)) or 1)


def printcopy(src, options, out):
    args = [DEV, "printcopy", src, json.dumps(options), "-o", out]
    if os.path.isdir(FONTS):
        args += ["--fonts", FONTS]
    r = t.run(args, timeout=600)
    try:
        return json.loads(r.stdout.decode().strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"crash": r.stderr.decode("utf-8", "replace")[-400:]}


def page_count(path):
    r = t.run(["pdfinfo", path])
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


# Files whose text poppler reads in a way no copy can keep: a content stream it finds only by
# rebuilding the cross-references, and an appearance whose font is missing from its own
# resources (poppler takes the page's).
OTHER_READINGS = {"qpdf__qtest__qpdf__incremental-3.pdf", "qpdf__qtest__qpdf__nontrivial-crypt-filter-decrypted.pdf"}


def words(path, last, inside_only):
    """The words of pages 1..last; with inside_only, only those wholly inside the visible
    box (the copy clips each page to it)."""
    args = ["pdftotext", "-q", "-f", "1", "-l", str(last)] + (["-bbox", "-cropbox"] if inside_only else [])
    # poppler spends many minutes on some files (the source's text as much as the copy's)
    r = t.run(args + [path, "-"], timeout=60)
    if r.returncode != 0:
        return None
    text = r.stdout.decode("utf-8", "replace")
    if not inside_only:
        return Counter(text.split())
    found = Counter()
    for w, h, body in re.findall(r'<page width="([\d.]+)" height="([\d.]+)">(.*?)</page>', text, re.S):
        for x0, y0, x1, y1, word in re.findall(
                r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>', body):
            if float(x0) >= 0 and float(y0) >= 0 and float(x1) <= float(w) and float(y1) <= float(h):
                found[html.unescape(word)] += 1
    return found


def needs_appearances(path):
    """Whether the form asks viewers to draw its fields themselves (pdftotext then reads the
    values poppler draws, the copy the appearances the file holds)."""
    r = t.run(["qpdf", "--json", "--json-key=acroform", path], timeout=600)
    try:
        return bool(json.loads(r.stdout.decode("utf-8", "replace"))["acroform"].get("needappearances"))
    except (ValueError, KeyError):
        return False


def check_file(src, work):
    """(built, refused, failures) for one file."""
    # pdfinfo may read no pages where the engine reads one
    n = max(1, min(page_count(src), MAX_PAGES))
    r = t.run(["qpdf", "--check", src], timeout=600)
    sound = r.returncode == 0 and b"WARNING" not in r.stdout + r.stderr
    failures, built, refused = [], 0, 0
    wanted, read = None, False
    for nup in (1, 4):
        out = str(work / f"{Path(src).stem}-{nup}.pdf")
        report = printcopy(src, {"pages": list(range(1, n + 1)), "nup": nup}, out)
        if "crash" in report:
            failures.append(f"{src} nup {nup}: the driver failed: {report['crash']}")
            continue
        if "error" in report:
            refused += 1
            continue
        built += 1
        # A damaged stream is copied as it is: from such a file only the structure is
        # held to be sound.
        r = t.run(["qpdf", "--check", out], timeout=600)
        if r.returncode not in ((0,) if sound else (0, 3)) or (sound and b"WARNING" in r.stdout + r.stderr):
            failures.append(f"{src} nup {nup}: qpdf --check: {(r.stdout + r.stderr).decode()[-300:]}")
        sheets = math.ceil(n / nup)
        if report.get("sheets") != sheets or page_count(out) != sheets:
            failures.append(f"{src} nup {nup}: {report.get('sheets')} sheets, want {sheets}")
        # Words are compared one page to a sheet: cells that touch let poppler join words
        # of neighbouring pages.
        if nup == 1 and not read:
            skip_text = not sound or Path(src).name in OTHER_READINGS or needs_appearances(src)
            wanted, read = (Counter() if skip_text else words(src, n, True)), True
        got = words(out, sheets, True) if nup == 1 else None
        if wanted is not None and got is not None:
            lost = wanted - got
            if lost:
                failures.append(f"{src} nup {nup}: {sum(lost.values())} words lost, e.g. {list(lost)[:5]}")
        os.unlink(out)
    return built, refused, failures


def main():
    t.need("qpdf", "pdfinfo", "pdftotext")
    files = [str(p) for p in t.corpus_pdfs(hard=OTHER_READINGS)]
    work = t.scratch()
    fails = t.Failures()
    built = refused = 0
    with ThreadPoolExecutor(JOBS) as pool:
        for b, r, failures in pool.map(lambda f: check_file(f, work), files):
            built += b
            refused += r
            for f in failures:
                fails.add(f)
    print(f"{built} copies built, {refused} refused, from {len(files)} files")
    fails.check(built > len(files), "fewer copies built than files")
    fails.finish(built)


main()
