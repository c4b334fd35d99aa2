#!/usr/bin/env python3
"""Redaction clean-up speed: `tarvik-dev redact-clean --final` (the exact opening, every
clean-up pass, the final metadata removal, the write with garbage collection and
compression) on the largest corpus files and two Debian books (fetched as load_speed.py
does), against `qpdf --object-streams=disable IN OUT` and `mutool clean -gggz IN OUT`, all in
one run. Goals: native at most 2x the faster peer, the page engine within 2x of native.

Against the peers all sides are whole processes (best of R). Native against the page engine
is one call against one call: the best of R calls in one process (`--rounds`), the engine's
in one Node module; Node's start and the module's instantiation are left out.

    bench/redact_clean_speed.py [--rounds R] [PDF ...]
Builds tarvik-dev in build/release; the page engine is build/wasm-check's.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import load_speed  # noqa: E402

ROOT = load_speed.ROOT


def best(cmd, rounds, env=None):
    times, ok, out = [], True, ""
    for _ in range(rounds):
        start = time.perf_counter()
        r = subprocess.run([str(c) for c in cmd], capture_output=True, text=True, env=env)
        times.append(time.perf_counter() - start)
        ok = ok and r.returncode == 0
        out = r.stdout
    return min(times), ok, out


def best_call_ms(cmd, rounds, env=None):
    r = subprocess.run([str(c) for c in cmd] + ["--rounds", str(rounds)], capture_output=True, text=True, env=env)
    m = re.search(r'\{"bestMs":([\d.]+)\}', r.stderr)
    return float(m.group(1)) if r.returncode == 0 and m else None


def cell(v):
    return f"{v:.2f}" if v is not None else "-"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    load_speed.build_release("tarvik-dev")
    dev = ROOT / "build" / "release" / "tools" / "tarvik-dev"
    files = [Path(f) for f in a.files]
    if not files:
        corpus = ROOT.parent / "shared" / "corpus"
        files = sorted((p for p in corpus.rglob("*.pdf") if p.is_file()), key=lambda p: -p.stat().st_size)[:4]
        files += load_speed.fetch_books()[:2]
    engine_ok = (load_speed.PAGE_ENGINE / "tarvik-engine.wasm").is_file() and load_speed.PAKO.is_dir()
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(load_speed.PAGE_ENGINE), TARVIK_PAKO=str(load_speed.PAKO))
    print(f"{'file':44} {'MB':>6} {'qpdf s':>7} {'mutool s':>8} {'ours s':>7} {'x peer':>6} {'nat ms':>8} {'eng ms':>8} "
          f"{'x nat':>6} result")
    for pdf in files:
        with tempfile.TemporaryDirectory() as tmp:
            work = Path(tmp)
            qpdf, _, _ = best(["qpdf", "--object-streams=disable", pdf, work / "q.pdf"], a.rounds)
            mutool, _, _ = best(["mutool", "clean", "-gggz", pdf, work / "m.pdf"], a.rounds)
            ours, ok, out = best([dev, "redact-clean", pdf, "-o", work / "o.pdf", "--final"], a.rounds)
            result = "ok" if ok else json.loads(out).get("message", "failed")[:50]
            call = engine = None
            if ok:
                call = best_call_ms([dev, "redact-clean", pdf, "-o", work / "o.pdf", "--final"], a.rounds)
            if engine_ok and ok:
                engine = best_call_ms(["node", load_speed.WASM_TOOL, "redact-clean", pdf, "-o", work / "w.pdf",
                                       "--final"], a.rounds, env)
            peer = min(qpdf, mutool)
            print(f"{pdf.name[:44]:44} {pdf.stat().st_size / 1e6:6.1f} {qpdf:7.2f} {mutool:8.2f} {ours:7.2f} "
                  f"{cell(ours / peer):>6} {cell(call):>8} {cell(engine):>8} "
                  f"{cell(engine / call if engine and call else None):>6} {result}")


if __name__ == "__main__":
    main()
