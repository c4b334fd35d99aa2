"""Saved page marks as the outside renderers draw them, at 72 dpi over the CropBox: the
output of one mark of every type differs from the input inside every new annotation's Rect
and nowhere more than 4 pixels outside their union (pdftoppm and mutool draw); with
pdftoppm's -hide-annotations the two render alike (the page's own content is untouched).
Page 2 is turned 90° with a CropBox offset, so the Rects are mapped as the viewer turns it
(the comment pin, NoRotate, stays upright at its Rect's top-left corner). A stamp's picture
stands upright on pages turned 0, 90, 180 and 270 degrees."""
import base64
import json
import struct
import sys
import zlib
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

# A stamp's picture stands upright as each page is shown: a picture with a green top band,
# red on the left and blue on the right, 180 × 52 points as shown (sides swapped in the file
# on pages turned a quarter), on pages turned 0, 90, 180 and 270 degrees.
def banded_png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = []
    for y in range(height):
        row = bytearray(b"\0")
        for x in range(width):
            row += bytes([0, 160, 0] if y < height // 4 else [255, 0, 0] if x < width // 2 else [0, 0, 255])
        rows.append(bytes(row))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows)))
            + chunk(b"IEND", b""))


turns = (0, 90, 180, 270)
turned_src = work / "turned.pdf"
turned_src.write_bytes(fx.pdf([b"<< /Type /Catalog /Pages 2 0 R >>",
                               b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>"]
                              + [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate %d >>" % r
                                 for r in turns]))
picture = base64.b64encode(banded_png(90, 26)).decode()
stamps = []
for page, turn in enumerate(turns):
    w, h = (52, 180) if turn in (90, 270) else (180, 52)
    stamps.append(fx.mark(f"s{turn}", "stamp", page, fx.shape_data([300 - w / 2, 400 - h / 2, 300 + w / 2, 400 + h / 2],
                                                                    image=picture), text="Approved"))
(work / "stamps.json").write_text(json.dumps(stamps))
turned_out = work / "turned-out.pdf"
r = t.run([DEV, "marks-save", turned_src, work / "stamps.json", "-o", turned_out, "--fonts", FONTS])
failures.check(r.returncode == 0, f"marks-save of the turned stamps: {r.stdout!r}")
for page, turn in enumerate(turns):
    if r.returncode != 0:
        break
    width, height, channels, data = render_pdftoppm(turned_out, str(page + 1), f"turned-{page}")

    def colour(x, y):
        p = data[(y * width + x) * channels:(y * width + x + 1) * channels]
        return "green" if p[1] > 120 and p[0] < 80 else "red" if p[0] > 200 and p[2] < 80 else \
            "blue" if p[2] > 200 and p[0] < 80 else "other"
    drawn = [(x, y) for y in range(height) for x in range(width) if colour(x, y) != "other"]
    if not drawn:
        failures.add(f"page turned {turn}: the stamp is not drawn")
        continue
    x0, y0 = min(p[0] for p in drawn), min(p[1] for p in drawn)
    x1, y1 = max(p[0] for p in drawn), max(p[1] for p in drawn)
    failures.check(abs((x1 - x0 + 1) - 180) <= 2 and abs((y1 - y0 + 1) - 52) <= 2,
                   f"page turned {turn}: the stamp is {x1 - x0 + 1} × {y1 - y0 + 1} pixels as shown, not 180 × 52")
    seen = (colour((x0 + x1) // 2, y0 + 3), colour(x0 + 10, y1 - 10), colour(x1 - 10, y1 - 10))
    failures.check(seen == ("green", "red", "blue"),
                   f"page turned {turn}: top, left and right of the picture are {seen}, not green, red, blue")
    checked += 1

failures.finish(checked)
