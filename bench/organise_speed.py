#!/usr/bin/env python3
"""organisePages speed on large real files: reverse, extract the first half, and merge of
a file with itself, through `tarvik-job`, against `qpdf IN --pages . z-1 -- OUT` (and
`. 1-h`, `qpdf --empty --pages A A -- OUT`), `mutool merge -o OUT IN RANGE` / `mutool merge
-o OUT A A`, and `pdftk A A cat output OUT` when Debian's pdftk-java is installed. Figures
are wall-time ratios from one run (ours / theirs: below 1 means we are faster); every
output is checked with qpdf --check. qpdf keeps no remapped links and drops the bookmarks
of merged files, so it does less than the job.

    bench/organise_speed.py [PDF ...]
Without arguments it uses the Debian books of at most 5,000 pages (pgfmanual, source3,
notation; fetched into build/bench/pdfs as bench/load_speed.py does) and the three largest
files of the shared corpus. Builds a release tree in build/release first.
"""
import json
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import load_speed  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
BOOKS = {k: v for k, v in load_speed.BOOKS.items() if k != "axiom-doc"}  # 16,248 pages: beyond the job


def run(cmd):
    start = time.perf_counter()
    r = subprocess.run([str(c) for c in cmd], capture_output=True)
    return time.perf_counter() - start, r


def checked(path):
    return subprocess.run(["qpdf", "--check", str(path)], capture_output=True).returncode == 0


def pages(path):
    r = subprocess.run(["qpdf", "--show-npages", str(path)], capture_output=True)
    return int(r.stdout) if r.returncode == 0 else 0


def main():
    subprocess.run(["cmake", "-S", ROOT, "-B", ROOT / "build" / "release", "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", ROOT / "build" / "release", "--target", "tarvik-job"], check=True,
                   capture_output=True)
    job = ROOT / "build" / "release" / "tools" / "tarvik-job" / "tarvik-job"
    if sys.argv[1:]:
        files = [Path(a) for a in sys.argv[1:]]
    else:
        load_speed.BOOKS = BOOKS
        files = load_speed.fetch_books()
        corpus = ROOT.parent / "shared" / "corpus"
        if corpus.is_dir():
            files += sorted(corpus.rglob("*.pdf"), key=lambda p: p.stat().st_size)[-3:]
    pdftk = shutil.which("pdftk")
    print(f"{'file':26}{'pages':>6}{'op':>9}{'ours s':>8}{'qpdf s':>8}{'mutool s':>9}{'pdftk s':>8}"
          f"{'/qpdf':>7}{'/mutool':>8}{'/pdftk':>7}  checks")
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp)
        for f in files:
            n = pages(f)
            if n == 0:
                print(f"{f.name}: qpdf cannot count its pages")
                continue
            half = max(1, n // 2)
            ops = [
                ("reverse", {"action": "reverse"}, [], ["qpdf", f, "--pages", ".", "z-1", "--"],
                 ["mutool", "merge", "-o", None, f, "N-1"], None),
                ("extract", {"action": "extract", "pageNumbers": list(range(1, half + 1))}, [],
                 ["qpdf", f, "--pages", ".", f"1-{half}", "--"], ["mutool", "merge", "-o", None, f, f"1-{half}"],
                 None),
                ("merge", {"action": "merge"}, ["--extra", f"b={f}"], ["qpdf", "--empty", "--pages", f, f, "--"],
                 ["mutool", "merge", "-o", None, f, f], [pdftk, f, f, "cat", "output"] if pdftk else None),
            ]
            for name, options, extra, qpdf, mutool, tk in ops:
                ours_out, qpdf_out, mutool_out, tk_out = (out / f"{k}.pdf" for k in ("ours", "qpdf", "mutool", "tk"))
                ours, r = run([job, "organisePages", f, json.dumps(options), "-o", ours_out, *extra])
                if r.returncode != 0:
                    print(f"{f.name[:25]:26}{n:6}{name:>9}  ours failed: {r.stdout.decode()[:200]}")
                    continue
                theirs_q, _ = run(qpdf + [qpdf_out])
                theirs_m, _ = run([c if c is not None else mutool_out for c in mutool])
                theirs_t = run(tk + [tk_out])[0] if tk else None
                checks = [checked(ours_out), checked(qpdf_out), checked(mutool_out)] + \
                         ([checked(tk_out)] if tk else [])
                tk_s = f"{theirs_t:8.2f}" if tk else f"{'-':>8}"
                tk_r = f"{ours / theirs_t:7.2f}" if tk else f"{'-':>7}"
                print(f"{f.name[:25]:26}{n:6}{name:>9}{ours:8.2f}{theirs_q:8.2f}{theirs_m:9.2f}{tk_s}"
                      f"{ours / theirs_q:7.2f}{ours / theirs_m:8.2f}{tk_r}  "
                      + " ".join("ok" if c else "FAIL" for c in checks))
                for p in (ours_out, qpdf_out, mutool_out, tk_out):
                    p.unlink(missing_ok=True)


if __name__ == "__main__":
    main()
