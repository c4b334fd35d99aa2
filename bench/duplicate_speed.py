#!/usr/bin/env python3
"""duplicatePages with every page duplicated (pageNumbers 1..N) against
`qpdf IN --pages . 1,1,2,2,... -- OUT` on the same inputs: wall time as a ratio from one
run (ours / qpdf: below 1 means faster), both reading and writing files.

    bench/duplicate_speed.py [--build DIR] [PDF ...]

Without files: the largest unencrypted files of the shared corpus that the job accepts
with twice their pages within the default page limit. Uses the release tree in
build/release (built when missing).
"""
import argparse
import json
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
    ap.add_argument("--count", type=int, default=8)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = Path(a.build)
    job = build / "tools" / "tarvik-job" / "tarvik-job"
    ensure_release(build, "tarvik-job", job)
    files = [Path(f) for f in a.files]
    if not files:
        candidates = []
        for p in CORPUS.rglob("*.pdf"):
            enc = subprocess.run(["qpdf", "--show-encryption", str(p)], capture_output=True).stdout
            n = pages(p)
            if b"not encrypted" in enc and 0 < n <= 5000:
                candidates.append((p.stat().st_size, p))
        files = [p for _, p in sorted(candidates, reverse=True)[: a.count]]
    print(f"{'file':60} {'pages':>6} {'ours s':>8} {'qpdf s':>8} {'ratio':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        for f in files:
            n = pages(f)
            options = json.dumps({"pageNumbers": list(range(1, n + 1))})
            ours, r = timed([job, "duplicatePages", f, options, "-o", Path(tmp) / "ours.pdf"])
            if r.returncode != 0:
                print(f"{f.name[:60]:60} {n:6} refused: {r.stdout[:80]!r}")
                continue
            spec = ",".join(f"{p},{p}" for p in range(1, n + 1))
            theirs, q = timed(["qpdf", f, "--pages", ".", spec, "--", Path(tmp) / "qpdf.pdf"])
            if q.returncode not in (0, 3):
                print(f"{f.name[:60]:60} {n:6} qpdf failed")
                continue
            print(f"{f.name[:60]:60} {n:6} {ours:8.3f} {theirs:8.3f} {ours / theirs:6.2f}")


if __name__ == "__main__":
    sys.exit(main())
