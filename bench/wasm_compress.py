#!/usr/bin/env python3
"""The page engine (WebAssembly under Node) against the native engine on the compress job,
on the largest PDFs of the shared corpus and the big Debian books, as time ratios
(wasm / native: 2.0 means the page build takes twice as long).

    bench/wasm_compress.py [--fetch-books] [COUNT] [ROUNDS]

COUNT corpus files (default 8), each run ROUNDS times (default 5) in one process per
build; the best time of each counts (a warm engine), and the first run's time is shown
beside it (a fresh page worker's first job, which also pays for compiling the module and
warming pako up). Both times include copying the document in and out of the engine. The books are the ones bench/load_speed.py fetches into build/bench/pdfs
(--fetch-books fetches them here the same way); a book the job refuses is listed with its
refusal. Builds the native engine (build/release) and bench/job_time.cpp into build/bench/;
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
    """(best ms, outcome, first ms)"""
    out = subprocess.run([str(c) for c in cmd], capture_output=True, text=True, env=env, check=True).stdout.split()
    return float(out[0]), out[1], float(out[2])


def books(fetch):
    """The big Debian books, as bench/load_speed.py keeps them."""
    sys.path.insert(0, str(ROOT / "bench"))
    import load_speed  # noqa: E402
    if fetch:
        return load_speed.fetch_books()
    found = []
    for name in load_speed.BOOKS.values():
        found += sorted(load_speed.OUT.rglob(name))[:1] if load_speed.OUT.is_dir() else []
    return found


def geometric_mean(ratios):
    return math.exp(sum(map(math.log, ratios)) / len(ratios))


def main():
    args = sys.argv[1:]
    fetch = "--fetch-books" in args
    args = [a for a in args if a != "--fetch-books"]
    count = int(args[0]) if len(args) > 0 else 8
    rounds = int(args[1]) if len(args) > 1 else 5
    if not (ENGINE / "tarvik-engine.wasm").is_file() or not PAKO.is_dir():
        sys.exit("build the page engine (scripts/test) and install web/ (npm ci) first")
    big = books(fetch)
    if not CORPUS.is_dir() and not big:
        sys.exit(f"neither the shared corpus ({CORPUS}) nor the Debian books (--fetch-books) are there")
    exe = build()
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))
    pdfs = sorted((p for p in CORPUS.rglob("*") if p.suffix.lower() == ".pdf"), key=lambda p: p.stat().st_size)

    def measure(pdf, quiet):
        """The ratio, or None when either build refuses the file (that says nothing about speed)."""
        native, outcome, native_first = timed([exe, "compress", pdf, rounds])
        if outcome != "ok":
            if not quiet:
                print(f"{pdf.name[:48]:48} {pdf.stat().st_size / 1e6:6.1f}  refused by the job: {outcome}")
            return None
        wasm, wasm_outcome, wasm_first = timed(
            ["node", ROOT / "tests" / "wasm" / "wasm_tool.mjs", "time", "compress", pdf, rounds], env)
        if wasm_outcome != "ok":
            print(f"{pdf.name}: native compresses it, the page engine answers {wasm_outcome}")
            return None
        print(f"{pdf.name[:48]:48} {pdf.stat().st_size / 1e6:6.1f} {native:10.1f} {wasm:10.1f} {wasm / native:6.2f}"
              f" {native_first:10.1f} {wasm_first:10.1f} {wasm_first / native_first:6.2f}")
        return wasm / native, wasm_first / native_first

    print(f"{'':55} {'best of ' + str(rounds):^28} {'first run':^28}")
    print(f"{'file':48} {'MB':>6} {'native ms':>10} {'wasm ms':>10} {'ratio':>6} {'native ms':>10} {'wasm ms':>10} {'ratio':>6}")
    ratios = []
    for pdf in reversed(pdfs):
        if len(ratios) == count:
            break
        ratio = measure(pdf, quiet=True)
        if ratio is not None:
            ratios.append(ratio)
    def summary(what, pairs):
        print(f"geometric mean of the ratios over {len(pairs)} {what}: {geometric_mean([p[0] for p in pairs]):.2f} "
              f"(best of {rounds}), {geometric_mean([p[1] for p in pairs]):.2f} (first run)")

    if ratios:
        summary("corpus files", ratios)
    elif CORPUS.is_dir():
        print("no corpus file was compressed by both builds")
    book_ratios = [r for r in (measure(pdf, quiet=False) for pdf in big) if r is not None]
    if book_ratios:
        summary("books", book_ratios)


if __name__ == "__main__":
    main()
