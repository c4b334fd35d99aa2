#!/usr/bin/env python3
"""PDF/UA audit and preparation of the largest untagged and tagged corpus text files:
`tarvik-dev pdfua inspect|prepare` (native) and the page engine under Node
(`wasm_tool.mjs pdfua`) against `pdfinfo -struct-text` plus `pdftotext` of the same file,
wall time from one run each and the ratios (below 1 means faster). Goals: the native audit at
least as fast as the two poppler tools together, the page engine within 2x of native. The
page engine's times leave out what Node needs to start and compile the module (a run on a
file refused at once, timed first).

    bench/pdfua_speed.py [--build DIR] [--count N] [PDF ...]

Uses the release tree in build/release (tarvik-dev built when missing) and the page engine
of build/wasm-check with pako from web/node_modules.
"""
import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from bench_support import ensure_release, pages, timed  # noqa: E402
CORPUS = ROOT.parent / "shared" / "corpus"


def has_text(path):
    r = subprocess.run(["pdftotext", "-l", "3", str(path), "-"], capture_output=True, timeout=120)
    return r.returncode == 0 and len(r.stdout.strip()) > 200


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build" / "release"))
    ap.add_argument("--count", type=int, default=6)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = Path(a.build)
    dev = build / "tools" / "tarvik-dev"
    ensure_release(build, "tarvik-dev", dev)
    engine = Path(os.environ.get("TARVIK_PAGE_ENGINE", ROOT / "build" / "wasm-check" / "page-engine"))
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(engine), TARVIK_PAKO=str(ROOT / "web" / "node_modules" / "pako"))
    have_wasm = (engine / "tarvik-engine.wasm").is_file()
    tool = ["node", str(ROOT / "tests" / "wasm" / "wasm_tool.mjs")]
    files = [Path(f) for f in a.files]
    if not files:
        candidates = []
        for p in CORPUS.rglob("*.pdf"):
            enc = subprocess.run(["qpdf", "--show-encryption", str(p)], capture_output=True).stdout
            if b"not encrypted" in enc and pages(p) > 0:
                candidates.append((p.stat().st_size, p))
        candidates.sort(reverse=True)
        for _, p in candidates:
            if len(files) >= a.count:
                break
            if has_text(p) and subprocess.run([dev, "pdfua", "inspect", p], capture_output=True).returncode == 0:
                files.append(p)
    print(f"{'file':40} {'pages':>5} {'op':>7} {'native s':>8} {'page s':>8} {'poppler s':>9} {'n/poppler':>9} {'page/n':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "copy.pdf"
        start = 0.0
        if have_wasm:
            tiny = Path(tmp) / "tiny.pdf"
            tiny.write_bytes(b"%PDF-1.")  # refused at once: the run is the start alone
            start, _ = timed([*tool, "pdfua", "inspect", tiny], env=env)
            print(f"Node start and module compile: {start:.3f} s (left out of the page engine's times)")
        for f in files:
            n = pages(f)
            struct, _ = timed(["pdfinfo", "-struct-text", f])
            text, _ = timed(["pdftotext", f, "/dev/null"])
            poppler = struct + text
            for op in ("inspect", "prepare"):
                extra = ["-o", out] if op == "prepare" else []
                native, r = timed([dev, "pdfua", op, f, *extra])
                if r.returncode != 0:
                    print(f"{f.name[:40]:40} {n:5} {op:>7} refused: {r.stdout[:60]!r}")
                    continue
                page = float("nan")
                if have_wasm:
                    page, w = timed([*tool, "pdfua", op, f, *extra], env=env)
                    page = page - start if w.returncode == 0 else float("nan")
                print(f"{f.name[:40]:40} {n:5} {op:>7} {native:8.3f} {page:8.3f} {poppler:9.3f} "
                      f"{native / poppler:9.2f} {page / native:6.2f}")


if __name__ == "__main__":
    sys.exit(main())
