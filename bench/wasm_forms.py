#!/usr/bin/env python3
"""The page engine (WebAssembly under Node) against the native engine on fillForm and
readForm, on bench/forms.py's generated 200-page form (5,000 text fields and 1,000
checkboxes, every one filled), as time ratios from one run (wasm / native: 2.0 means the
page build takes twice as long). Each build runs each job ROUNDS times in one process: the
best time counts (a warm engine) and the first run's time is shown beside it (a fresh
page worker's first job, which also pays for compiling the module). The native side gets
the Liberation programs in its options, the page engine in its asset store, as the worker
preloads them.

    bench/wasm_forms.py [ROUNDS]

ROUNDS defaults to 10. Builds the native engine (build/release) and bench/job_time.cpp
into build/bench/; the page engine comes from the emscripten build
(build/wasm-check/page-engine) and pako from web/node_modules.
"""
import json
import os
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import forms  # noqa: E402
import wasm_compress  # noqa: E402

ROOT = wasm_compress.ROOT


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    if not (wasm_compress.ENGINE / "tarvik-engine.wasm").is_file() or not wasm_compress.PAKO.is_dir():
        sys.exit("build the page engine (scripts/test) and install web/ (npm ci) first")
    if not forms.FONTS.is_dir():
        sys.exit(f"fonts-liberation2 is not installed ({forms.FONTS})")
    exe = wasm_compress.build()
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(wasm_compress.ENGINE), TARVIK_PAKO=str(wasm_compress.PAKO))
    work = Path(tempfile.mkdtemp(prefix="tarvik-bench-wasm-forms-"))
    form = work / "form.pdf"
    form.write_bytes(forms.big_form())
    values = forms.values()
    assets = {f"fonts/standard/{f.name}": {"$bytes": list(f.read_bytes())} for f in sorted(forms.FONTS.glob("Liberation*.ttf"))}
    (work / "native.json").write_text(json.dumps({"values": values, "assets": assets}))
    (work / "wasm.json").write_text(json.dumps({"values": values}))
    print(f"form: {forms.PAGES} pages, {len(values)} fields, {form.stat().st_size:,} bytes; best of {rounds}")
    print(f"{'job':10} {'native ms':>10} {'wasm ms':>10} {'ratio':>6} {'native 1st':>10} {'wasm 1st':>10} {'ratio':>6}")
    for job, native_options, wasm_options in [("fillForm", f"@{work / 'native.json'}", f"@{work / 'wasm.json'}"),
                                              ("readForm", "{}", "{}")]:
        native, outcome, native_first = wasm_compress.timed([exe, job, form, native_options, rounds])
        wasm, wasm_outcome, wasm_first = wasm_compress.timed(
            ["node", ROOT / "tests" / "wasm" / "wasm_tool.mjs", "time", job, form, wasm_options, rounds,
             "--fonts", forms.FONTS], env)
        if outcome != "ok" or wasm_outcome != "ok":
            print(f"{job}: native {outcome}, page engine {wasm_outcome}")
            continue
        print(f"{job:10} {native:10.1f} {wasm:10.1f} {wasm / native:6.2f} {native_first:10.1f} {wasm_first:10.1f} "
              f"{wasm_first / native_first:6.2f}")


if __name__ == "__main__":
    main()
