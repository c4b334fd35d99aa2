#!/usr/bin/env python3
"""The compress job against `qpdf --recompress-flate --object-streams=generate` and
`mutool clean -gggz` on the same inputs: output size and wall time, as ratios from one
run (ours / theirs: below 1 means smaller or faster). Each command runs ROUNDS times,
interleaved, and its best time counts; every time includes reading and writing the files.

    bench/compress_speed.py [--rounds R] [PDF ...]

Without files: the big books of Debian's documentation packages that the job accepts (at
most 2,000 pages; fetched like bench/load_speed.py does), the six largest files of the
shared corpus, and those six again as qpdf writes them with their streams uncompressed
(the kind of bloated file the compress tool is for). Builds a release tree in
build/release first.
"""
import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import load_speed  # noqa: E402  (shares the fetching of the books and the timing)

ROOT = Path(__file__).resolve().parents[1]




def pages(path):
    r = subprocess.run(["qpdf", "--show-npages", path], capture_output=True)
    return int(r.stdout) if r.stdout.strip().isdigit() else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = ROOT / "build" / "release"
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   capture_output=True)
    subprocess.run(["cmake", "--build", build, "--target", "tarvik-job"], check=True, capture_output=True)
    job = build / "tools" / "tarvik-job" / "tarvik-job"

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        files = [Path(f) for f in a.files]
        if not files:
            files = [b for b in load_speed.fetch_books() if pages(b) <= 2000]
            corpus = ROOT.parent / "shared" / "corpus"
            if corpus.is_dir():
                largest = sorted(corpus.rglob("*.pdf"), key=lambda p: p.stat().st_size)[-6:]
                files += largest
                for p in largest:
                    big = tmp / f"uncompressed-{p.name}"
                    subprocess.run(["qpdf", "--stream-data=uncompress", "--object-streams=disable", p, big],
                                   capture_output=True)
                    if big.is_file() and big.stat().st_size:
                        files.append(big)
        outs = {n: tmp / f"{n}.pdf" for n in ("ours", "qpdf", "mutool")}
        commands = {
            "ours": [job, "compress", "IN", "{}", "-o", outs["ours"]],
            "qpdf": ["qpdf", "--recompress-flate", "--object-streams=generate", "IN", outs["qpdf"]],
            "mutool": ["mutool", "clean", "-gggz", "IN", outs["mutool"]],
        }
        print(f"{'file':34}{'in MB':>7}{'ours MB':>9}{'qpdf MB':>9}{'mutool MB':>10}"
              f"{'ours s':>8}{'qpdf s':>8}{'mutool s':>9}{'size/q':>8}{'size/m':>8}{'time/q':>8}{'time/m':>8}")
        for f in files:
            times, sizes = {}, {}
            note = ""
            for name, cmd in commands.items():
                outs[name].unlink(missing_ok=True)
                times[name], r = load_speed.best_time([f if c == "IN" else c for c in cmd], a.rounds)
                if name == "ours" and times[name] is not None and r.stdout:
                    report = json.loads(r.stdout)
                    sizes[name] = report["compressedSize"]
                    if not report["changed"]:
                        note = "  (returned unchanged)"
                elif times[name] is not None and outs[name].is_file():
                    sizes[name] = outs[name].stat().st_size
                if name == "ours" and times[name] is None:
                    note = "  " + json.loads(r.stdout or b'{"message":"failed"}')["message"]
                    # nothing to compare a refusal with (and mutool -ggg takes minutes on big books)
                    times.update(qpdf=None, mutool=None)
                    break
            mb = lambda n: f"{sizes[n] / 1e6:.2f}" if n in sizes else "-"  # noqa: E731
            sec = lambda n: f"{times[n]:.3f}" if times[n] is not None else "-"  # noqa: E731
            ratio = lambda d, x, y: f"{d[x] / d[y]:.2f}" if d.get(x) and d.get(y) else "-"  # noqa: E731
            print(f"{f.name[:33]:34}{f.stat().st_size / 1e6:7.2f}{mb('ours'):>9}{mb('qpdf'):>9}{mb('mutool'):>10}"
                  f"{sec('ours'):>8}{sec('qpdf'):>8}{sec('mutool'):>9}"
                  f"{ratio(sizes, 'ours', 'qpdf'):>8}{ratio(sizes, 'ours', 'mutool'):>8}"
                  f"{ratio(times, 'ours', 'qpdf'):>8}{ratio(times, 'ours', 'mutool'):>8}{note}", flush=True)


if __name__ == "__main__":
    main()
