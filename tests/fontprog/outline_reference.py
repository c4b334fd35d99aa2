"""Glyph outlines of a font program as Debian's fontTools draws them, for the outline reader's
comparison. Run with /usr/bin/python3: outline_reference.py KIND FILE prints one JSON line
per glyph: glyph (its id, for sfnt and CFF programs), name, and the contours in the shape
normalise() gives, or error when fontTools cannot draw the glyph. KIND is sfnt, cff or type1.
"""
import json
import sys

from fontTools.pens.recordingPen import DecomposingRecordingPen


def expand_qcurve(points, current):
    """fontTools' qCurveTo(off1, ..., offN, on) as quadratic segments with the implied
    on-curve points; a final None closes a contour of off-curve points only."""
    segments = []
    points = list(points)
    start = None
    if points[-1] is None:
        first, last = points[0], points[-2]
        start = ((first[0] + last[0]) / 2, (first[1] + last[1]) / 2)
        points[-1] = start
    offs, on = points[:-1], points[-1]
    for i, p in enumerate(offs):
        end = on if i == len(offs) - 1 else ((p[0] + offs[i + 1][0]) / 2, (p[1] + offs[i + 1][1]) / 2)
        segments.append(("Q", [p, end]))
    return start, segments


def normalise(recording):
    """Contours as lists of (op, points): M first, then L, Q and C; closed and open ends alike."""
    contours, current = [], None
    for op, args in recording:
        if op == "moveTo":
            current = [("M", [tuple(args[0])])]
            contours.append(current)
        elif op == "lineTo":
            current.append(("L", [tuple(args[0])]))
        elif op == "curveTo":
            current.append(("C", [tuple(p) for p in args]))
        elif op == "qCurveTo":
            start, segments = expand_qcurve(args, current)
            if start is not None:
                current = [("M", [start])]
                contours.append(current)
            current.extend(segments)
        elif op in ("closePath", "endPath"):
            current = None
    return [[[op] + [c for p in pts for c in p] for op, pts in contour] for contour in contours]


def draw(glyph, glyph_set):
    pen = DecomposingRecordingPen(glyph_set)
    glyph.draw(pen)
    return normalise(pen.value)


def emit(out, gid, name, glyph, glyph_set):
    line = {"glyph": gid, "name": name}
    try:
        line["contours"] = draw(glyph, glyph_set)
    except Exception as e:  # noqa: BLE001 - what fontTools cannot draw is left out of the comparison
        line["error"] = f"{type(e).__name__}: {e}"
    out.write(json.dumps(line) + "\n")


def main():
    kind, path = sys.argv[1], sys.argv[2]
    out = sys.stdout
    if kind == "sfnt":
        from fontTools.ttLib import TTFont
        font = TTFont(path, fontNumber=0, lazy=False)
        glyph_set = font.getGlyphSet()
        for gid, name in enumerate(font.getGlyphOrder()):
            emit(out, gid, name, glyph_set[name], glyph_set)
    elif kind == "cff":
        from fontTools.cffLib import CFFFontSet
        import io
        cff = CFFFontSet()
        with open(path, "rb") as f:
            stream = io.BytesIO(f.read())  # read lazily by fontTools: kept open
        cff.decompile(stream, otFont=None)
        top = cff[cff.fontNames[0]]
        charstrings = top.CharStrings
        for gid, name in enumerate(top.getGlyphOrder()):
            emit(out, gid, name, charstrings[name], charstrings)
    elif kind == "type1":
        from fontTools import t1Lib
        with open(path, "rb") as f:
            data = f.read()
        if data[:1] == b"\x80":
            font = t1Lib.T1Font(path, kind="PFB")
        else:
            # A program embedded in a PDF may stop after its encrypted part: give it the
            # trailer of zeros that fontTools looks for.
            if not t1Lib.EEXECEND.search(data):
                data += b"\n" + b"0" * 512 + b"\ncleartomark\n"
            chunks = t1Lib.findEncryptedChunks(data)
            font = t1Lib.T1Font.__new__(t1Lib.T1Font)
            font.encoding = "ascii"
            font.data = b"".join(t1Lib.deHexString(c) if e and t1Lib.isHex(c[:4]) else c for e, c in chunks)
        glyph_set = font.getGlyphSet()
        for name in glyph_set.keys():
            emit(out, None, name, glyph_set[name], glyph_set)
    else:
        sys.exit(f"unknown kind {kind}")


if __name__ == "__main__":
    main()
