"""Reference values for the TrueType reader, computed with Debian's fontTools.

Run with /usr/bin/python3: fonttools_reference.py FONT... prints one JSON object per line
with the units per em, glyph count, advances (numberOfHMetrics of them), the character map
chosen by the reader's order of preference, and the post glyph names.
"""
import json
import sys

from fontTools.ttLib import TTFont

PREFERENCES = [(3, 10), (0, 6), (0, 4), (3, 1), (0, 3), (0, 2), (0, 1), (0, 0), (3, 0), (1, 0)]
READ_FORMATS = (0, 4, 6, 12)  # the formats the reader decodes; others fail the subtable


def reference(path):
    font = TTFont(path, fontNumber=0, lazy=True)
    order = font.getGlyphOrder()
    out = {
        "path": path,
        "unitsPerEm": font["head"].unitsPerEm,
        "glyphCount": font["maxp"].numGlyphs,
    }
    count = font["hhea"].numberOfHMetrics
    metrics = font["hmtx"].metrics
    out["advances"] = [metrics[order[i]][0] for i in range(min(count, len(order)))]
    chosen = None
    for platform, encoding in PREFERENCES:
        tables = [t for t in font["cmap"].tables if (t.platformID, t.platEncID) == (platform, encoding)]
        if not tables or tables[0].format not in READ_FORMATS:
            continue
        table = tables[0]
        mapping = {}
        for code, name in table.cmap.items():
            if table.format == 4 and code == 0xFFFF:
                continue
            gid = font.getGlyphID(name)
            if gid:
                mapping[code] = gid
        if mapping:
            chosen = {"platform": platform, "encoding": encoding, "mappings": sorted(mapping.items())}
            break
    out["cmap"] = chosen
    post = font["post"]
    out["postFormat"] = post.formatType
    out["postNames"] = order if post.formatType in (1, 2) else None
    return out


def main():
    for path in sys.argv[1:]:
        print(json.dumps(reference(path)), flush=True)


if __name__ == "__main__":
    main()
