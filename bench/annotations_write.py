#!/usr/bin/env python3
"""writeAnnotations on a large book: 1,000 highlights, 100 comments and 100 free texts
spread over its pages in one run, against the rewrite alone by `mutool clean IN OUT` and
`qpdf IN OUT` on the same file; wall times and ratios from one run (ours / theirs: below 1
means faster). Goal: at least as fast as mutool clean.

    bench/annotations_write.py [--build DIR] [PDF ...]

Without files it uses the big books of Debian's documentation packages that
bench/load_speed.py fetches (apt-get download into build/bench/pdfs), the first ones the
job accepts. Uses the release tree in build/release (built when missing).
"""
import argparse
import json
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from bench_support import ensure_release, pages, timed  # noqa: E402
import load_speed  # noqa: E402

FONTS = "/usr/share/fonts/truetype/liberation2"


def records(n):
    """Positions within 200 points of the top left fit every page of a book."""
    out = []
    for i in range(1000):
        x, y = 10 + i % 100, 10 + (i * 7) % 150
        out.append({"id": f"bench-h{i}", "pageNumber": 1 + i % n, "colour": "#ffd933", "kind": "highlight",
                    "quads": [[x, y, x + 80, y, x, y + 12, x + 80, y + 12]], "quotedText": "", "opacity": 0.5})
    for i in range(100):
        out.append({"id": f"bench-c{i}", "pageNumber": 1 + (i * 13) % n, "colour": "#ff0000", "kind": "comment",
                    "note": f"comment {i}", "at": [20 + i % 50, 20 + i % 60]})
        out.append({"id": f"bench-f{i}", "pageNumber": 1 + (i * 17) % n, "colour": "#000000", "kind": "freeText",
                    "box": [30, 30, 190, 60], "text": f"Free text number {i}", "fontSize": 10})
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build" / "release"))
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = Path(a.build)
    job = build / "tools" / "tarvik-job" / "tarvik-job"
    ensure_release(build, "tarvik-job", job)
    files = [Path(f) for f in a.files] or load_speed.fetch_books()
    print(f"{'file':28} {'pages':>6} {'ours s':>8} {'mutool s':>9} {'qpdf s':>8} {'/mutool':>8} {'/qpdf':>6}")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        for f in files:
            n = pages(f)
            if n == 0:
                continue
            options = tmp / "options.json"
            options.write_text(json.dumps({"add": records(n)}))
            ours, r = timed([job, "writeAnnotations", f, "@" + str(options), "-o", tmp / "ours.pdf", "--fonts", FONTS])
            if r.returncode != 0:
                print(f"{f.name:28} {n:6} refused: {r.stdout.decode(errors='replace')[:100]}")
                continue
            mutool, _ = timed(["mutool", "clean", f, tmp / "mutool.pdf"])
            qpdf, _ = timed(["qpdf", f, tmp / "qpdf.pdf"])
            print(f"{f.name:28} {n:6} {ours:8.2f} {mutool:9.2f} {qpdf:8.2f} {ours / mutool:8.2f} {ours / qpdf:6.2f}")


if __name__ == "__main__":
    main()
