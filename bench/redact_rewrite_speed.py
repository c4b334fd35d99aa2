#!/usr/bin/env python3
"""Redaction content rewriter speed: `tarvik-dev apply-redactions` with one mark per page
over the first word of each of the first 50 pages of the largest corpus files (paint
analysis, annotation step, rewrite, write with garbage collection and compression),
against `mutool clean -s -gggz` of the same pages in one run (both parse every page's
content and write). Goals: native at most 3x mutool, the page engine within 2x of native.

Against mutool both sides are whole processes. Native against the page engine is one call
against one call: the best of R calls in one process (`--rounds`), the engine's in one Node
module with the standard fonts already put, as a worker that has already run the engine
has it; Node's start, the module's instantiation and the first call's memory growth are
left out, and so are the native process's start and font reading.

    bench/redact_rewrite_speed.py [--rounds R] [--pages N] [PDF ...]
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
import bench_support as bs  # noqa: E402
import load_speed  # noqa: E402

ROOT = bs.ROOT
FONTS = "/usr/share/fonts/truetype/liberation2"
WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">')


def marks_for(pdf, last):
    """One mark per page over its first word (user space), for pages 1..last."""
    r = subprocess.run(["pdfinfo", "-f", "1", "-l", str(last), "-box", pdf], capture_output=True, text=True)
    boxes = {int(m.group(1)): [float(v) for v in m.groups()[1:]] for m in re.finditer(
        r"Page\s+(\d+) CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)", r.stdout)}
    rots = {int(m.group(1)): int(m.group(2)) for m in re.finditer(r"Page\s+(\d+) rot:\s+(\d+)", r.stdout)}
    marks = []
    for page in range(1, last + 1):
        if page not in boxes or rots.get(page, 0) % 360:
            continue
        r = subprocess.run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), pdf, "-"], capture_output=True,
                           text=True, errors="replace")
        m = WORD.search(r.stdout)
        if not m:
            continue
        x0, _, _, y1 = boxes[page]
        a, b, c, d = (float(v) for v in m.groups())
        marks.append({"page": page, "rect": [x0 + a, y1 - d, x0 + c, y1 - b]})
    return marks


def best(cmd, rounds, env=None):
    """Best wall seconds of `rounds` runs and whether they all succeeded."""
    times, ok = [], True
    for _ in range(rounds):
        start = time.perf_counter()
        r = subprocess.run([str(c) for c in cmd], capture_output=True, env=env)
        times.append(time.perf_counter() - start)
        ok = ok and r.returncode == 0
    return min(times), ok


def best_call_ms(cmd, rounds, env=None):
    """The best call's milliseconds of a driver run with --rounds (printed on stderr)."""
    r = subprocess.run([str(c) for c in cmd] + ["--rounds", str(rounds)], capture_output=True, text=True, env=env)
    m = re.search(r'\{"bestMs":([\d.]+)\}', r.stderr)
    return float(m.group(1)) if r.returncode == 0 and m else None


def cell(v):
    return f"{v:.2f}" if v is not None else "-"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--pages", type=int, default=50)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    load_speed.build_release("tarvik-dev")
    dev = ROOT / "build" / "release" / "tools" / "tarvik-dev"
    files = [Path(f) for f in a.files]
    if not files:
        corpus = ROOT.parent / "shared" / "corpus"
        files = sorted((p for p in corpus.rglob("*.pdf") if p.is_file()), key=lambda p: -p.stat().st_size)[:12]
    engine_ok = (load_speed.PAGE_ENGINE / "tarvik-engine.wasm").is_file() and load_speed.PAKO.is_dir()
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(load_speed.PAGE_ENGINE), TARVIK_PAKO=str(load_speed.PAKO))
    print(f"{'file':44} {'pages':>5} {'marks':>5} {'mutool s':>8} {'native s':>8} {'x mut':>6} {'nat ms':>8} "
          f"{'eng ms':>8} {'x nat':>6} result")
    used = 0
    for pdf in files:
        if used >= 3 and not a.files:
            break
        with tempfile.TemporaryDirectory() as tmp:
            work = Path(tmp)
            last = min(a.pages, bs.pages(pdf))
            marks = marks_for(pdf, last)
            if not marks:
                continue
            used += 1
            (work / "marks.json").write_text(json.dumps(marks))
            mutool, _ = best(["mutool", "clean", "-s", "-gggz", pdf, work / "clean.pdf", f"1-{last}"], a.rounds)
            args = [pdf, work / "marks.json", "-o", work / "out.pdf", "--fonts", FONTS]
            native, ok = best([dev, "apply-redactions", *args], a.rounds)
            answer = subprocess.run([str(dev), "apply-redactions", *[str(x) for x in args]], capture_output=True,
                                    text=True).stdout
            result = "ok" if ok else json.loads(answer).get("message", "failed")[:60]
            call = best_call_ms([dev, "apply-redactions", *args], a.rounds) if ok else None
            engine = (best_call_ms(["node", load_speed.WASM_TOOL, "apply-redactions", *args], a.rounds, env)
                      if engine_ok and ok else None)
            print(f"{pdf.name[:44]:44} {last:5} {len(marks):5} {mutool:8.2f} {cell(native):>8} "
                  f"{cell(native / mutool if mutool else None):>6} {cell(call):>8} {cell(engine):>8} "
                  f"{cell(engine / call if engine and call else None):>6} {result}")


if __name__ == "__main__":
    main()
