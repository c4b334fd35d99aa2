#!/usr/bin/env python3
"""The page engine (WebAssembly under Node) against the native engine on the compress job,
on the largest PDFs of the shared corpus, as time ratios (wasm / native: 2.0 means the
page build takes twice as long).

    bench/wasm_compress.py [COUNT] [ROUNDS]

COUNT files (default 8), each run ROUNDS times (default 3) in one process per build; the
best time of each counts. Both times include copying the document in and out of the
engine. Builds the native engine (build/release) and bench/job_time.cpp into build/bench/;
the page engine comes from the emscripten build (build/wasm-check/page-engine) and pako
from web/node_modules.
"""
import math
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "build" / "bench"
CORPUS = ROOT.parent / "shared" / "corpus"
ENGINE = ROOT / "build" / "wasm-check" / "page-engine"
PAKO = ROOT / "web" / "node_modules" / "pako"


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", ROOT / "build" / "release", "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", ROOT / "build" / "release", "--target", "tarvik_engine"], check=True,
                   stdout=subprocess.DEVNULL)
    OUT.mkdir(parents=True, exist_ok=True)
    exe = OUT / "job_time"
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", ROOT / "engine", "-o", exe, ROOT / "bench" / "job_time.cpp",
                    ROOT / "build" / "release" / "engine" / "libtarvik_engine.a", "-lz"], check=True)
    return exe


def timed(cmd, env=None):
    out = subprocess.run([str(c) for c in cmd], capture_output=True, text=True, env=env, check=True).stdout.split()
    return float(out[0]), out[1]


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    if not CORPUS.is_dir():
        sys.exit(f"the shared corpus is absent ({CORPUS})")
    if not (ENGINE / "tarvik-engine.wasm").is_file() or not PAKO.is_dir():
        sys.exit("build the page engine (scripts/test) and install web/ (npm ci) first")
    exe = build()
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))
    pdfs = sorted((p for p in CORPUS.rglob("*") if p.suffix.lower() == ".pdf"), key=lambda p: p.stat().st_size)
    ratios = []
    print(f"{'file':48} {'MB':>6} {'native ms':>10} {'wasm ms':>10} {'ratio':>6}")
    for pdf in reversed(pdfs):
        if len(ratios) == count:
            break
        native, outcome = timed([exe, "compress", pdf, rounds])
        if outcome != "ok":
            continue  # a file the job refuses says nothing about speed
        wasm, wasm_outcome = timed(["node", ROOT / "tests" / "wasm" / "wasm_tool.mjs", "time", "compress", pdf, rounds], env)
        if wasm_outcome != "ok":
            print(f"{pdf.name}: native compresses it, the page engine answers {wasm_outcome}")
            continue
        ratios.append(wasm / native)
        print(f"{pdf.name[:48]:48} {pdf.stat().st_size / 1e6:6.1f} {native:10.1f} {wasm:10.1f} {wasm / native:6.2f}")
    if ratios:
        print(f"geometric mean of the ratios over {len(ratios)} files: "
              f"{math.exp(sum(map(math.log, ratios)) / len(ratios)):.2f}")
    else:
        print("no corpus file was compressed by both builds")


if __name__ == "__main__":
    main()
