#!/usr/bin/env python3
"""Rendering speed at 150 dpi RGB: `tarvik-dev render FILE PAGES --dpi 150` (in-process,
pixels discarded) against `mutool draw -q -r 150 -c rgb -F pam` and `pdftoppm -r 150` over
the same pages, wall time from one run and each program's peak resident memory in MB.
Goal: at most 1.2x mutool's time. When the page engine is built (build/wasm-check/page-engine,
pako from web/node_modules), the same pages through it under Node (tests/wasm/wasm_tool.mjs
render: one load, then each page; the time includes starting Node and compiling the module)
against ours, goal within 2x, its peak memory beside.

    bench/render_speed.py [--dpi 72,150] [--rounds R] [--dev TARVIK-DEV[,OLD-TARVIK-DEV]] [PDF[:FIRST-LAST] ...]
With --rounds, each program runs R times per file and resolution, ours and mutool
alternated, and the median times are shown with the median of the files' ratios per
resolution at the end; a second --dev binary (an older build) is timed in the same
alternation and its ratio printed beside ("old /mutool"). Without arguments: pages 1-50 of pgfmanual (texlive-pictures-doc, fetched as
bench/load_speed.py does) and the three largest files of the shared corpus (their first
ten pages). Builds a release tree in build/release first.
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import load_speed  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
FONTS = "/usr/share/fonts/truetype/liberation2"
ENGINE = ROOT / "build" / "wasm-check" / "page-engine"
PAKO = ROOT / "web" / "node_modules" / "pako"


def parse_args():
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--dpi", default="150", help="resolutions, comma-separated")
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--dev", default="", help="tarvik-dev to time (no build), then an older one to compare")
    ap.add_argument("files", nargs="*")
    return ap.parse_args()


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def main():
    args = parse_args()
    devs = [Path(d) for d in args.dev.split(",") if d]
    if not devs:
        subprocess.run(["cmake", "-S", ROOT, "-B", ROOT / "build" / "release", "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release"], check=True, capture_output=True)
        subprocess.run(["cmake", "--build", ROOT / "build" / "release", "--target", "tarvik-dev"], check=True,
                       capture_output=True)
        devs = [ROOT / "build" / "release" / "tools" / "tarvik-dev"]
    dev = devs[0]
    old = devs[1] if len(devs) > 1 else None
    jobs = []
    for a in args.files:
        name, _, span = a.partition(":")
        first, _, last = span.partition("-")
        jobs.append((Path(name), int(first or 1), int(last or first or 10)))
    if not jobs:
        load_speed.BOOKS = {"texlive-pictures-doc": "pgfmanual.pdf"}
        jobs = [(f, 1, 50) for f in load_speed.fetch_books()]
        corpus = ROOT.parent / "shared" / "corpus"
        if corpus.is_dir():
            jobs += [(f, 1, 10) for f in sorted(corpus.rglob("*.pdf"), key=lambda p: p.stat().st_size)[-3:]]
    if args.rounds > 1:
        return alternated(dev, old, jobs, [float(d) for d in args.dpi.split(",")], args.rounds)
    dpi = args.dpi.split(",")[0]
    page_engine = (ENGINE / "tarvik-engine.wasm").is_file() and PAKO.is_dir()
    if page_engine:
        os.environ.update(TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO), TARVIK_LIBERATION_FONTS=FONTS)
    else:
        print(f"(no page engine at {ENGINE} or no pako: the Node columns are left out)")
    print(f"{'file':28}{'pages':>7}{'ours s':>9}{'mutool s':>10}{'pdftoppm s':>12}{'/mutool':>9}{'/pdftoppm':>11}"
          f"{'ours MB':>9}{'mutool MB':>11}{'pdftoppm MB':>13}" + (f"{'node s':>9}{'/ours':>7}{'node MB':>9}"
                                                                  if page_engine else ""))
    with tempfile.TemporaryDirectory() as tmp:
        for f, first, last in jobs:
            pages = f"{first}-{last}"
            ours, rc, ours_mem = load_speed.timed([dev, "render", f, pages, "--dpi", dpi, "--fonts", FONTS])
            if rc not in (0, 1):
                print(f"{f.name}: our render failed")
                continue
            mutool, _, mutool_mem = load_speed.timed(
                ["mutool", "draw", "-q", "-r", dpi, "-c", "rgb", "-F", "pam", "-o", os.path.join(tmp, "m%d.pam"), f,
                 pages])
            ppm, _, ppm_mem = load_speed.timed(
                ["pdftoppm", "-r", dpi, "-f", str(first), "-l", str(last), f, os.path.join(tmp, "p")])
            for name in os.listdir(tmp):
                os.unlink(os.path.join(tmp, name))
            node = ""
            if page_engine:
                wasm, _, wasm_mem = load_speed.timed(["node", ROOT / "tests" / "wasm" / "wasm_tool.mjs", "render", f,
                                                      str(first), str(last), str(float(dpi) / 72)])
                node = f"{wasm:9.2f}{wasm / ours:7.2f}{wasm_mem:9.0f}"
            print(f"{f.name[:27]:28}{pages:>7}{ours:9.2f}{mutool:10.2f}{ppm:12.2f}{ours / mutool:9.2f}{ours / ppm:11.2f}"
                  f"{ours_mem:9.0f}{mutool_mem:11.0f}{ppm_mem:13.0f}" + node)


def alternated(dev, old, jobs, dpis, rounds):
    """Median of `rounds` runs each, ours, mutool (and the older build) alternated."""
    print(f"{'file':28}{'pages':>7}{'dpi':>5}{'ours s':>9}{'mutool s':>10}{'/mutool':>9}"
          + (f"{'old s':>8}{'old /mutool':>13}" if old else ""))
    ratios = {d: [] for d in dpis}
    old_ratios = {d: [] for d in dpis}
    with tempfile.TemporaryDirectory() as tmp:
        for f, first, last in jobs:
            pages = f"{first}-{last}"
            for dpi in dpis:
                d = f"{dpi:g}"
                times = {"ours": [], "mutool": [], "old": []}
                cmds = {"ours": [dev, "render", f, pages, "--dpi", d, "--fonts", FONTS],
                        "mutool": ["mutool", "draw", "-q", "-r", d, "-c", "rgb", "-F", "pam", "-o",
                                   os.path.join(tmp, "m%d.pam"), f, pages]}
                if old:
                    cmds["old"] = [old] + cmds["ours"][1:]
                failed = False
                for _ in range(rounds):
                    for name, cmd in cmds.items():
                        t, rc, _ = load_speed.timed(cmd)
                        if name != "mutool" and rc not in (0, 1):
                            failed = True
                        times[name].append(t)
                    for name in os.listdir(tmp):
                        os.unlink(os.path.join(tmp, name))
                if failed:
                    print(f"{f.name}: our render failed")
                    continue
                ours, mutool = median(times["ours"]), median(times["mutool"])
                ratios[dpi].append(ours / mutool)
                line = f"{f.name[:27]:28}{pages:>7}{d:>5}{ours:9.3f}{mutool:10.3f}{ours / mutool:9.2f}"
                if old:
                    o = median(times["old"])
                    old_ratios[dpi].append(o / mutool)
                    line += f"{o:8.3f}{o / mutool:13.2f}"
                print(line, flush=True)
    for dpi in dpis:
        if ratios[dpi]:
            line = f"median /mutool at {dpi:g} dpi: {median(ratios[dpi]):.2f}"
            if old:
                line += f" (old {median(old_ratios[dpi]):.2f})"
            print(line)


if __name__ == "__main__":
    main()
