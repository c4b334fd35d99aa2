"""wasm_tool.mjs redact and inspect-security against tarvik-dev: the same answers, progress
and bytes on every font kind (both paths, and the worker's policy) and on the refusals, when
the page engine is built (redactionMs aside: each build measures its own)."""
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "support"))
sys.path.insert(0, str(HERE.parents[0] / "wasm"))
sys.path.insert(0, str(HERE))
import rewrite_kinds as k  # noqa: E402
import tarvik_test as t  # noqa: E402
import test_wasm_parity as parity  # noqa: E402

WASM_TOOL = HERE.parents[0] / "wasm" / "wasm_tool.mjs"


def answer(r):
    value = json.loads(r.stdout) if r.stdout.strip() else {"stderr": r.stderr.decode()[-300:]}
    value.pop("redactionMs", None)
    return r.returncode, value, r.stderr.decode().splitlines()


def main():
    env = parity.environment()
    t.need("pdftotext", "pdfinfo", "ps2pdf", "pdffonts")
    work = t.scratch()
    failures = t.Failures()
    runs = []
    for pdf, page, _ in k.kinds(work):
        _, marks = k.marks_file(work, pdf, page)
        runs += [(pdf, marks, ["--fallback", "none"]), (pdf, marks, ["--fallback", "rasterise"]),
                 (pdf, marks, ["--worker"])]
    bad = work / "bad.json"
    bad.write_text(json.dumps([{"page": 1, "rect": [-1, 0, 10, 10]}]))
    runs.append((runs[0][0], bad, []))
    # The rasterise path's image check: a refusal, a copy it lets through, emptied Annots.
    import test_redact_raster as raster
    over_image = work / "over-image.json"
    over_image.write_text(json.dumps([{"page": 1, "rect": [100, 640, 160, 700]}]))
    word = work / "word.json"
    word.write_text(json.dumps([{"page": 1, "rect": [71, 696, 128, 712]}]))
    runs += [(raster.image_file(work / "same.pdf", "same"), over_image, ["--fallback", "rasterise"]),
             (raster.image_file(work / "alone.pdf", "none"), over_image, ["--fallback", "rasterise"]),
             (raster.notes_file(work / "notes.pdf"), word, ["--fallback", "rasterise"])]
    for pdf, marks, extra in runs:
        label = f"{Path(pdf).name} {' '.join(extra)}"
        n, w = work / "native.pdf", work / "wasm.pdf"
        n.unlink(missing_ok=True)
        w.unlink(missing_ok=True)
        common = [pdf, marks, "--fonts", k.FONTS, "--date", "2026-12-29", *extra]
        a = answer(t.run([t.tool("tarvik-dev"), "redact", *common, "-o", n], timeout=600))
        b = answer(t.run(["node", WASM_TOOL, "redact", *common, "-o", w], env=env, timeout=600))
        failures.check(a == b, f"{label}: the answers differ:\n{a}\n{b}")
        if a[0] == 0 and b[0] == 0:
            failures.check(n.read_bytes() == w.read_bytes(), f"{label}: the bytes differ")
    for pdf, _, _ in runs[:: 3 * 2]:
        a = t.run([t.tool("tarvik-dev"), "inspect-security", pdf])
        b = t.run(["node", WASM_TOOL, "inspect-security", pdf], env=env)
        failures.check(a.returncode == b.returncode and json.loads(a.stdout) == json.loads(b.stdout),
                       f"{Path(pdf).name}: inspect-security differs")
    # The wrapper's abort between pages, and its refusals.
    five = work / "five.pdf"
    import test_redact_pdf
    test_redact_pdf.pages_file(five, [f"Page {n} holds Quux{n} and more words" for n in range(1, 6)])
    marks = work / "five.json"
    marks.write_text(json.dumps([{"page": 5, "rect": [150, 696, 200, 712]}, {"page": 2, "rect": [150, 696, 200, 712]}]))
    r = t.run(["node", HERE.parents[0] / "wasm" / "redact_abort.mjs", five, marks, k.FONTS], env=env, timeout=300)
    got = json.loads(r.stdout) if r.returncode == 0 else {"stderr": r.stderr.decode()[-300:]}
    failures.check(got == {
        "none": {"message": "stop here", "seen": [5]}, "rasterise": {"message": "stop here", "seen": [5]},
        "refusal": {"name": "PdfSecurityError", "code": "INVALID_REGION",
                    "message": "Mark between 1 and 1000 areas to redact."},
        "inspect": {"name": "PdfSecurityError", "code": "INVALID_REQUEST", "message": "Choose a supported PDF operation."},
    }, f"the page engine's abort and refusals: {got}")
    failures.end("redact: the page engine answers alike")


if __name__ == "__main__":
    main()
