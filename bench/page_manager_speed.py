#!/usr/bin/env python3
"""The page manager's edit (tarvik-dev pages edit) on the largest corpus files: reverse,
and a merge of the file with itself, natively, in the page engine under Node
(tests/wasm/wasm_tool.mjs pages time) and with `qpdf IN --pages ...`; the best of three
runs, as ratios (page engine / native, native / qpdf: below 1 means faster). The page
engine's time is taken inside Node (no start-up or compilation), the native one and qpdf's
as process wall time. Every output is
checked with qpdf --check.

    bench/page_manager_speed.py [--build DIR] [--count N] [PDF ...]

Uses the release tree in build/release (built when missing) and the page engine in
build/wasm-check/page-engine with pako from web/node_modules.
"""
import argparse
import json
import os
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
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(ROOT / "build" / "wasm-check" / "page-engine"),
               TARVIK_PAKO=str(ROOT / "web" / "node_modules" / "pako"))
    wasm_tool = ROOT / "tests" / "wasm" / "wasm_tool.mjs"
    files = [Path(f) for f in a.files]
    if not files:
        candidates = []
        for p in CORPUS.rglob("*.pdf"):
            enc = subprocess.run(["qpdf", "--show-encryption", str(p)], capture_output=True).stdout
            if b"not encrypted" not in enc or not 0 < pages(p) <= 2500:
                continue
            r = subprocess.run([dev, "pages", "inspect", p], capture_output=True)
            answer = json.loads(r.stdout) if r.returncode == 0 else {}
            # Tagged files take the structure tree's own path; their figures are not the page tree's.
            if not {"unsupportedReason", "rotationOnlyReason", "reorderOnlyReason"} & answer.keys():
                candidates.append((p.stat().st_size, p))
        files = [p for _, p in sorted(candidates, reverse=True)[: a.count]]
    print(f"{'file':50} {'op':8} {'pages':>6} {'native s':>9} {'wasm s':>8} {'qpdf s':>8} {'wasm/nat':>9} {'nat/qpdf':>9}")
    with tempfile.TemporaryDirectory() as tmp:
        for f in files:
            n = pages(f)
            for op in ("reverse", "merge"):
                if op == "reverse":
                    plan = [{"sourceId": "original", "page": k} for k in range(n, 0, -1)]
                    extra, qpdf_pages = [], [".", f"{n}-1"]
                else:
                    plan = [{"sourceId": "original", "page": k} for k in range(1, n + 1)]
                    plan += [{"sourceId": "b", "page": k} for k in range(1, n + 1)]
                    extra, qpdf_pages = ["--source", f"b={f}"], [".", f, ]
                out = Path(tmp) / "out.pdf"
                args = ["pages", "edit", f, json.dumps(plan), *extra, "-o", out]
                t_native, r = min(timed([dev, *args]) for _ in range(3))
                ok = r.returncode == 0 and subprocess.run(["qpdf", "--check", out], capture_output=True).returncode == 0
                # The page engine's own time (best of three in one process), without Node's
                # start and the module's compilation.
                rw = subprocess.run(["node", wasm_tool, "pages", "time", "3", f, json.dumps(plan), *extra],
                                    capture_output=True, env=env, text=True)
                t_wasm = float(rw.stdout.split()[0]) / 1000 if rw.returncode == 0 and rw.stdout else float("nan")
                ok = ok and rw.stdout.split()[1:2] == ["ok"]
                t_qpdf, _ = min(timed(["qpdf", f, "--pages", *qpdf_pages, "--", Path(tmp) / "q.pdf"]) for _ in range(3))
                mark = "" if ok else "  (failed)"
                print(f"{f.name[:50]:50} {op:8} {n:6d} {t_native:9.2f} {t_wasm:8.2f} {t_qpdf:8.2f} "
                      f"{t_wasm / t_native:9.2f} {t_native / t_qpdf:9.2f}{mark}")


main()
