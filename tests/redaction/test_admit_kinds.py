"""tarvik-dev redact-admit over one file of each font kind (pdflatex Type 1, ps2pdf Type 1C,
ghostscript Type 3, LibreOffice TrueType, CID Type 0C, unembedded Helvetica, LuaLaTeX where
installed) with the rewriter's marks on its text page: admitted, except the Type 3 file,
whose glyph procedures draw an inline image (a rule it really breaks); the admitted copies
pass qpdf --check, and the page engine, when built, answers and writes alike."""
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "support"))
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[0] / "wasm"))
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
    runs = []
    for pdf, page, _ in kinds.kinds(work):
        _, marks = kinds.marks_file(work, pdf, page)
        runs.append((pdf, marks))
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

    import test_wasm_parity as parity
    if (Path(parity.ENGINE) / "tarvik-engine.mjs").exists() and (Path(parity.PAKO) / "package.json").exists():
        env = parity.environment()
        for pdf, marks in runs:
            n, w = work / "native.pdf", work / "wasm.pdf"
            a = t.run([t.tool("tarvik-dev"), "redact-admit", pdf, marks, "-o", n], timeout=300)
            b = t.run(["node", HERE.parents[0] / "wasm" / "wasm_tool.mjs", "redact-admit", pdf, marks, "-o", w], env=env,
                      timeout=300)
            same = a.returncode == b.returncode and a.stdout == b.stdout and \
                (a.returncode != 0 or n.read_bytes() == w.read_bytes())
            failures.check(same, f"{Path(pdf).name}: the page engine answers alike")
    else:
        print("NOTE: the page engine is not built; the twin is not compared")
    failures.end("redact-admit: every kind admitted or refused by a rule it breaks")


if __name__ == "__main__":
    main()
