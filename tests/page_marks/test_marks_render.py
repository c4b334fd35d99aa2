"""Saved page marks as the outside renderers draw them, at 72 dpi over the CropBox: the
output of one mark of every type differs from the input inside every new annotation's Rect
and nowhere more than 4 pixels outside their union (pdftoppm and mutool draw); with
pdftoppm's -hide-annotations the two render alike (the page's own content is untouched).
Page 2 is turned 90° with a CropBox offset, so the Rects are mapped as the viewer turns it
(the comment pin, NoRotate, stays upright at its Rect's top-left corner)."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import mark_fixtures as fx  # noqa: E402
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
FONTS = "/usr/share/fonts/truetype/liberation2"
SLACK = 4

t.need("qpdf", "pdftoppm", "mutool")
if not Path(FONTS).is_dir():
    t.skip("fonts-liberation2 is absent")
work = t.scratch()
failures = t.Failures()


def read_pnm(path):
    data = path.read_bytes()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    magic, width, height = fields[0], int(fields[1]), int(fields[2])
    channels = 3 if magic == b"P6" else 1
    return width, height, channels, data[pos:pos + width * height * channels]


def render_pdftoppm(pdf, page, stem, *extra):
    t.run(["pdftoppm", "-r", "72", "-cropbox", "-f", page, "-l", page, *extra, pdf, work / stem], check=True)
    return read_pnm(next(work.glob(f"{stem}*.ppm")))


def render_mutool(pdf, page, stem):
    out = work / f"{stem}.ppm"
    t.run(["mutool", "draw", "-q", "-r", "72", "-o", out, pdf, str(page)], check=True)
    return read_pnm(out)


def view_box(rect, crop, rotation):
    """A page-space rectangle in pixels of the turned CropBox."""
    cx0, cy0, cx1, cy1 = crop
    xs, ys = (rect[0], rect[2]), (rect[1], rect[3])
    points = []
    for x in xs:
        for y in ys:
            if rotation == 90:
                points.append((y - cy0, x - cx0))
            else:
                points.append((x - cx0, cy1 - y))
    return (min(p[0] for p in points), min(p[1] for p in points), max(p[0] for p in points),
            max(p[1] for p in points))


def differing(a, b):
    wa, ha, ca, da = a
    wb, hb, cb, db = b
    if (wa, ha, ca) != (wb, hb, cb):
        return None
    out = set()
    for i in range(wa * ha):
        if da[i * ca:(i + 1) * ca] != db[i * ca:(i + 1) * ca]:
            out.add((i % wa, i // wa))
    return out


src = work / "two.pdf"
src.write_bytes(fx.two_pages())
marks = fx.every_type()
(work / "marks.json").write_text(json.dumps(marks))
out = work / "out.pdf"
r = t.run([DEV, "marks-save", src, work / "marks.json", "-o", out, "--fonts", FONTS, "--now", "1700000001000"])
if r.returncode != 0:
    failures.add(f"marks-save: {r.stdout!r}")
    failures.finish(0)

qpdf = json.loads(t.run(["qpdf", "--json=2", "--json-key=qpdf", out]).stdout)["qpdf"][1]
pages = [qpdf["obj:3 0 R"]["value"], qpdf["obj:4 0 R"]["value"]]
crops = [[0, 0, 612, 792], [20, 30, 600, 780]]
rotations = [0, 90]
checked = 0
for page in (0, 1):
    new_rects = []
    for ref in pages[page].get("/Annots", []):
        d = qpdf[f"obj:{ref}"]["value"]
        if d.get("/NM") == "u:theirs":
            continue
        rect = d["/Rect"]
        if d.get("/F", 0) & 16 and rotations[page]:
            # NoRotate (the comment's pin): drawn upright from the Rect's top-left corner.
            x, y = view_box([rect[0], rect[3], rect[0], rect[3]], crops[page], rotations[page])[:2]
            new_rects.append((x, y, x + rect[2] - rect[0], y + rect[3] - rect[1]))
        else:
            new_rects.append(view_box(rect, crops[page], rotations[page]))
    for name, render in (("pdftoppm", lambda pdf, stem: render_pdftoppm(pdf, str(page + 1), stem)),
                         ("mutool", lambda pdf, stem: render_mutool(pdf, page + 1, stem))):
        before = render(src, f"{name}-in-{page}")
        after = render(out, f"{name}-out-{page}")
        diff = differing(before, after)
        if diff is None:
            failures.add(f"{name} page {page + 1}: the renders differ in size")
            continue
        for box in new_rects:
            inside = any(box[0] - 0.5 <= x <= box[2] + 0.5 and box[1] - 0.5 <= y <= box[3] + 0.5 for x, y in diff)
            failures.check(inside, f"{name} page {page + 1}: nothing drawn inside {box}")
        stray = [(x, y) for x, y in diff
                 if not any(b[0] - SLACK <= x <= b[2] + SLACK and b[1] - SLACK <= y <= b[3] + SLACK
                            for b in new_rects)]
        failures.check(not stray, f"{name} page {page + 1}: {len(stray)} pixels changed outside the marks, "
                                  f"e.g. {stray[:5]}")
        checked += 1
    hidden_before = render_pdftoppm(src, str(page + 1), f"hidden-in-{page}", "-hide-annotations")
    hidden_after = render_pdftoppm(out, str(page + 1), f"hidden-out-{page}", "-hide-annotations")
    failures.check(differing(hidden_before, hidden_after) == set(), f"page {page + 1}: the page content changed")

failures.finish(checked)
