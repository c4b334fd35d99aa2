"""Print copies: the page engine (WebAssembly under Node, through the page's own
print-copy operations) against the native engine, byte for byte: the report line and the
copy's bytes of `wasm_tool.mjs printcopy` and `tarvik-dev printcopy` on our own fixture and
a table of corpus files and layouts, failures included. On the fixture every layout must
build and every failing request must be refused, with or without the corpus.

Needs the module from the emscripten build (build/wasm-check/page-engine, or
TARVIK_PAGE_ENGINE) and pako from web/node_modules; skips when either is absent."""
import concurrent.futures
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import wasm_batch  # noqa: E402
from pdf_fixtures import minimal_pdf  # noqa: E402
from tarvik_test import CORPUS, SOURCE, Failures, all_corpus_pdfs, corpus_sample, need, run, scratch, skip, tool  # noqa: E402

HERE = Path(__file__).resolve().parent
ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = SOURCE / "web" / "node_modules" / "pako"
FONTS = "/usr/share/fonts/truetype/liberation2"
JOBS = len(os.sched_getaffinity(0)) or 1
EVERY = 6  # every sixth corpus file
# and these, for their annotations and form fields
MARKED = ["qpdf/qpdf__qtest__qpdf__annotations-no-acroform.pdf", "qpdf/qpdf__qtest__qpdf__sample-form.pdf",
          "qpdf/qpdf__qtest__qpdf__need-appearances.pdf", "qpdf/qpdf__qtest__qpdf__form-fields-and-annotations.pdf"]

LAYOUTS = [
    {"nup": 1},
    {"nup": 4, "order": "down", "border": True, "paper": "Letter", "markups": "form-fields-only"},
    {"mode": "range", "range": "3-1, 2", "nup": 2, "sizing": {"mode": "custom", "scale": 50}, "reverse": True},
    {"pages": [1, 1], "nup": 16, "paperSize": [300, 400], "orientation": "landscape", "markups": "document-only"},
]
# The fixture has three pages, so that every layout above builds on it (the range one needs
# a page 3); each of these is refused on it, the first for naming a page 4.
FAILING = [
    {"mode": "range", "range": "2-4"},
    {"mode": "range", "range": "1-2-3"},
    {"mode": "current", "parity": "even", "currentPage": 1},
    {"pages": [1], "sizing": {"mode": "custom", "scale": 0}},
    {"pages": []},
]


def environment():
    if not (ENGINE / "tarvik-engine.mjs").is_file() or not (ENGINE / "tarvik-engine.wasm").is_file():
        skip(f"the page engine is not built ({ENGINE}); scripts/test builds it")
    try:
        version = json.loads((PAKO / "package.json").read_text())["version"]
    except (OSError, ValueError, KeyError):
        skip(f"pako is not installed under {PAKO} (npm ci in web/)")
    if not version.startswith("2."):
        skip(f"web/ has pako {version}, not 2.x")
    need("node")
    return dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))


def compare(native, wasm, native_out, wasm_out, label):
    problems = []
    if (native.returncode, native.stdout) != (wasm.returncode, wasm.stdout):
        problems.append(f"{label}: native {native.returncode} {native.stdout[:300]!r} "
                        f"page {wasm.returncode} {wasm.stdout[:300]!r} {wasm.stderr[-300:]!r}")
    elif native.returncode == 0 and native_out.read_bytes() != wasm_out.read_bytes():
        problems.append(f"{label}: the copies differ")
    for f in (native_out, wasm_out):
        if f.exists():
            f.unlink()
    return problems


def main():
    env = environment()
    work = scratch()
    fails = Failures()
    fixture = work / "fixture.pdf"
    fixture.write_bytes(minimal_pdf(3))
    # (file, options, label, exit code expected: 0 built, 1 refused, None either)
    cases = [(str(fixture), o, f"fixture-{i}", 0) for i, o in enumerate(LAYOUTS)]
    cases += [(str(fixture), o, f"fixture-failing-{i}", 1) for i, o in enumerate(FAILING)]
    if CORPUS.is_dir():
        pdfs = corpus_sample(all_corpus_pdfs()[::EVERY])
        pdfs += [CORPUS / m for m in MARKED if (CORPUS / m).is_file()]
        cases += [(str(p), o, f"{p.stem[:40]}-{i}", None) for p in pdfs for i, o in enumerate(LAYOUTS)]
    else:
        print(f"the shared corpus is absent ({CORPUS}): fixtures only")
    fonts = ["--fonts", FONTS] if os.path.isdir(FONTS) else []
    outs = [(work / f"{k}-native.pdf", work / f"{k}-wasm.pdf") for k in range(len(cases))]
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        natives = list(pool.map(
            lambda k: run([tool("tarvik-dev"), "printcopy", cases[k][0], json.dumps(cases[k][1]), "-o", outs[k][0],
                           *fonts], timeout=600), range(len(cases))))
    wasms = wasm_batch.run_calls(env, [["printcopy", src, json.dumps(options), "-o", outs[k][1], *fonts]
                                       for k, (src, options, _, _) in enumerate(cases)])
    built = 0
    for k, (native, wasm) in enumerate(zip(natives, wasms)):
        _, options, label, expected = cases[k]
        built += native.returncode == 0
        for p in compare(native, wasm, *outs[k], label):
            fails.add(p)
        if expected is not None and native.returncode != expected:
            fails.add(f"{label}: exit {native.returncode}, expected {expected} for {json.dumps(options)}")
    print(f"{len(cases)} requests, {built} copies built")
    fails.finish(len(cases))


main()
