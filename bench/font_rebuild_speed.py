#!/usr/bin/env python3
"""Redaction font rebuild and leak scan speed, each in one run.

1. `tarvik-dev font-rebuild truetype` of the largest TrueType programs embedded in the
   corpus (mutool extract), keeping half their character-map keys, against python3-fonttools'
   subsetter (`/usr/bin/python3 -m fontTools.subset`) with the same glyph list. Goal: at most
   0.2x its time natively; the page engine (`wasm_tool.mjs font-rebuild`, a whole Node
   process) is shown beside it.
2. `tarvik-dev font-rebuild cff` of the largest CFF programs embedded in the corpus (CID-keyed
   ones first; half their glyphs, as CIDs when CID-keyed, else by the program's Encoding)
   against fontTools' own CFF subsetting (the subset module's methods on the "CFF " table,
   subroutines expanded as ours are, the same glyphs; a bare CFF is no file its command line
   takes), each a whole process. Same goal.
3. The leak checks: `apply-redactions --leak-checks` less `apply-redactions` on the largest
   corpus files (one mark over the first word of page 1), against
   `qpdf --qdf --object-streams=disable IN - | grep -a -c -i -F -f NEEDLES` with the removed
   word as the needle (both inflate every stream and search it). Goal: at most 1.5x.

    bench/font_rebuild_speed.py [--fonts N] [--cff N] [--files N]
Builds tarvik-dev in build/release; the page engine is build/wasm-check's.
"""
import argparse
import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench_support as bs  # noqa: E402
import redact_rewrite_speed as rr  # noqa: E402

ROOT = bs.ROOT
CORPUS = Path("/work/shared/corpus")
KEYS = r"""
import json, sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
table = max(f["cmap"].tables, key=lambda t: len(t.cmap))
keys = sorted(table.cmap)[::2]
order = f.getGlyphOrder()
print(json.dumps({"keys": keys, "gids": sorted({f.getGlyphID(table.cmap[k]) for k in keys})}))
"""

# fontTools' subsetting of a bare CFF program: glyph numbers in, the compiled table out.
CFF_SUBSET = r"""
import io, json, sys
from fontTools import subset, ttLib
from fontTools.cffLib import CFFFontSet
source, out, keep = sys.argv[1], sys.argv[2], json.load(open(sys.argv[3]))
font = ttLib.TTFont()
table = ttLib.newTable("CFF ")
table.cff = CFFFontSet()
table.cff.decompile(io.BytesIO(open(source, "rb").read()), font)
font["CFF "] = table
order = table.cff.topDictIndex[0].charset
font.setGlyphOrder(order)
options = subset.Options()
options.desubroutinize = True
s = subset.Subsetter(options)
s.glyphs = {order[g] for g in keep} | {".notdef"}
s.glyphs_emptied = set()
table.prune_pre_subset(font, options)
table.subset_glyphs(s)
table.prune_post_subset(font, options)
open(out, "wb").write(table.compile(font))
"""

# Half the glyphs of a bare CFF: the CIDs (CID-keyed) or codes (its Encoding) to keep, and
# the glyph numbers they are.
CFF_HALF = r"""
import io, json, sys
from fontTools.cffLib import CFFFontSet
c = CFFFontSet()
c.decompile(io.BytesIO(open(sys.argv[1], "rb").read()), None)
top = c.topDictIndex[0]
order = top.charset
if hasattr(top, "ROS"):
    gids = list(range(1, len(order)))[::2]
    print(json.dumps({"cid": True, "keys": [int(order[g][3:]) for g in gids], "gids": gids}))
else:
    encoding = top.Encoding
    if isinstance(encoding, str):
        from fontTools.encodings.StandardEncoding import StandardEncoding as encoding
    codes = [c for c, name in enumerate(encoding) if name != ".notdef" and name in top.CharStrings][::2]
    print(json.dumps({"cid": False, "keys": codes, "gids": sorted({order.index(encoding[c]) for c in codes})}))
"""


def largest_cff(work, count):
    found = []
    for pdf in sorted(CORPUS.rglob("*.pdf")):
        folder = Path(tempfile.mkdtemp(dir=work))
        subprocess.run(["mutool", "extract", pdf], cwd=folder, capture_output=True, timeout=300)
        found += [(p.suffix == ".cid", p.stat().st_size, p) for p in list(folder.glob("*.cid")) + list(folder.glob("*.cff"))]
    return [p for _, _, p in sorted(found, reverse=True)[:count]]


