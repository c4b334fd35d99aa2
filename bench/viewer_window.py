#!/usr/bin/env python3
"""The viewer in the real window (WebKitGTK under Xvfb) against a bare page that shows the same
file with the viewer library's own component at its defaults, served by the same program in the
same kind of window. A 1,000-page document made with qpdf from a corpus PDF.

Figures, best of ROUNDS for each side, as ratios ours / bare:
- first: from the page's start to page 1 drawn (ours opens the file from the command line, the
  bare page fetches it from its own folder);
- last: from the End key to the last page drawn;
- peak: the web process's peak resident size (VmHWM) after all of it;
- busy: the longest gap between zero-delay timer callbacks while 200 pages scroll past (WebKit
  has no long-task entries; this is the longest stretch the main thread was busy).

    bench/viewer_window.py [--rounds R]
Needs the test build of the program (build/test, or TARVIK_BUILD) and the page's test build
(cd web && npm run build:e2e). The sanitizer build's host is slower than a release one; both
sides run in it.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import CORPUS  # noqa: E402

SOURCE_PDF = CORPUS / "debian" / "psnfss2e.pdf"
PAGES = 1000
SCRIPT = Path(__file__).with_name("viewer_window_page.js")
PDFJS = ROOT / "web" / "node_modules" / "pdfjs-dist"
OURS = ROOT / "web" / "dist-e2e"

BARE = """<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="pdfjs-dist/web/pdf_viewer.css">
<style>body{margin:0} #viewerContainer{position:absolute;inset:0;overflow:auto}</style></head>
<body><div id="viewerContainer"><div id="viewer" class="pdfViewer"></div></div>
<script type="module">
import * as pdfjsLib from "./pdfjs-dist/build/pdf.min.mjs";
globalThis.pdfjsLib = pdfjsLib;
pdfjsLib.GlobalWorkerOptions.workerSrc = "./pdfjs-dist/build/pdf.worker.min.mjs";
const { EventBus, PDFLinkService, PDFViewer } = await import("./pdfjs-dist/web/pdf_viewer.mjs");
const container = document.getElementById("viewerContainer");
const eventBus = new EventBus();
const linkService = new PDFLinkService({ eventBus });
const viewer = new PDFViewer({ container, eventBus, linkService });
linkService.setViewer(viewer);
window.bareLast = () => { viewer.currentPageNumber = viewer.pagesCount; };
const data = new Uint8Array(await (await fetch("big.pdf")).arrayBuffer());
const doc = await pdfjsLib.getDocument({ data }).promise;
viewer.setDocument(doc);
linkService.setDocument(doc, null);
</script></body></html>"""


def make_pdf(work):
    copies = -(-PAGES // 14)
    many = work / "many.pdf"
    subprocess.run(["qpdf", "--empty", "--pages", *[str(SOURCE_PDF), "1-z"] * copies, "--", str(many)], check=True)
    big = work / "big.pdf"
    subprocess.run(["qpdf", "--empty", "--pages", str(many), f"1-{PAGES}", "--", str(big)], check=True)
    return big


def bare_folder(work, pdf):
    folder = work / "bare"
    for part in ("build/pdf.min.mjs", "build/pdf.worker.min.mjs", "web/pdf_viewer.mjs", "web/pdf_viewer.css"):
        target = folder / "pdfjs-dist" / part
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(PDFJS / part, target)
    shutil.copytree(PDFJS / "web" / "images", folder / "pdfjs-dist" / "web" / "images")
    (folder / "index.html").write_text(BARE)
    shutil.copyfile(pdf, folder / "big.pdf")
    return folder


def web_processes(root):
    """The WebKit web processes started (at any depth) by the program."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            status = (entry / "status").read_text()
        except OSError:
            continue
        fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
        parents[int(entry.name)] = (int(fields["PPid"].strip()), fields["Name"].strip(), fields.get("VmHWM", "0 kB"))
    found = []
    for pid, (ppid, name, hwm) in parents.items():
        up, seen = ppid, 0
        while up in parents and up != root and seen < 64:
            up, seen = parents[up][0], seen + 1
        if up == root and name.startswith("WebKitWebProces"):
            found.append(int(hwm.split()[0]))
    return found


def next_report(d, phase, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = d.report(timeout=max(1, deadline - time.time()))
        if r.get("phase") == phase:
            return r
    raise AssertionError(f"no {phase!r} report")


def run(args, page):
    with DesktopSession() as d:
        d.start(args=args, script=SCRIPT, page=page)
        wid = d.window(timeout=60)
        shown = next_report(d, "first", 120)
        first = shown["first"]
        time.sleep(1.5)
        d.keys(wid, "End")
        done = next_report(d, "done", 300)
        peak = max(web_processes(d.app.pid), default=0)
        return {"first": first, "last": done["last"], "peak": peak, "busy": done["longest"], "pages": done["pages"], "marks": shown["marks"]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=2)
    opts = parser.parse_args()
    if not SOURCE_PDF.exists():
        sys.exit(f"{SOURCE_PDF} is absent")
    if not (OURS / "index.html").exists():
        sys.exit("the page's test build is absent (cd web && npm run build:e2e)")
    with tempfile.TemporaryDirectory(prefix="tarvik-viewer-bench-") as tmp:
        work = Path(tmp)
        pdf = make_pdf(work)
        size = pdf.stat().st_size
        bare = bare_folder(work, pdf)
        rounds = []
        for _ in range(opts.rounds):
            b = run([], bare)
            o = run([str(pdf)], OURS)
            print(f"  round: ours {o}, bare {b}", flush=True)
            rounds.append({"ours": o, "bare": b})
    best = lambda side, key: min(r[side][key] for r in rounds)  # noqa: E731
    print(f"viewer in the real window on {PAGES} pages ({size / 1e6:.1f} MB), best of {len(rounds)} rounds:")
    for key, unit in (("first", "ms"), ("last", "ms"), ("peak", "kB"), ("busy", "ms")):
        o, b = best("ours", key), best("bare", key)
        print(f"  {key}: ours {o:.0f} {unit}, bare {b:.0f} {unit}, ratio {o / max(1e-9, b):.2f}")


if __name__ == "__main__":
    main()
