#!/usr/bin/env python3
"""Redaction content rewriter speed: `tarvik-dev apply-redactions` with one mark per page
over the first word of each of the first 50 pages of the largest corpus files (paint
analysis, annotation step, rewrite, write with garbage collection and compression),
against `mutool clean -s -gggz` of the same pages in one run (both parse every page's
content and write). Goals: native at most 3x mutool, the page engine within 2x of native.

The page engine runs under Node through wasm_tool.mjs; its time is that of a second run in
the same process (run-batch of two runs less a batch of one), so that Node's start and the
module's compilation are left out, as a worker that has already run the engine has them.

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


def engine_second_run(args, rounds, env, work):
    """Seconds of a second apply-redactions in one Node process: a batch of two less one."""
    line = json.dumps(["apply-redactions", *[str(a) for a in args]])
    one, two = work / "one.txt", work / "two.txt"
    one.write_text(line + "\n")
    two.write_text(line + "\n" + line + "\n")
    t1, ok1 = best(["node", load_speed.WASM_TOOL, "run-batch", one], rounds, env)
    t2, ok2 = best(["node", load_speed.WASM_TOOL, "run-batch", two], rounds, env)
    return (t2 - t1) if ok1 and ok2 else None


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
    print(f"{'file':44} {'pages':>5} {'marks':>5} {'mutool s':>8} {'native s':>8} {'x mut':>6} {'engine s':>8} "
          f"{'x nat':>6} result")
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
            engine = engine_second_run(args, a.rounds, env, work) if engine_ok and ok else None
            print(f"{pdf.name[:44]:44} {last:5} {len(marks):5} {mutool:8.2f} {cell(native):>8} "
                  f"{cell(native / mutool if mutool else None):>6} {cell(engine):>8} "
                  f"{cell(engine / native if engine and native else None):>6} {result}")


if __name__ == "__main__":
    main()
