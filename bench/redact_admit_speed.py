#!/usr/bin/env python3
"""Redaction admission speed: `tarvik-dev redact-admit` with one mark over the middle of page 1
(the exact opening, every clean-up pass, the admission check, no write) on the largest
corpus files and two Debian books (fetched as load_speed.py does), against `qpdf --check` of
the same file in one run (both walk every object and page content). Goals: native at most 2x
qpdf's time, the page engine within 2x of native.

Against qpdf both sides are whole processes (best of R). Native against the page engine is
one call against one call: the best of R calls in one process (`--rounds`), the engine's in
one Node module; Node's start and the module's instantiation are left out.

    bench/redact_admit_speed.py [--rounds R] [PDF ...]
Builds tarvik-dev in build/release; the page engine is build/wasm-check's.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench_support  # noqa: E402
import load_speed  # noqa: E402
from redact_clean_speed import best, cell  # noqa: E402

ROOT = load_speed.ROOT


def best_call_ms(cmd, rounds, env=None):
    """The best of R calls in one process; a refusal (exit 1) is timed as well."""
    r = subprocess.run([str(c) for c in cmd] + ["--rounds", str(rounds)], capture_output=True, text=True, env=env)
    m = re.search(r'\{"bestMs":([\d.]+)\}', r.stderr)
    return float(m.group(1)) if r.returncode in (0, 1) and m else None


def middle_mark(pdf, work):
    """MARKS.json with one mark over the middle third of page 1 (its MediaBox as qpdf reads it)."""
    r = bench_support.timed(["qpdf", "--json", "--json-key=pages", "--json-key=objects", pdf])[1]
    box = [0, 0, 612, 792]
    try:
        info = json.loads(r.stdout)
        first = info["pages"][0]["object"]
        objects = info["objects"]
        page = objects.get(first, {})
        value = page.get("value", page)
        if isinstance(value.get("/MediaBox"), list):
            box = [float(v) for v in value["/MediaBox"]]
    except (ValueError, KeyError, IndexError, TypeError):
        pass
    w, h = box[2] - box[0], box[3] - box[1]
    rect = [box[0] + w / 3, box[1] + h / 3, box[0] + 2 * w / 3, box[1] + 2 * h / 3]
    path = work / "marks.json"
    path.write_text(json.dumps([{"page": 1, "rect": rect}]))
    return path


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
    print(f"{'file':44} {'MB':>6} {'qpdf s':>7} {'ours s':>7} {'x qpdf':>6} {'nat ms':>8} {'eng ms':>8} {'x nat':>6} "
          "answer")
    for pdf in files:
        with tempfile.TemporaryDirectory() as tmp:
            work = Path(tmp)
            marks = middle_mark(pdf, work)
            qpdf, _, _ = best(["qpdf", "--check", pdf], a.rounds)
            ours, ok, out = best([dev, "redact-admit", pdf, marks], a.rounds)
            # A refusal is an answer too (the check ran as far as its first refusal).
            try:
                answer = "admitted" if json.loads(out)["ok"] else json.loads(out)["message"][:50]
            except (ValueError, KeyError):
                answer = "failed"
            call = best_call_ms([dev, "redact-admit", pdf, marks], a.rounds)
            engine = None
            if engine_ok:
                engine = best_call_ms(["node", load_speed.WASM_TOOL, "redact-admit", pdf, marks], a.rounds, env)
            print(f"{pdf.name[:44]:44} {pdf.stat().st_size / 1e6:6.1f} {qpdf:7.2f} {ours:7.2f} {cell(ours / qpdf):>6} "
                  f"{cell(call):>8} {cell(engine):>8} {cell(engine / call if engine and call else None):>6} {answer}")


if __name__ == "__main__":
    main()
