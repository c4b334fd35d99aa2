#!/usr/bin/env python3
"""Load + write speed on large real files: `tarvik-dev write IN OUT` against `qpdf IN OUT`
and `mutool clean IN OUT`, as ratios of wall time (ours / theirs: below 1 means we are
faster). Each command runs ROUNDS times, interleaved, and its best time counts.

    bench/writer_speed.py [--rounds R] [PDF ...]
Without files it uses the big books of Debian's documentation packages (fetched like
bench/load_speed.py does, into build/bench/pdfs) plus the three largest files of the
shared corpus. Builds a release tree in build/release first. Our write runs with the
compress job's settings (garbage collection, stream compression: `--gc`) and with the
repair job's (renumbering, unchanged objects copied: `--renumber --preserve`).
"""
import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import load_speed  # noqa: E402  (shares the fetching of the books and the timing)

ROOT = Path(__file__).resolve().parents[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = ROOT / "build" / "release"
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   capture_output=True)
    subprocess.run(["cmake", "--build", build, "--target", "tarvik-dev"], check=True, capture_output=True)
    dev = build / "tools" / "tarvik-dev"
    files = [Path(f) for f in a.files] or load_speed.fetch_books()
    corpus = ROOT.parent / "shared" / "corpus"
    if not a.files and corpus.is_dir():
        files += sorted(corpus.rglob("*.pdf"), key=lambda p: p.stat().st_size)[-3:]
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "out.pdf"
        commands = [
            ("gc", [dev, "write", "IN", out, "--gc"]),
            ("preserve", [dev, "write", "IN", out, "--renumber", "--preserve"]),
            ("qpdf", ["qpdf", "IN", out]),
            ("mutool", ["mutool", "clean", "IN", out]),
        ]
        print(f"{'file':28}{'MB':>7}" + "".join(f"{n + ' s':>11}" for n, _ in commands) +
              f"{'gc/qpdf':>9}{'gc/mutool':>11}{'pres/qpdf':>11}")
        for f in files:
            times = {}
            for name, cmd in commands:
                times[name], _ = load_speed.best_time([f if c == "IN" else c for c in cmd], a.rounds)
            row = f"{f.name[:27]:28}{f.stat().st_size / 1e6:7.1f}"
            row += "".join(f"{times[n]:11.3f}" if times[n] is not None else f"{'failed':>11}" for n, _ in commands)

            def ratio(x, y):
                return f"{times[x] / times[y]:.2f}" if times[x] and times[y] else "-"
            row += f"{ratio('gc', 'qpdf'):>9}{ratio('gc', 'mutool'):>11}{ratio('preserve', 'qpdf'):>11}"
            print(row, flush=True)


if __name__ == "__main__":
    main()
