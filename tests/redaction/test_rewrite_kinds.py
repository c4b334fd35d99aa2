"""The content rewriter on every kind of font: pdflatex (Type 1), ps2pdf (Type 1C),
ghostscript (Type 3), LibreOffice (TrueType), CID Type 0C with Identity-H, a hand-written
Helvetica file, and LuaLaTeX where it is installed. One mark over a word and one over three
words of a line: every kind is rewritten; pdftotext finds nothing under the marks and every
other word where it was; qpdf --check is clean; the page renders the same outside the marks
and black inside; the proof passes; a word that was one string is gone from the file."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import rewrite_kinds as k  # noqa: E402
import tarvik_test as t  # noqa: E402


def main():
    t.need("qpdf", "pdftotext", "pdfinfo", "pdftoppm", "ps2pdf", "pdffonts")
    import os
    if not os.path.isdir(k.FONTS):
        t.skip("fonts-liberation2 is not installed")
    work = t.scratch()
    failures = t.Failures()
    all_kinds = k.kinds(work)
    for pdf, page, word in all_kinds:
        label = f"{Path(pdf).name} page {page}"
        marks, marks_path = k.marks_file(work, pdf, page)
        out = work / (Path(pdf).stem + ".out.pdf")
        r = t.run([t.tool("tarvik-dev"), "apply-redactions", pdf, marks_path, "-o", out, "--fonts", k.FONTS])
        failures.check(r.returncode == 0, f"{label}: refused {r.stdout[:400]!r}")
        if r.returncode != 0:
            continue
        k.check_copy(work, pdf, out, page, marks, marks_path, failures, label)
        if word:
            q = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"])
            failures.check(word.encode() not in q.stdout, f"{label}: {word} is still in the file")
            failures.check(word.encode() in t.run(["qpdf", "--qdf", "--object-streams=disable", pdf, "-"]).stdout,
                           f"{label}: {word} was not in the original")
        print(f"{label}: rewritten")
    if not t.CORPUS.is_dir():
        failures.end("the made files held")
        t.skip(f"the shared corpus is absent ({t.CORPUS}); the made files held")
    failures.end(f"{len(all_kinds)} kinds rewritten")


if __name__ == "__main__":
    main()
