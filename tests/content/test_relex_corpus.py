"""The content lexer's round trip on the corpus: `tarvik-dev relex` writes every page
content stream anew from its tokens, and the first pages of the result render exactly
like the input's with pdftoppm at 72 dpi. The input side is the same document written by
our writer without relexing, so that differences in how a damaged file's stream bounds
are read (ours against poppler's) do not count against the lexer."""
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t

PAGES = 2

# Where the comparison cannot hold, and why.
KNOWN = {
    # A string or number split between two content streams of one page: each stream is
    # lexed on its own, so the split token cannot survive.
    "qpdf__qtest__qpdf__split-content-stream.pdf",
    "qpdf__qtest__qpdf__split-tokens.pdf",
    "qpdf__qtest__qpdf__split-tokens-split-1-2.pdf",
    # "/Im#1": '#' with one hex digit is a plain '#' for our lexer; poppler reads the raw
    # spelling of the unrelexed side otherwise, so only the relexed side finds the image.
    "qpdf__qtest__qpdf__name-pound-images.pdf",
}


def render(pdf, prefix):
    r = t.run(["pdftoppm", "-r", "72", "-f", "1", "-l", str(PAGES), str(pdf), str(prefix)], timeout=120)
    if r.returncode != 0:
        return None
    return [p.read_bytes() for p in sorted(prefix.parent.glob(prefix.name + "-*.ppm"))]


def check(i, pdf, work):
    if pdf.name in KNOWN:
        return "skipped", None
    out = work / f"{i}.pdf"
    r = t.run([t.tool("tarvik-dev"), "relex", pdf, out], timeout=300)
    if r.returncode != 0:
        message = r.stderr.decode(errors="replace").strip()
        # Files the load refuses or that need a password are not this check's concern.
        if "password" in message or message.startswith(("Invalid PDF", "Missing %PDF")):
            return "skipped", None
        return "failed", f"{pdf.name}: relex failed: {message}"
    base = work / f"{i}-base.pdf"
    w = t.run([t.tool("tarvik-dev"), "write", pdf, base], timeout=300)
    if w.returncode != 0:
        return "skipped", None
    before = render(base, work / f"{i}-in")
    if before is None:
        return "skipped", None
    after = render(out, work / f"{i}-out")
    if after != before:
        return "failed", f"{pdf.name}: renders differently after relexing"
    return "compared", None


def main():
    t.need("pdftoppm")
    pdfs = t.corpus_pdfs(hard=KNOWN)
    work = t.scratch()
    failures = t.Failures()
    counts = {"compared": 0, "skipped": 0, "failed": 0}
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        for outcome, problem in pool.map(lambda a: check(*a, work), enumerate(pdfs)):
            counts[outcome] += 1
            if problem:
                failures.add(problem)
    print(counts)
    failures.finish(counts["compared"])


if __name__ == "__main__":
    main()
