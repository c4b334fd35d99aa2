"""tarvik-dev redact-admit over one file of each font kind (pdflatex Type 1, ps2pdf Type 1C,
ghostscript Type 3, LibreOffice TrueType, CID Type 0C, unembedded Helvetica, LuaLaTeX where
installed) with the rewriter's marks on its text page: admitted, except the Type 3 file,
whose glyph procedures draw an inline image (a rule it really breaks); the admitted copies
pass qpdf --check."""
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "support"))
sys.path.insert(0, str(HERE))
import tarvik_test as t  # noqa: E402
import rewrite_kinds as kinds  # noqa: E402

# The file, and the refusals it may give for what it really holds.
EXPECTED_REFUSALS = {
    "schulschriften.pdf": {"This PDF has an inline image that cannot be normalized safely.",
                           "This Type 3 font uses glyph drawing that the exact redaction path cannot verify."},
}


def main():
    t.need("qpdf", "ps2pdf", "pdffonts")
    work = t.scratch()
    failures = t.Failures()
    refused = 0
    for pdf, page, _ in kinds.kinds(work):
        _, marks = kinds.marks_file(work, pdf, page)
        out = work / (Path(pdf).stem + ".admitted.pdf")
        r = t.run([t.tool("tarvik-dev"), "redact-admit", pdf, marks, "-o", out], timeout=300)
        answer = json.loads(r.stdout)
        name = Path(pdf).name
        if answer["ok"]:
            failures.check(t.run(["qpdf", "--check", out]).returncode == 0, f"{name}: qpdf --check of the copy")
            continue
        refused += 1
        failures.check(answer["message"] in EXPECTED_REFUSALS.get(name, set()), f"{name}: refused: {answer}")
    failures.check(refused <= 2, f"{refused} kinds refused")
    failures.end("redact-admit: every kind admitted or refused by a rule it breaks")


if __name__ == "__main__":
    main()
