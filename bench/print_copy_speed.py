#!/usr/bin/env python3
"""Print copies of the largest corpus files, one and sixteen pages to an A4 sheet:
`tarvik-dev printcopy` (native) and the page engine under Node (`wasm_tool.mjs printcopy`)
against `pdfjam --nup 4x4` (Debian's texlive-extra-utils, with texlive-latex-recommended for
its pdfpages, installed when missing), wall time from one run each and the ratios (below 1
means faster). The page engine's time leaves out what Node needs to start and compile the
module (a run on a one-page file, timed first).

    bench/print_copy_speed.py [--build DIR] [--count N] [PDF ...]

Uses the release tree in build/release (tarvik-dev built when missing) and the page engine
of build/wasm-check with pako from web/node_modules.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from bench_support import ensure_release, pages, timed  # noqa: E402
CORPUS = ROOT.parent / "shared" / "corpus"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build" / "release"))
    ap.add_argument("--count", type=int, default=6)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = Path(a.build)
    dev = build / "tools" / "tarvik-dev"
    ensure_release(build, "tarvik-dev", dev)
    if shutil.which("pdfjam") is None or subprocess.run(["kpsewhich", "pdfpages.sty"], capture_output=True).returncode:
        print("installing texlive-extra-utils and texlive-latex-recommended for pdfjam")
        subprocess.run(["apt-get", "install", "-y", "--no-install-recommends", "texlive-extra-utils",
                        "texlive-latex-recommended"],
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"), capture_output=True)
    have_pdfjam = shutil.which("pdfjam") is not None
    engine = Path(os.environ.get("TARVIK_PAGE_ENGINE", ROOT / "build" / "wasm-check" / "page-engine"))
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(engine), TARVIK_PAKO=str(ROOT / "web" / "node_modules" / "pako"))
    have_wasm = (engine / "tarvik-engine.wasm").is_file()
    files = [Path(f) for f in a.files]
    if not files:
        candidates = []
        for p in CORPUS.rglob("*.pdf"):
            enc = subprocess.run(["qpdf", "--show-encryption", str(p)], capture_output=True).stdout
            n = pages(p)
            if b"not encrypted" in enc and n > 0:
                candidates.append((n, p.stat().st_size, p))
        files = [p for _, _, p in sorted(candidates, reverse=True)[: a.count]]
    print(f"{'file':44} {'pages':>5} {'nup':>3} {'native s':>8} {'page s':>8} {'pdfjam s':>8} "
          f"{'n/pdfjam':>8} {'page/n':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "copy.pdf"
        start = 0.0
        if have_wasm:
            one = Path(tmp) / "one.pdf"
            subprocess.run([dev, "printcopy", files[0], json.dumps({"pages": [1]}), "-o", one], capture_output=True)
            start, _ = timed(["node", ROOT / "tests" / "wasm" / "wasm_tool.mjs", "printcopy", one,
                              json.dumps({"pages": [1]}), "-o", out], env=env)
            print(f"Node start and module compile: {start:.3f} s (left out of the page engine's times)")
        for f in files:
            n = pages(f)
            for nup in (1, 16):
                options = json.dumps({"nup": nup, "paper": "A4"})
                native, r = timed([dev, "printcopy", f, options, "-o", out])
                if r.returncode != 0:
                    print(f"{f.name[:44]:44} {n:5} {nup:3} refused: {r.stdout[:60]!r}")
                    continue
                page = float("nan")
                if have_wasm:
                    page, w = timed(["node", ROOT / "tests" / "wasm" / "wasm_tool.mjs", "printcopy", f, options,
                                     "-o", out], env=env)
                    page = page - start if w.returncode == 0 else float("nan")
                jam = float("nan")
                if have_pdfjam:
                    grid = "1x1" if nup == 1 else "4x4"
                    jam, j = timed(["pdfjam", "--quiet", "--nup", grid, "--a4paper", f, "-o", out])
                    if j.returncode != 0:
                        jam = float("nan")
                print(f"{f.name[:44]:44} {n:5} {nup:3} {native:8.3f} {page:8.3f} {jam:8.3f} "
                      f"{native / jam:8.2f} {page / native:6.2f}")


if __name__ == "__main__":
    sys.exit(main())
