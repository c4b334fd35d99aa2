"""Text-editing inspection of the corpus (the sample rule), every page up to the twentieth
of each file that qpdf --check passes: no crash or hang, and every line of an editable
paragraph is text poppler reads on that page (pdftotext -layout, or -raw where poppler's layout
sets a margin note or a lowered letter apart; white space, Unicode compatibility forms and
the order of an accent and its letter aside), else in mutool's text or in poppler's text of
qpdf's rewrite of the file. Files it cannot open answer with a sentence."""
import json
import re
import sys
import unicodedata
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
MAX_PAGES = 20
t.need("qpdf", "pdftotext", "pdfinfo", "mutool")
tmp = t.scratch()
files = t.corpus_pdfs(what="text inspection")
fail = t.Failures()


# A spacing accent drawn before the letter it sits on is that letter accented: poppler
# writes the combining form after the letter, the engine the glyphs in their order.
ACCENTS = {"\u00b4": "\u0301", "\u00a8": "\u0308", "\u02c6": "\u0302", "\u02dc": "\u0303", "`": "\u0300",
           "\u00af": "\u0304", "\u02d8": "\u0306", "\u02d9": "\u0307", "\u02da": "\u030a", "\u02dd": "\u030b",
           "\u02c7": "\u030c", "\u00b8": "\u0327", "\u02db": "\u0328"}
ACCENT_BEFORE = re.compile("([" + "".join(ACCENTS) + "])(\\w)")


def squash(text):
    text = ACCENT_BEFORE.sub(lambda m: m.group(2) + ACCENTS[m.group(1)], text)
    return "".join(unicodedata.normalize("NFKC", text).split())


def poppler_text(path, page, mode):
    r = t.run(["pdftotext", "-q", mode, "-f", str(page), "-l", str(page), path, "-"], timeout=120)
    return squash(r.stdout.decode("utf-8", "replace")) if r.returncode == 0 else None


def second_readings(path, page, scratch):
    """What other readers see when poppler's text lacks a line: mutool (poppler drops a word
    that runs off the page, mutool keeps the part on it), and poppler on qpdf's rewrite of
    the file (poppler cannot read streams whose Length is wrong, which qpdf repairs)."""
    out = []
    r = t.run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", path, str(page)], timeout=120)
    if r.returncode == 0:
        out.append(squash(r.stdout.decode("utf-8", "replace")))
    fixed = scratch / (Path(path).name + ".qpdf.pdf")
    if fixed.exists() or t.run(["qpdf", path, str(fixed)]).returncode in (0, 3):
        text = poppler_text(str(fixed), page, "-layout")
        if text is not None:
            out.append(text)
    return out


def pages(path):
    r = t.run(["pdfinfo", path])
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def check(path):
    problems = []
    if t.run(["qpdf", "--check", path]).returncode not in (0, 3):
        return problems, 0
    checked = 0
    for page in range(1, min(pages(path), MAX_PAGES) + 1):
        r = t.run([DEV, "text-inspect", path, str(page)], timeout=120)
        if r.returncode is None or r.returncode not in (0, 1):
            problems.append(f"{t.corpus_name(path)} p{page}: exit {r.returncode} {r.stderr[-300:]!r}")
            continue
        try:
            answer = json.loads(r.stdout.decode().strip().splitlines()[-1])
        except (ValueError, IndexError):
            problems.append(f"{t.corpus_name(path)} p{page}: no JSON")
            continue
        if r.returncode == 1:
            if not answer.get("error"):
                problems.append(f"{t.corpus_name(path)} p{page}: failure without a sentence")
            break
        checked += 1
        seen = poppler_text(path, page, "-layout")
        if seen is None:
            continue
        # poppler's content order joins what its layout sets apart (margin notes, lowered letters)
        readings = [seen, poppler_text(path, page, "-raw") or ""]
        more = None
        for p in answer["lines"]:
            if not p["editable"]:
                continue
            for line in p["text"].split("\n"):
                if any(squash(line) in r for r in readings):
                    continue
                if more is None:
                    more = second_readings(path, page, tmp)
                    readings += more
                if not any(squash(line) in r for r in more):
                    problems.append(f"{t.corpus_name(path)} p{page}: {line[:60]!r} not in poppler's or mutool's text")
                    break
    return problems, checked


with ThreadPoolExecutor(4) as pool:
    results = list(pool.map(lambda p: check(str(p)), files))
total = 0
for problems, checked in results:
    total += checked
    for p in problems:
        fail.add(p)
fail.finish(total)
