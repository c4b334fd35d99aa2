"""fontTools' view of an embedded font subset, for test_embed_text.py (run with Debian's
/usr/bin/python3, which has python3-fonttools).

    embed_oracle.py SOURCE.ttf SUBSET.ttf TEXT

Prints JSON: `problems` (every way the subset differs from what it must be: table
checksums, the table set, maxp.numGlyphs, loca format, post format, the outlines of the
glyphs kept, emptiness of the others), `glyphs` (the glyph ID of each character of TEXT
but line breaks, through the source's best cmap) and `widths` (glyph ID -> advance x 1000
/ unitsPerEm rounded half away from zero, from the source's hmtx)."""
import json
import sys
from fractions import Fraction

from fontTools.ttLib import TTFont

SUBSET_TABLES = {"cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "OS/2", "post"}
REQUIRED = {"glyf", "head", "hhea", "hmtx", "loca", "maxp", "post"}


def outline(font, gid):
    """The glyph's outline as plain values, component glyphs by ID."""
    glyf = font["glyf"]
    g = glyf[font.getGlyphOrder()[gid]]
    if g.numberOfContours == 0:
        return {"empty": True}
    if g.isComposite():
        comps = []
        for c in g.components:
            comps.append({
                "glyph": font.getGlyphID(c.glyphName),
                "flags": c.flags,
                "x": getattr(c, "x", None), "y": getattr(c, "y", None),
                "points": [getattr(c, "firstPt", None), getattr(c, "secondPt", None)],
                "transform": [list(map(float, row)) for row in c.transform] if hasattr(c, "transform") else None,
            })
        program = g.program.getBytecode() if hasattr(g, "program") else b""
        return {"components": comps, "program": program.hex()}
    return {
        "contours": list(g.endPtsOfContours),
        "points": [tuple(p) for p in g.coordinates],
        "flags": list(g.flags),
        "bounds": [g.xMin, g.yMin, g.xMax, g.yMax],
        "program": g.program.getBytecode().hex(),
    }


def components(font, gid):
    g = font["glyf"][font.getGlyphOrder()[gid]]
    return [font.getGlyphID(c.glyphName) for c in g.components] if g.isComposite() else []


def main():
    source_path, subset_path, text = sys.argv[1], sys.argv[2], sys.argv[3]
    problems = []
    source = TTFont(source_path, lazy=False)
    try:
        subset = TTFont(subset_path, checkChecksums=2, lazy=False)
        for tag in subset.keys():
            if tag != "GlyphOrder":
                subset[tag]
    except Exception as e:  # a checksum assertion or a table that does not parse
        print(json.dumps({"problems": [f"fontTools cannot read the subset: {e!r}"], "glyphs": [], "widths": {}}))
        return

    cmap = source.getBestCmap()
    glyphs = []
    for ch in text:
        if ch in "\r\n":
            continue
        glyphs.append(source.getGlyphID(cmap[ord(ch)]) if ord(ch) in cmap else None)

    want_tables = {t for t in SUBSET_TABLES if t in source} | REQUIRED
    got_tables = set(subset.keys()) - {"GlyphOrder"}
    if got_tables != want_tables:
        problems.append(f"tables {sorted(got_tables)}, expected {sorted(want_tables)}")
    if subset["maxp"].numGlyphs != source["maxp"].numGlyphs:
        problems.append(f"numGlyphs {subset['maxp'].numGlyphs}, source {source['maxp'].numGlyphs}")
    if subset["head"].indexToLocFormat != 1:
        problems.append("loca is not long")
    if subset["post"].formatType != 3.0:
        problems.append(f"post format {subset['post'].formatType}")

    # Used glyphs, glyph 0 and everything composites are built from.
    keep = {0} | {g for g in glyphs if g is not None}
    work = list(keep)
    while work:
        for c in components(source, work.pop()):
            if c not in keep:
                keep.add(c)
                work.append(c)
    for gid in range(source["maxp"].numGlyphs):
        got = outline(subset, gid)
        if gid in keep:
            want = outline(source, gid)
            if got != want:
                problems.append(f"glyph {gid} differs from the source")
        elif not got.get("empty"):
            problems.append(f"glyph {gid} is not used but not empty")
        if len(problems) > 20:
            break
    sub_order, src_order = subset.getGlyphOrder(), source.getGlyphOrder()
    if [subset["hmtx"][n] for n in sub_order] != [source["hmtx"][n] for n in src_order]:
        problems.append("hmtx differs")

    upem = source["head"].unitsPerEm
    order = source.getGlyphOrder()
    widths = {}
    for g in sorted(keep):
        advance = source["hmtx"][order[g]][0]
        widths[g] = int(Fraction(advance * 1000, upem) + Fraction(1, 2))
    print(json.dumps({"problems": problems, "glyphs": glyphs, "widths": widths,
                      "composites": sorted(g for g in keep if components(source, g))}))


if __name__ == "__main__":
    main()
