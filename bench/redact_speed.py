#!/usr/bin/env python3
"""Redaction speed: the security worker's policy (`tarvik-dev redact --worker`) and both
paths alone (`--fallback none`, `--fallback rasterise`), natively and in the page engine
under Node (`wasm_tool.mjs redact`), with one mark per page (the middle third of the page)
on the first 20 pages, against the outside work of the same kind in the same run:

- the rasterise path against `pdftoppm -r 200` of the marked pages plus `gzip -6` of their
  pixels (goal: at most 1.5x);
- the exact path against `mutool clean -gggz -s` of the file (goal: at most 3x);
- the page engine within 2x of native (the answer's redactionMs, call for call);
- the proof (the worker's time beyond its redaction) within its 45-second limit.

    bench/redact_speed.py [--rounds R] [--pages N] [PDF ...]
Without files: the two largest files of the shared corpus and pgfmanual (fetched as
bench/load_speed.py fetches its books). Builds tarvik-dev in build/release; the page engine
is build/wasm-check's, with pako from web/node_modules.
"""
import argparse
import json
import os
import re
import shutil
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
CORPUS = ROOT.parent / "shared" / "corpus"


def marks_for(pdf, count):
    r = subprocess.run(["pdfinfo", "-f", "1", "-l", str(count), "-box", str(pdf)], capture_output=True, text=True,
                       errors="replace")
    marks = []
    for m in re.finditer(r"Page\s+(\d+) CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)", r.stdout):
        x0, y0, x1, y1 = (float(v) for v in m.groups()[1:])
        w, h = x1 - x0, y1 - y0
        marks.append({"page": int(m.group(1)), "rect": [x0 + w / 3, y0 + h / 3, x0 + 2 * w / 3, y0 + 2 * h / 3]})
    return marks


def best(cmd, rounds, env=None):
    """(best wall seconds, last stdout) of `rounds` runs."""
    times, out = [], ""
    for _ in range(rounds):
        start = time.perf_counter()
        r = subprocess.run([str(c) for c in cmd], capture_output=True, text=True, env=env)
        times.append(time.perf_counter() - start)
        out = r.stdout
    return min(times), out


def answer(text):
    try:
        return json.loads(text.splitlines()[-1])
    except (ValueError, IndexError):
        return {"ok": False, "message": text[-200:]}


def outside_raster(pdf, pages, work):
    start = time.perf_counter()
    subprocess.run(["pdftoppm", "-r", "200", "-f", "1", "-l", str(pages), str(pdf), str(work / "p")],
                   capture_output=True)
    for ppm in work.glob("p*.ppm"):
        subprocess.run(["gzip", "-6", "-f", str(ppm)], capture_output=True)
    took = time.perf_counter() - start
    for f in work.glob("p*.ppm.gz"):
        f.unlink()
    return took


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--pages", type=int, default=20)
    ap.add_argument("pdfs", nargs="*")
    args = ap.parse_args()
    load_speed.build_release("tarvik-dev")
    dev = ROOT / "build" / "release" / "tools" / "tarvik-dev"
    pdfs = [Path(p) for p in args.pdfs]
    if not pdfs:
        if CORPUS.is_dir():
            pdfs = sorted(CORPUS.rglob("*.pdf"), key=lambda p: p.stat().st_size, reverse=True)[:2]
        saved = load_speed.BOOKS
        load_speed.BOOKS = {"texlive-pictures-doc": "pgfmanual.pdf"}
        try:
            pdfs += load_speed.fetch_books()
        finally:
            load_speed.BOOKS = saved
    engine_ok = (load_speed.PAGE_ENGINE / "tarvik-engine.wasm").is_file() and load_speed.PAKO.is_dir()
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(load_speed.PAGE_ENGINE), TARVIK_PAKO=str(load_speed.PAKO))
    mutool = shutil.which("mutool")
    print(f"{'file':<34} {'path':<9} {'native s':>9} {'outside s':>9} {'ratio':>6} {'goal':>5} "
          f"{'engine ms':>10} {'native ms':>10} {'eng/nat':>7} {'proof s':>8}")
    for pdf in pdfs:
        with tempfile.TemporaryDirectory() as tmp:
            work = Path(tmp)
            marks = marks_for(pdf, args.pages)
            if not marks:
                print(f"{pdf.name[:34]:<34} no pages read")
                continue
            marks_path = work / "marks.json"
            marks_path.write_text(json.dumps(marks))
            pages = len(marks)
            raster_out = outside_raster(pdf, pages, work)
            clean_out = None
            if mutool:
                clean_out, _ = best([mutool, "clean", "-gggz", "-s", pdf, work / "clean.pdf"], args.rounds)
            for path, extra, outside, goal in (("exact", ["--fallback", "none"], clean_out, 3.0),
                                              ("rasterise", ["--fallback", "rasterise"], raster_out, 1.5),
                                              ("worker", ["--worker"], None, None)):
                cmd = ["redact", pdf, marks_path, "-o", work / "out.pdf", "--fonts", FONTS, *extra]
                wall, out = best([dev, *cmd], args.rounds)
                a = answer(out)
                native_ms = a.get("redactionMs")
                engine_ms = None
                if engine_ok and path == "worker":
                    _, eout = best(["node", load_speed.WASM_TOOL, *cmd], args.rounds, env=env)
                    engine_ms = answer(eout).get("redactionMs")
                proof = wall - native_ms / 1000 if native_ms is not None else None
                ratio = wall / outside if outside else None
                state = "" if a.get("ok") else f"  refused: {a.get('message', '')[:60]}"
                if path == "worker" and a.get("ok"):
                    state = f"  {a['fallback']} {a['proof']['verdict']}"
                print(f"{pdf.name[:34]:<34} {path:<9} {wall:>9.2f} {load_speed.cell(outside, '9.2f')} "
                      f"{load_speed.cell(ratio, '6.2f')} {load_speed.cell(goal, '5.1f')} "
                      f"{load_speed.cell(engine_ms, '10.0f')} {load_speed.cell(native_ms, '10.0f')} "
                      f"{load_speed.cell(engine_ms / native_ms if engine_ms and native_ms else None, '7.2f')} "
                      f"{load_speed.cell(proof, '8.2f')}{state}")


if __name__ == "__main__":
    main()
