"""The admission check over the corpus sample (all files with TARVIK_CORPUS_FULL=1), without
marks: never a crash; a refusal carries one of the codes and a sentence the opening, the
clean-up or the check declares (never a free-text failure); an admitted file reads
(`pdftotext -raw`) and draws (`pdftoppm -r 50 -hide-annotations`, the first 20 pages) as
`redact-clean` of the same file does, except on the pages whose off-page text was cut.
Prints the counts by answer."""
import json
import re
import subprocess
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "support"))
sys.path.insert(0, str(HERE))
import tarvik_test as t  # noqa: E402
import test_clean_corpus as clean  # noqa: E402

CODES = {"PDF_UNSUPPORTED", "PDF_PASSWORD", "PDF_SIGNED", "INVALID_PDF"}
HEADERS = ["admission.h", "admission.cpp", "admission_check.cpp", "field_planner.h", "field_planner.cpp",
           "font_maps.h", "rewrite.h"]


def declared_sentences():
    """The sentences the check's sources declare as constants (adjacent literals joined)."""
    found = set()
    for name in HEADERS:
        text = (t.SOURCE / "engine" / "redaction" / name).read_text()
        for m in re.finditer(r'=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', text):
            literal = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1)))
            if literal[:1].isupper() and literal.endswith("."):
                found.add(literal)
    return found


def poppler(args):
    try:
        return subprocess.run([str(a) for a in args], capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None


def page_text(pdf):
    """pdftotext -raw by page (form feeds split them), or None when poppler cannot read it."""
    r = poppler(["pdftotext", "-raw", pdf, "-"])
    return None if r is None or r.stderr else r.stdout.split(b"\f")


def check_one(pdf, work, none, sentences):
    stem = t.corpus_name(pdf).replace("/", "__")
    admitted, cleaned = work / (stem + ".admit.pdf"), work / (stem + ".clean.pdf")
    r = t.run([t.tool("tarvik-dev"), "redact-admit", pdf, none, "-o", admitted], timeout=300)
    assert r.returncode in (0, 1), (pdf, r.returncode, r.stderr[-2000:])
    answer = json.loads(r.stdout)
    if not answer["ok"]:
        assert not admitted.exists(), (pdf, "a refusal wrote a file")
        assert answer["code"] in CODES, (pdf, answer)
        message = answer["message"]
        assert message in sentences or any(p.fullmatch(message) for p in clean.SENTENCES), (pdf, answer)
        return "refused: " + re.sub(r"\(.*\)", "(…)", message)
    r = t.run([t.tool("tarvik-dev"), "redact-clean", pdf, "-o", cleaned], timeout=300)
    assert r.returncode == 0, (pdf, "redact-clean refuses what redact-admit admits", r.stdout)
    cut = set(answer["offPageTextPages"])
    a, b = page_text(cleaned), page_text(admitted)
    note = "same text and pixels"
    if a is None or b is None:
        note = "poppler cannot read the text"
    else:
        assert len(a) == len(b), (pdf, "page count")
        for i, (x, y) in enumerate(zip(a, b)):
            assert x == y or i + 1 in cut, (pdf, "page", i + 1, "reads differently")
    count = len(a) - 1 if a else 0
    for page in range(1, min(count, 20) + 1):
        if page in cut:
            continue
        x = poppler(["pdftoppm", "-r", "50", "-hide-annotations", "-f", page, "-l", page, cleaned])
        y = poppler(["pdftoppm", "-r", "50", "-hide-annotations", "-f", page, "-l", page, admitted])
        if x is None or y is None or x.stderr:
            note = "poppler cannot draw the clean-up's copy"
            break
        assert x.stdout == y.stdout, (pdf, "page", page, "drawn differently")
    admitted.unlink()
    cleaned.unlink()
    return "admitted" + (" with off-page text cut" if cut else "") + ": " + note


def main():
    t.need("pdftotext", "pdftoppm")
    files = t.corpus_pdfs(what="redact-admit")
    work = t.scratch()
    none = work / "none.json"
    none.write_text("[]")
    sentences = declared_sentences()
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda p: check_one(p, work, none, sentences), files))
    for answer, n in sorted(Counter(results).items()):
        print(f"{n:5} {answer}")


if __name__ == "__main__":
    main()