def largest_truetype(work, count):
    found = []
    for pdf in sorted(CORPUS.rglob("*.pdf")):
        folder = Path(tempfile.mkdtemp(dir=work))
        subprocess.run(["mutool", "extract", pdf], cwd=folder, capture_output=True, timeout=300)
        found += [(p.stat().st_size, p) for p in folder.glob("*.ttf")]
    return [p for _, p in sorted(found, reverse=True)[:count]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fonts", type=int, default=3)
    parser.add_argument("--cff", type=int, default=3)
    parser.add_argument("--files", type=int, default=3)
    args = parser.parse_args()
    build = ROOT / "build" / "release"
    tool = build / "tools" / "tarvik-dev"
    bs.ensure_release(build, "tarvik-dev", tool)
    engine = ROOT / "build" / "wasm-check" / "page-engine"
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(engine), TARVIK_PAKO=str(ROOT / "web" / "node_modules" / "pako"))
    work = Path(tempfile.mkdtemp(prefix="tarvik-bench-"))
    atexit.register(shutil.rmtree, work, True)
    print("font-rebuild truetype (half the map keys) against fontTools.subset")
    for font in largest_truetype(work, args.fonts):
        chosen = json.loads(subprocess.run(["/usr/bin/python3", "-c", KEYS, font], capture_output=True,
                                           check=True).stdout)
        codes = ",".join(map(str, chosen["keys"]))
        ours, r = bs.timed([tool, "font-rebuild", "truetype", font, "--codes", codes, "-o", work / "ours.ttf"])
        theirs, _ = bs.timed(["/usr/bin/python3", "-m", "fontTools.subset", font,
                              "--gids=" + ",".join(map(str, chosen["gids"])), "--output-file=" + str(work / "ft.ttf")])
        page, _ = bs.timed(["node", ROOT / "tests" / "wasm" / "wasm_tool.mjs", "font-rebuild", "truetype", font,
                            "--codes", codes, "-o", work / "wasm.ttf"], env=env)
        print(f"  {font.name} ({font.stat().st_size} bytes, {len(chosen['gids'])} glyphs kept): native "
              f"{ours * 1000:.1f} ms, fontTools {theirs * 1000:.1f} ms ({ours / theirs:.2f}x), page engine process "
              f"{page * 1000:.1f} ms; {r.stdout.decode().strip()[:60]}")
    print("font-rebuild cff (half the glyphs) against fontTools' CFF subsetting")
    for font in largest_cff(work, args.cff):
        half = json.loads(subprocess.run(["/usr/bin/python3", "-c", CFF_HALF, font], capture_output=True,
                                         check=True).stdout)
        codes = ",".join(map(str, half["keys"])) or "0"
        extra = ["--cids"] if half["cid"] else []
        ours, r = bs.timed([tool, "font-rebuild", "cff", font, "--codes", codes, *extra, "-o", work / "ours.cff"])
        gids = work / "gids.json"
        gids.write_text(json.dumps(half["gids"]))
        theirs, _ = bs.timed(["/usr/bin/python3", "-c", CFF_SUBSET, font, work / "ft.cff", gids])
        page, _ = bs.timed(["node", ROOT / "tests" / "wasm" / "wasm_tool.mjs", "font-rebuild", "cff", font,
                            "--codes", codes, *extra, "-o", work / "wasm.cff"], env=env)
        print(f"  {font.name} ({font.stat().st_size} bytes, {len(half['gids'])} glyphs kept"
              f"{', CID-keyed' if half['cid'] else ''}): native {ours * 1000:.1f} ms, fontTools {theirs * 1000:.1f} ms "
              f"({ours / theirs:.2f}x), page engine process {page * 1000:.1f} ms; {r.stdout.decode().strip()[:60]}")
    print("leak checks against qpdf --qdf | grep -F -f NEEDLES")
    files = sorted((p for p in CORPUS.rglob("*.pdf")), key=lambda p: p.stat().st_size, reverse=True)
    done = 0
    for pdf in files:
        if done >= args.files:
            break
        try:
            marks = rr.marks_for(pdf, 1)
        except Exception:  # a file without words on page 1
            continue
        if not marks:
            continue
        marks_path = work / "marks.json"
        marks_path.write_text(json.dumps(marks[:1]))
        plain, a = bs.timed([tool, "apply-redactions", pdf, marks_path, "-o", work / "plain.pdf"])
        checked, b = bs.timed([tool, "apply-redactions", pdf, marks_path, "-o", work / "checked.pdf", "--leak-checks"])
        if a.returncode != 0:
            continue
        needles = work / "needles.txt"
        needles.write_text("redacted-word\n")
        grep, _ = bs.timed(["sh", "-c", f"qpdf --qdf --object-streams=disable '{pdf}' - | grep -a -c -i -F -f '{needles}'"])
        scan = max(checked - plain, 0.0)
        print(f"  {pdf.name} ({pdf.stat().st_size} bytes): leak checks {scan * 1000:.0f} ms "
              f"({'refused' if b.returncode else 'passed'}), qpdf|grep {grep * 1000:.0f} ms ({scan / grep:.2f}x)")
        done += 1


if __name__ == "__main__":
    main()
