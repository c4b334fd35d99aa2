#!/usr/bin/env python3
"""The structure-tree census and model (`tarvik-dev structure`) against `pdfinfo -struct`
on the same files: the largest tagged files of the shared corpus and a generated tree of
5,000 pages with 100,000 container kids (a Document of paragraphs, twenty per page, each
with its Pg and MCID, a ParentTree array per page). Wall times and ratios from one run
(ours / theirs: below 1 means faster). Goal: at least as fast as pdfinfo -struct.

    bench/structure_speed.py [--build DIR] [PDF ...]

Uses the release tree in build/release (built when missing).
"""
import argparse
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from bench_support import ensure_release, timed  # noqa: E402

CORPUS = ROOT.parent / "shared" / "corpus"
PAGES = 5000
PER_PAGE = 20


def generated(path):
    """The 5,000-page tree, written object by object."""
    first_page = 10
    first_element = first_page + PAGES
    content, font, root, document, parent_tree = 3, 4, 5, 6, 7
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /MarkInfo << /Marked true >> >>",
        2: b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (first_page + i) for i in range(PAGES)) +
           b"] /Count %d >>" % PAGES,
        font: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        root: b"<< /Type /StructTreeRoot /K 6 0 R /ParentTree 7 0 R /ParentTreeNextKey %d >>" % PAGES,
    }
    text = b"BT /F1 8 Tf 20 780 Td " + b" ".join(
        b"/P <</MCID %d>> BDC (Paragraph %d) Tj EMC 0 -12 Td" % (m, m) for m in range(PER_PAGE)) + b" ET"
    objects[content] = b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream"
    kids, nums = [], []
    for p in range(PAGES):
        objects[first_page + p] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R "
                                   b"/Resources << /Font << /F1 4 0 R >> >> /StructParents %d >>" % p)
        refs = []
        for m in range(PER_PAGE):
            n = first_element + p * PER_PAGE + m
            objects[n] = b"<< /Type /StructElem /S /P /P 6 0 R /Pg %d 0 R /K %d >>" % (first_page + p, m)
            refs.append(b"%d 0 R" % n)
        kids += refs
        nums.append(b"%d [%s]" % (p, b" ".join(refs)))
    objects[document] = b"<< /Type /StructElem /S /Document /P 5 0 R /K [" + b" ".join(kids) + b"] >>"
    objects[parent_tree] = b"<< /Nums [" + b" ".join(nums) + b"] >>"
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    path.write_bytes(out)
    return path


def largest_tagged(count=4):
    if not CORPUS.is_dir():
        return []
    tagged = [p for p in CORPUS.rglob("*.pdf") if p.is_file() and b"/StructTreeRoot" in p.read_bytes()]
    return sorted(tagged, key=lambda p: p.stat().st_size, reverse=True)[:count]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build" / "release"))
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = Path(a.build)
    dev = build / "tools" / "tarvik-dev"
    ensure_release(build, "tarvik-dev", dev)
    with tempfile.TemporaryDirectory() as tmp:
        files = [Path(f) for f in a.files] or [*largest_tagged(), generated(Path(tmp) / "generated-5000.pdf")]
        print(f"{'file':44} {'KB':>7} {'ours s':>8} {'pdfinfo s':>10} {'ratio':>6}  verdict")
        for f in files:
            ours, r = timed([dev, "structure", f])
            theirs, p = timed(["pdfinfo", "-struct", f])
            verdict = r.stdout.decode()[:60] if r.returncode == 0 else "error"
            for key in ('"tagged":true,', ):
                verdict = verdict.replace(key, "")
            ratio = ours / theirs if theirs > 0 else float("inf")
            print(f"{f.name[:44]:44} {f.stat().st_size // 1024:7} {ours:8.3f} {theirs:10.3f} {ratio:6.2f}  {verdict}")


if __name__ == "__main__":
    main()
