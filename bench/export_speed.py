#!/usr/bin/env python3
"""Export and table extraction against poppler, as ratios of wall time from one run (ours /
theirs; below 1 means we are faster):

- `page-tool export --format txt` of the largest corpus PDFs with visible text (up to 2,000
  pages) against `pdftotext` of the same file;
- `page-tool table --xlsx` of a 150 by 10 table made with ghostscript against
  `pdftotext -bbox` of the same page.

    bench/export_speed.py [COUNT]
Needs web/node_modules (cd web && npm ci) and the bundle (cd web && npm run build:tool). Goal:
export within 3 times pdftotext, the table within 2 times. Node's start is part of our times.
"""
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "page_tool"))
from page_tool import TOOL, Page, make_pdf  # noqa: E402

CORPUS = ROOT.parent / "shared" / "corpus"


def timed(args):
    start = time.perf_counter()
    r = subprocess.run([str(a) for a in args], capture_output=True)
    return time.perf_counter() - start, r.returncode


def main():
    if not TOOL.is_file():
        sys.exit(f"{TOOL} is missing: cd web && npm run build:tool")
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    work = Path(tempfile.mkdtemp(prefix="export-speed-"))
    files = sorted((p for p in CORPUS.rglob("*.pdf") if p.is_file()), key=lambda p: p.stat().st_size, reverse=True)
    done = 0
    for pdf in files:
        if done >= count:
            break
        info = subprocess.run(["pdfinfo", str(pdf)], capture_output=True)
        if info.returncode != 0 or b"Encrypted:      yes" in info.stdout:
            continue
        text = subprocess.run(["pdftotext", "-l", "3", str(pdf), "-"], capture_output=True).stdout
        if len(text.split()) < 20:
            continue
        ours, code = timed(["node", TOOL, "export", pdf, "--format", "txt", work / "out.txt", "--accept-empty"])
        if code != 0:
            continue
        theirs, _ = timed(["pdftotext", pdf, work / "ref.txt"])
        done += 1
        print(f"export {pdf.name}: {ours:.2f} s against pdftotext {theirs:.2f} s, ratio {ours / theirs:.2f}")
    page = Page()
    for r in range(150):
        for c in range(10):
            page.text(30 + c * 55, 780 - r * 5.1, f"{r}.{c}" if c else f"row{r}", size=4)
    table = make_pdf(work / "table.pdf", [page])
    ours, code = timed(["node", TOOL, "table", table, "--page", "1", "--region", "0,0,1,1", "--xlsx", work / "t.xlsx"])
    theirs, _ = timed(["pdftotext", "-bbox", "-f", "1", "-l", "1", table, work / "t.html"])
    print(f"table 150 x 10 (exit {code}): {ours:.2f} s against pdftotext -bbox {theirs:.2f} s, ratio {ours / theirs:.2f}")


if __name__ == "__main__":
    main()
