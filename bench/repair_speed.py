#!/usr/bin/env python3
"""Repair speed on damaged copies of large real files: the largest unencrypted corpus
files of at most 500 pages that qpdf --check passes, each written with a classic cross-reference table (`qpdf
--object-streams=disable`: a zeroed cross-reference stream leaves no trailer keyword, and
qpdf gives up on those) and that table zeroed.

    bench/repair_speed.py [--count N] [--rounds R] [--build DIR] [PDF ...]

Times, one run each: `tarvik-dev recover D -o OUT` (the rebuild and the write),
`tarvik-job repairDocument D '{}' -o OUT` (the whole job, with its two assessments and the
read-back), `qpdf D OUT`, `mutool clean D OUT` and `pdftotext` of the intact file (poppler
refuses some damaged copies). Prints the ratios
recover/qpdf (goal: at most 1), job/(qpdf + 2 x pdftotext) (goal: at most 1; the share
of the verification), recover/mutool and job/mutool (goal: at most 1.5), and the median
of each over the files. Each time is the best of R runs (1). Builds a release tree in
build/release first, unless --build names a folder holding tools/tarvik-dev and
tools/tarvik-job/tarvik-job already (another build to compare with). --against DIR times
that build's job too, in turn with this one's within each round, and prints its
job/mutool beside (old/new alternated on the same loaded machine).
"""
import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "repair"))
import repair_util  # noqa: E402


def timed(cmd):
    start = time.perf_counter()
    r = subprocess.run([str(c) for c in cmd], capture_output=True)
    elapsed = time.perf_counter() - start
    return (elapsed if r.returncode in (0, 3) else None), r


def best_times(commands, rounds):
    """Each command's fastest of `rounds` runs, the commands taking turns within a round;
    None for a command once one of its runs fails."""
    best = {n: None for n in commands}
    failed = set()
    for _ in range(rounds):
        for n, cmd in commands.items():
            if n in failed:
                continue
            t = timed(cmd)[0]
            if t is None:
                failed.add(n)
                best[n] = None
                continue
            best[n] = t if best[n] is None else min(best[n], t)
    return best


def pages_of(path):
    r = subprocess.run(["qpdf", "--show-npages", str(path)], capture_output=True)
    try:
        return int(r.stdout.split()[0]) if r.returncode in (0, 3) else None
    except (IndexError, ValueError):
        return None


def classic_copy(path, out):
    r = subprocess.run(["qpdf", "--object-streams=disable", str(path), str(out)], capture_output=True)
    return r.returncode in (0, 3) and out.exists()


def largest_corpus_files(count):
    corpus = ROOT.parent / "shared" / "corpus"
    if not corpus.is_dir():
        sys.exit(f"the shared corpus is absent ({corpus}); name the files instead")
    out = []
    for p in sorted(corpus.rglob("*.pdf"), key=lambda p: p.stat().st_size, reverse=True):
        if b"/Encrypt" in p.read_bytes():
            continue
        check = subprocess.run(["qpdf", "--check", str(p)], capture_output=True)
        if check.returncode != 0 or b"WARNING" in check.stdout + check.stderr:
            continue  # damaged already
        n = pages_of(p)
        if n is None or n > 500:
            continue
        out.append(p)
        if len(out) == count:
            break
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=8)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--build", type=Path)
    ap.add_argument("--against", type=Path)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = a.build or ROOT / "build" / "release"
    if not a.build:
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                       capture_output=True)
        subprocess.run(["cmake", "--build", build, "--target", "tarvik-dev", "tarvik-job"], check=True,
                       capture_output=True)
    dev = build / "tools" / "tarvik-dev"
    job = build / "tools" / "tarvik-job" / "tarvik-job"
    files = [Path(f) for f in a.files] or largest_corpus_files(a.count)
    names = ("recover", "job", "qpdf", "mutool", "pdftotext") + (("old job",) if a.against else ())
    print(f"{'file':34}{'MB':>6}" + "".join(f"{n + ' s':>12}" for n in names) +
          f"{'rec/qpdf':>10}{'job/(q+2t)':>12}{'rec/mutool':>12}{'job/mutool':>12}" +
          (f"{'old/mutool':>12}" if a.against else ""))
    columns = {"rec/qpdf": [], "job/(q+2t)": [], "rec/mutool": [], "job/mutool": []}
    if a.against:
        columns["old/mutool"] = []
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        classic, damaged, out = tmp / "classic.pdf", tmp / "damaged.pdf", tmp / "out.pdf"
        for f in files:
            if not classic_copy(f, classic):
                continue
            data = repair_util.zero_xref(classic.read_bytes())
            if data is None:
                continue
            damaged.write_bytes(data)
            commands = {
                "recover": [dev, "recover", damaged, "-o", out],
                "job": [job, "repairDocument", damaged, "{}", "-o", out],
                "qpdf": ["qpdf", damaged, out],
                "mutool": ["mutool", "clean", damaged, out],
                "pdftotext": ["pdftotext", "-q", f, "-"],
            }
            if a.against:
                commands["old job"] = [a.against / "tools" / "tarvik-job" / "tarvik-job", "repairDocument", damaged,
                                       "{}", "-o", out]
            times = best_times(commands, a.rounds)

            def ratio(column, x, y):
                if x is None or not y:
                    return "-"
                columns[column].append(x / y)
                return f"{x / y:.2f}"
            verify_share = (times["qpdf"] + 2 * times["pdftotext"]) if times["qpdf"] and times["pdftotext"] else None
            row = f"{f.name[:33]:34}{len(data) / 1e6:6.1f}"
            row += "".join(f"{times[n]:12.3f}" if times[n] is not None else f"{'failed':>12}" for n in names)
            row += f"{ratio('rec/qpdf', times['recover'], times['qpdf']):>10}"
            row += f"{ratio('job/(q+2t)', times['job'], verify_share):>12}"
            row += f"{ratio('rec/mutool', times['recover'], times['mutool']):>12}"
            row += f"{ratio('job/mutool', times['job'], times['mutool']):>12}"
            if a.against:
                row += f"{ratio('old/mutool', times['old job'], times['mutool']):>12}"
            print(row, flush=True)
    print(f"{'median':40}" + " " * (12 * len(names)) + "".join(
        f"{statistics.median(v):>{w}.2f}" if v else f"{'-':>{w}}"
        for v, w in zip(columns.values(), (10, 12, 12, 12, 12))))


if __name__ == "__main__":
    main()
