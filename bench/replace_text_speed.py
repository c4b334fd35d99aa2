#!/usr/bin/env python3
"""The text editor's inspection and one replacement per page, natively and in the page
engine under Node, against mutool's structured text of the same page (`mutool draw -F
stext`), as ratios of wall time of one run (process start-up included on every side):
inspection / mutool (goal: within 2) and page engine / native (goal: within 2).

The files are the largest text PDFs of the corpus (by the size of their pdftotext output),
their first PAGES pages each; the replacement is the page's first editable line with its
characters reversed (codes the page already has, so no font is added).

    bench/replace_text_speed.py [--files N] [--pages P]
Uses the build in $TARVIK_BUILD (default build/release) and build/wasm-check's page engine.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("TARVIK_BUILD", ROOT / "build" / "release"))
DEV = BUILD / "tools" / "tarvik-dev"
if (DEV / "tarvik-dev").is_file():
    DEV = DEV / "tarvik-dev"
ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", ROOT / "build" / "wasm-check" / "page-engine"))
PAKO = ROOT / "web" / "node_modules" / "pako"
CORPUS = ROOT.parent / "shared" / "corpus"
WASM_TOOL = ROOT / "tests" / "wasm" / "wasm_tool.mjs"
ENV = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))


def timed(args, **kw):
    start = time.perf_counter()
    r = subprocess.run([str(a) for a in args], capture_output=True, timeout=600, **kw)
    return time.perf_counter() - start, r


def text_size(path):
    r = subprocess.run(["pdftotext", "-q", str(path), "-"], capture_output=True, timeout=300)
    return len(r.stdout) if r.returncode == 0 else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=5)
    parser.add_argument("--pages", type=int, default=5)
    args = parser.parse_args()
    for tool in ("mutool", "pdftotext", "node"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    if not CORPUS.is_dir():
        sys.exit(f"the shared corpus is absent ({CORPUS})")
    candidates = sorted(CORPUS.rglob("*.pdf"), key=lambda p: p.stat().st_size, reverse=True)[:40]
    files = sorted(candidates, key=text_size, reverse=True)[: args.files]
    totals = {"inspect": 0.0, "mutool": 0.0, "replace": 0.0, "wasm_inspect": 0.0, "wasm_replace": 0.0}
    out = Path(tempfile.mkdtemp(prefix="tarvik-bench-")) / "out.pdf"
    batch = []  # the page engine's calls again, in one process (start-up paid once)
    print(f"{'file':40} {'page':>4} {'inspect':>8} {'mutool':>8} {'replace':>8} {'wasm-i':>8} {'wasm-r':>8}")
    for path in files:
        for page in range(1, args.pages + 1):
            t_inspect, r = timed([DEV, "text-inspect", path, page])
            if r.returncode != 0:
                break
            lines = json.loads(r.stdout.decode().splitlines()[-1])["lines"]
            t_mutool, _ = timed(["mutool", "draw", "-q", "-F", "stext", "-o", "/dev/null", path, str(page)])
            t_wasm_inspect, _ = timed(["node", WASM_TOOL, "text-inspect", path, page], env=ENV)
            batch.append(["text-inspect", str(path), str(page)])
            line = next((p for p in lines if p["editable"] and len(p["text"].split("\n")[0]) > 3), None)
            t_replace = t_wasm_replace = 0.0
            if line:
                old = line["text"].split("\n")[0]
                new = old[::-1]
                t_replace, _ = timed([DEV, "text-replace", path, page, line["lineIds"][0], old, new, "-o", out])
                t_wasm_replace, _ = timed(["node", WASM_TOOL, "text-replace", path, page, line["lineIds"][0], old, new, "-o", out], env=ENV)
                batch.append(["text-replace", str(path), str(page), line["lineIds"][0], old, new, "-o", str(out)])
            for key, value in zip(totals, (t_inspect, t_mutool, t_replace, t_wasm_inspect, t_wasm_replace)):
                totals[key] += value
            name = str(path.relative_to(CORPUS))[-40:]
            print(f"{name:40} {page:4} {t_inspect:8.3f} {t_mutool:8.3f} {t_replace:8.3f} {t_wasm_inspect:8.3f} {t_wasm_replace:8.3f}")
    listing = out.parent / "batch.txt"
    listing.write_text("".join(json.dumps(b) + "\n" for b in batch))
    t_empty, _ = timed(["node", WASM_TOOL, "run-batch", "/dev/null"], env=ENV)
    t_batch, _ = timed(["node", WASM_TOOL, "run-batch", listing], env=ENV)
    totals["wasm_batch"] = max(0.0, t_batch - t_empty)
    print(json.dumps({k: round(v, 3) for k, v in totals.items()}))
    print(f"page engine in one process (its start-up taken off) / native with its start-ups: "
          f"{totals['wasm_batch'] / max(totals['inspect'] + totals['replace'], 1e-9):.2f}")
    print(f"inspection / mutool stext: {totals['inspect'] / max(totals['mutool'], 1e-9):.2f} (goal: within 2)")
    print(f"page engine / native, inspection: {totals['wasm_inspect'] / max(totals['inspect'], 1e-9):.2f}, "
          f"replacement: {totals['wasm_replace'] / max(totals['replace'], 1e-9):.2f} (goal: within 2)")


if __name__ == "__main__":
    main()
