"""Text-editing inspection of the corpus (the sample rule), every page up to the twentieth
of each file that qpdf --check passes: no crash or hang, and every line of an editable
paragraph is text poppler reads on that page (pdftotext -layout, or -raw where poppler's layout
sets a margin note or a lowered letter apart; white space and Unicode compatibility forms aside). Files it cannot open answer with a sentence."""
import json
import sys
import unicodedata
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
MAX_PAGES = 20
t.need("qpdf", "pdftotext", "pdfinfo")
files = t.corpus_pdfs(what="text inspection")
fail = t.Failures()


def squash(text):
    return "".join(unicodedata.normalize("NFKC", text).split())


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
        layout = t.run(["pdftotext", "-q", "-layout", "-f", str(page), "-l", str(page), path, "-"], timeout=120)
        if layout.returncode != 0:
            continue
        seen = squash(layout.stdout.decode("utf-8", "replace"))
        # poppler's content order joins what its layout sets apart (margin notes, lowered letters)
        raw = t.run(["pdftotext", "-q", "-raw", "-f", str(page), "-l", str(page), path, "-"], timeout=120)
        seen_raw = squash(raw.stdout.decode("utf-8", "replace"))
        for p in answer["lines"]:
            if not p["editable"]:
                continue
            for line in p["text"].split("\n"):
                if squash(line) not in seen and squash(line) not in seen_raw:
                    problems.append(f"{t.corpus_name(path)} p{page}: {line[:60]!r} not in poppler's text")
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
