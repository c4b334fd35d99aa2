#!/usr/bin/env python3
"""Saving the page's marks into a large document: 2,000 marks, 200 of each type (underline,
strike-out, comment, measurement, free text, rectangle, ellipse, line, arrow, image stamp)
spread over the pages, in one `marks-save` natively (`tarvik-dev`) and in the page engine
under Node (`wasm_tool.mjs`), against a `mutool run` script adding the same annotations and
saving compressed. Wall times from one run and the ratios (below 1 means faster); the page
engine's time leaves out what Node needs to start and compile the module. Goals: native at
least as fast as mutool, the page engine within 2x of native.

    bench/page_marks.py [--build DIR] [--count N] [PDF]

Without a file it takes the corpus document with the most pages (not encrypted). Uses the
release tree in build/release (tarvik-dev built when missing) and the page engine of
build/wasm-check with pako from web/node_modules.
"""
import argparse
import base64
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from bench_support import ensure_release, pages, timed  # noqa: E402

CORPUS = ROOT.parent / "shared" / "corpus"
FONTS = "/usr/share/fonts/truetype/liberation2"
NOW = 1766880000000
TYPES = ["underline", "strikeout", "comment", "measure", "freetext", "rectangle", "ellipse", "line", "arrow", "stamp"]


def png(width=60, height=20):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    left, right = bytes((200, 40, 40, 255)), bytes((40, 40, 200, 128))
    rows = b"".join(b"\0" + left * (width // 2) + right * (width - width // 2) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def marks(n_pages, count):
    image = base64.b64encode(png()).decode()
    scale = {"factor": 1 / 72, "unit": "in", "decimals": 2, "ratio": "1 in = 1 in"}
    out = []
    for i in range(count):
        kind = TYPES[i % len(TYPES)]
        page = (i * 7) % n_pages
        x, y = 40 + (i * 13) % 300, 60 + (i * 29) % 500
        rect = [x, y, x + 120, y + 40]
        mark = {"id": f"bench-{i}", "type": kind, "page": page, "color": "#c03020", "text": "", "note": f"note {i}",
                "createdAt": NOW - i * 1000, "data": {}}
        d = mark["data"]
        if kind in ("underline", "strikeout"):
            d["quadPoints"] = [x, y + 12, x + 120, y + 12, x, y, x + 120, y]
            if kind == "strikeout":
                d["rect"] = [x, y, x + 120, y + 12]
        elif kind == "comment":
            d["rect"] = [x, y, x + 20, y + 20]
        elif kind == "measure":
            which = ("distance", "perimeter", "area")[i % 3]
            pts = [[x, y], [x + 72, y]] if which == "distance" else [[x, y], [x + 72, y], [x, y + 72]]
            mark["color"] = "#bd3826"
            d.update({"kind": which, "points": pts, "scale": scale,
                      "rect": [min(p[0] for p in pts) - 4, min(p[1] for p in pts) - 4,
                               max(p[0] for p in pts) + 4, max(p[1] for p in pts) + 4]})
        elif kind == "freetext":
            mark["text"] = f"Text box {i}\nsecond line"
            d.update({"rect": rect, "fontSize": 12, "textFont": "sans", "textBold": False, "textItalic": False})
        else:
            d.update({"rect": rect, "points": [[x, y], [x + 120, y + 40]], "width": 2, "opacity": 0.8,
                      "fill": "#ffeeaa" if kind in ("rectangle", "ellipse") else "", "dashed": i % 2 == 0})
            if kind == "stamp":
                mark["text"] = "APPROVED"
                d["image"] = image
        out.append(mark)
    return out


MUTOOL_SCRIPT = r"""
var doc = new PDFDocument(scriptArgs[0]);
var marks = JSON.parse(read(scriptArgs[1]));
var pages = {};
function page(i) { if (!pages[i]) pages[i] = doc.loadPage(i); return pages[i]; }
function colour(c) { return [parseInt(c.substring(1, 3), 16) / 255, parseInt(c.substring(3, 5), 16) / 255,
                             parseInt(c.substring(5, 7), 16) / 255]; }
var subtype = {underline: "Underline", strikeout: "StrikeOut", comment: "Text", freetext: "FreeText",
               rectangle: "Square", ellipse: "Circle", line: "Line", arrow: "Line", stamp: "Stamp"};
for (var i = 0; i < marks.length; i++) {
  var m = marks[i], d = m.data, kind = m.type;
  if (kind == "measure") kind = {distance: "Line", perimeter: "PolyLine", area: "Polygon"}[d.kind];
  var a = page(m.page).createAnnotation(subtype[kind] || kind);
  a.setColor(colour(m.color));
  a.setContents(m.type == "freetext" ? m.text : m.note);
  if (m.type == "underline" || m.type == "strikeout") {
    var q = d.quadPoints; a.setQuadPoints([[q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]]]);
  } else if (m.type == "measure") {
    if (d.kind == "distance") a.setLine(d.points[0], d.points[1]);
    else a.setVertices(d.points);
  } else if (m.type == "line" || m.type == "arrow") {
    a.setLine(d.points[0], d.points[1]);
    if (m.type == "arrow") a.setLineEndingStyles("None", "OpenArrow");
    a.setBorder(d.width); a.setOpacity(d.opacity);
  } else {
    a.setRect(d.rect);
    if (d.width) { a.setBorder(d.width); a.setOpacity(d.opacity); }
    if (d.fill) a.setInteriorColor(colour(d.fill));
  }
  a.update();
}
doc.save(scriptArgs[2], "compress");
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build" / "release"))
    ap.add_argument("--count", type=int, default=2000)
    ap.add_argument("file", nargs="?")
    a = ap.parse_args()
    build = Path(a.build)
    dev = build / "tools" / "tarvik-dev"
    if dev.is_dir():  # a tool with its own folder is built inside it
        dev = dev / "tarvik-dev"
    ensure_release(build, "tarvik-dev", dev)
    engine = Path(os.environ.get("TARVIK_PAGE_ENGINE", ROOT / "build" / "wasm-check" / "page-engine"))
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(engine), TARVIK_PAKO=str(ROOT / "web" / "node_modules" / "pako"))
    have_wasm = (engine / "tarvik-engine.wasm").is_file()
    if a.file:
        f = Path(a.file)
    else:
        candidates = []
        for p in CORPUS.rglob("*.pdf"):
            enc = subprocess.run(["qpdf", "--show-encryption", str(p)], capture_output=True).stdout
            if b"not encrypted" in enc:
                candidates.append((pages(p), p.stat().st_size, p))
        if not candidates:
            print("no corpus document found; give a PDF")
            return 1
        f = sorted(candidates, reverse=True)[0][2]
    n = pages(f)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        listed = tmp / "marks.json"
        listed.write_text(json.dumps(marks(n, a.count)))
        script = tmp / "marks.js"
        script.write_text(MUTOOL_SCRIPT)
        out = tmp / "out.pdf"
        save = ["marks-save", f, listed, "-o", out, "--fonts", FONTS, "--now", str(NOW)]
        native, r = timed([dev] + save)
        if r.returncode != 0 or b'"ok":true' not in r.stdout:
            print(f"native save failed: {r.stdout[:200]!r} {r.stderr[:200]!r}")
            return 1
        print(f"{f.name}: {n} pages, {a.count} marks")
        page = float("nan")
        if have_wasm:
            none, small = tmp / "none.json", tmp / "small.pdf"
            none.write_text("[]")
            subprocess.run(["qpdf", "--empty", "--pages", f, "1", "--", small], capture_output=True)
            start, _ = timed(["node", ROOT / "tests" / "wasm" / "wasm_tool.mjs", "marks-save", small, none, "-o", out,
                              "--fonts", FONTS], env=env)
            page, w = timed(["node", ROOT / "tests" / "wasm" / "wasm_tool.mjs"] + save, env=env)
            page = page - start if w.returncode == 0 else float("nan")
            print(f"Node start and module compile: {start:.3f} s (left out of the page engine's time)")
        mutool, m = timed(["mutool", "run", script, f, listed, tmp / "mutool.pdf"])
        if m.returncode != 0:
            mutool = float("nan")
            print(f"mutool failed: {m.stderr[:200]!r}")
        print(f"native {native:.3f} s, page engine {page:.3f} s, mutool {mutool:.3f} s")
        print(f"native/mutool {native / mutool:.2f}, page/native {page / native:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
