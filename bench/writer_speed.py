#!/usr/bin/env python3
"""Load + write speed on large real files: `tarvik-dev write IN OUT` against `qpdf IN OUT`
and `mutool clean IN OUT`, as ratios of wall time (ours / theirs: below 1 means we are
faster), with each program's peak resident memory in MB. Each command runs ROUNDS times,
interleaved, and its best time counts. Then the unprotect job (load and a garbage-collected
write, as the page writes) natively and in the page engine under Node: best time, and
memory as bench/load_speed.py gives it (native peak; the page engine's rss delta and its
module's memory after the job).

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
    load_speed.build_release("tarvik-dev", "tarvik-job")
    build = ROOT / "build" / "release"
    dev = build / "tools" / "tarvik-dev"
    job = build / "tools" / "tarvik-job" / "tarvik-job"
    files = [Path(f) for f in a.files] or load_speed.fetch_books()
    corpus = ROOT.parent / "shared" / "corpus"
    if not a.files and corpus.is_dir():
        files += sorted(corpus.rglob("*.pdf"), key=lambda p: p.stat().st_size)[-3:]
    cell = load_speed.cell
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "out.pdf"
        commands = [
            ("gc", [dev, "write", "IN", out, "--gc"]),
            ("preserve", [dev, "write", "IN", out, "--renumber", "--preserve"]),
            ("qpdf", ["qpdf", "IN", out]),
            ("mutool", ["mutool", "clean", "IN", out]),
        ]
        print(f"{'file':28}{'MB':>7}" + "".join(f"{n + ' s':>11}" for n, _ in commands) +
              f"{'gc/qpdf':>9}{'gc/mutool':>11}{'pres/qpdf':>11}" + "".join(f"{n + ' MB':>12}" for n, _ in commands) +
              f"  |{'job s':>8}{'page s':>8}{'job MB':>8}{'page MB':>9}{'heap MB':>9}")
        for f in files:
            times, peaks = {}, {}
            for name, cmd in commands:
                t, rc, mb = load_speed.best_timed([f if c == "IN" else c for c in cmd], a.rounds)
                times[name] = t if rc in (0, 3) else None
                peaks[name] = mb
            native, rc, native_mem = load_speed.best_timed([job, "unprotect", f, load_speed.JOB_OPTIONS, "-o", out],
                                                           a.rounds)
            page = load_speed.page_engine("unprotect", f, a.rounds)
            row = f"{f.name[:27]:28}{f.stat().st_size / 1e6:7.1f}"
            row += "".join(f"{times[n]:11.3f}" if times[n] is not None else f"{'failed':>11}" for n, _ in commands)

            def ratio(x, y):
                return f"{times[x] / times[y]:.2f}" if times[x] and times[y] else "-"
            row += f"{ratio('gc', 'qpdf'):>9}{ratio('gc', 'mutool'):>11}{ratio('preserve', 'qpdf'):>11}"
            row += "".join(f"{peaks[n]:12.0f}" for n, _ in commands)
            row += (f"  |{cell(native if rc == 0 else None, '8.3f')}{cell(page[0] if page else None, '8.3f')}"
                    f"{native_mem:8.0f}{cell(page[1] if page else None, '9.0f')}{cell(page[2] if page else None, '9.0f')}")
            print(row, flush=True)


if __name__ == "__main__":
    main()
