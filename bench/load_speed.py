#!/usr/bin/env python3
"""Loading speed on large real files: `tarvik-dev info` (the load plus the page walk and
every page's geometry) against `qpdf --show-npages` and `mutool info`, as ratios of wall
time (ours / theirs: below 1 means we are faster), and each program's peak resident
memory in MB. "walk s" is `tarvik-dev info --no-objects`, the load and the page walk
without the list of every object number (which expands every object stream), with its
ratio to qpdf. Then a job that loads a document and walks its pages without writing
(readAnnotations) natively and in the page engine under Node: best time, and memory: the
native process's peak, the page engine's process.memoryUsage().rss delta (its module
already loaded; this holds what V8 compiles during the run) and the module's memory
after the job (the engine's own high-water mark, 32 MB at the start).

    bench/load_speed.py [--rounds R] [--build DIR] [PDF ...]
Without files it fetches the big books of Debian's documentation packages into
build/bench/pdfs (apt-get download; nothing is installed) and uses those, plus the
largest files of the shared corpus when it is there. Builds a release tree in
build/release first; the page engine is the one build/wasm-check holds (scripts/test
builds it), with pako from web/node_modules; without them its columns read "-".
--build names a folder holding tools/tarvik-dev and tools/tarvik-job/tarvik-job already
(another build to compare with); nothing is built then.
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "build" / "bench" / "pdfs"
BOOKS = {
    "axiom-doc": "bookvol10.5.pdf",
    "texlive-pictures-doc": "pgfmanual.pdf",
    "texlive-latex-base-doc": "source3.pdf",
    "lilypond-doc-pdf": "notation.pdf",
}


def fetch_books():
    OUT.mkdir(parents=True, exist_ok=True)
    found = []
    for package, name in BOOKS.items():
        hits = list(OUT.rglob(name)) or list(OUT.rglob(name + ".gz"))
        if not hits:
            with tempfile.TemporaryDirectory() as tmp:
                r = subprocess.run(["apt-get", "download", package], cwd=tmp, capture_output=True)
                debs = glob.glob(os.path.join(tmp, "*.deb"))
                if r.returncode != 0 or not debs:
                    print(f"skipping {package}: apt-get download failed", file=sys.stderr)
                    continue
                subprocess.run(["dpkg-deb", "-x", debs[0], str(OUT / package)], check=True)
            hits = list(OUT.rglob(name)) or list(OUT.rglob(name + ".gz"))
        for h in hits[:1]:
            if h.suffix == ".gz":
                plain = h.with_suffix("")
                if not plain.exists():
                    subprocess.run(["gunzip", "-kf", str(h)], check=True)
                h = plain
            found.append(h)
    return found


def best_time(cmd, rounds):
    """Best wall time of `rounds` runs and the last run's result; (None, result) once a run
    fails (qpdf's exit status 3 after warnings counts as success)."""
    best, r = None, None
    for _ in range(rounds):
        start = time.perf_counter()
        r = subprocess.run([str(c) for c in cmd], capture_output=True)
        elapsed = time.perf_counter() - start
        if r.returncode not in (0, 3):
            return None, r
        best = elapsed if best is None else min(best, elapsed)
    return best, r


def timed(cmd):
    """Wall time, exit status and peak resident memory (MB) of one run."""
    start = time.perf_counter()
    p = subprocess.Popen([str(c) for c in cmd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, p.returncode, usage.ru_maxrss / 1024


def best_timed(cmd, rounds):
    """The best wall time of `rounds` runs, the last exit status and the largest peak (MB)."""
    best, rc, peak = None, None, 0
    for _ in range(rounds):
        t, rc, mb = timed(cmd)
        best = t if best is None else min(best, t)
        peak = max(peak, mb)
    return best, rc, peak


# Large documents are what these runs are about: no page limit gets in the way.
JOB_OPTIONS = '{"limits":{"maxPages":1000000,"maxInputBytes":314572800,"maxOutputBytes":1073741824}}'
PAGE_ENGINE = ROOT / "build" / "wasm-check" / "page-engine"
PAKO = ROOT / "web" / "node_modules" / "pako"
WASM_TOOL = ROOT / "tests" / "wasm" / "wasm_tool.mjs"


def page_engine(job, pdf, rounds, options=JOB_OPTIONS):
    """(best seconds, MB the process grows by, MB of module memory at the end) of a job in
    the page engine under Node, or None. The rss delta also holds what V8 compiles during a
    first run; the module's memory is the engine's own high-water mark."""
    if not (PAGE_ENGINE / "tarvik-engine.wasm").is_file() or not PAKO.is_dir():
        return None
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(PAGE_ENGINE), TARVIK_PAKO=str(PAKO))
    t = subprocess.run(["node", WASM_TOOL, "time", job, pdf, options, str(rounds)], env=env, capture_output=True,
                       text=True)
    # Memory in a fresh process: the module's memory only grows.
    m = subprocess.run(["node", WASM_TOOL, "memory", job, pdf, options], env=env, capture_output=True, text=True)
    try:
        ms, outcome = t.stdout.split()[:2]
        rss, heap = (float(v) for v in m.stdout.split()[:2])
    except (ValueError, IndexError):
        return None
    return (float(ms) / 1000 if outcome == "ok" else None), rss, heap


def cell(v, fmt):
    return format(v, fmt) if v is not None else "-".rjust(len(format(0, fmt)))


def build_release(*targets):
    subprocess.run(["cmake", "-S", ROOT, "-B", ROOT / "build" / "release", "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", ROOT / "build" / "release", "--target", *targets], check=True,
                   capture_output=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--build", type=Path)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = a.build or ROOT / "build" / "release"
    if not a.build:
        build_release("tarvik-dev", "tarvik-job")
    dev = build / "tools" / "tarvik-dev"
    job = build / "tools" / "tarvik-job" / "tarvik-job"
    files = [Path(f) for f in a.files] or fetch_books()
    corpus = ROOT.parent / "shared" / "corpus"
    if not a.files and corpus.is_dir():
        files += sorted(corpus.rglob("*.pdf"), key=lambda p: p.stat().st_size)[-3:]
    print(f"{'file':28}{'MB':>7}{'ours s':>9}{'qpdf s':>9}{'mutool s':>10}{'/qpdf':>8}{'/mutool':>9}"
          f"{'ours MB':>9}{'qpdf MB':>9}{'mutool MB':>10}  |{'job s':>8}{'page s':>8}{'job MB':>8}{'page MB':>9}"
          f"{'heap MB':>9}  |{'walk s':>8}{'/qpdf':>7}")
    for f in files:
        # Interleaved, best of the rounds: a loaded machine slows one run, not the figure.
        ours, rc, ours_mem = best_timed([dev, "info", f], a.rounds)
        if rc != 0:
            print(f"{f.name}: our load failed")
            continue
        qpdf, _, qpdf_mem = best_timed(["qpdf", "--show-npages", f], a.rounds)
        mutool, _, mutool_mem = best_timed(["mutool", "info", f], a.rounds)
        walk, walk_rc, _ = best_timed([dev, "info", f, "--no-objects"], a.rounds)
        native, rc, native_mem = best_timed([job, "readAnnotations", f, JOB_OPTIONS], a.rounds)
        page = page_engine("readAnnotations", f, a.rounds)
        mb = f.stat().st_size / 1e6
        print(f"{f.name[:27]:28}{mb:7.1f}{ours:9.3f}{qpdf:9.3f}{mutool:10.3f}{ours / qpdf:8.2f}{ours / mutool:9.2f}"
              f"{ours_mem:9.0f}{qpdf_mem:9.0f}{mutool_mem:10.0f}  |{cell(native if rc == 0 else None, '8.3f')}"
              f"{cell(page[0] if page else None, '8.3f')}{native_mem:8.0f}{cell(page[1] if page else None, '9.0f')}"
              f"{cell(page[2] if page else None, '9.0f')}  |{cell(walk if walk_rc == 0 else None, '8.3f')}"
              f"{cell(walk / qpdf if walk_rc == 0 else None, '7.2f')}", flush=True)


if __name__ == "__main__":
    main()
