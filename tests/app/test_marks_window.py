"""Marks in the real window (test build of the page): a PDF made by ghostscript with words at
known places is opened; a drag over two words and H highlights them, a drag over a line and U
underlines it; T and a click open a text box, typed in and closed with Escape; D and a drag
draw ink. Ctrl+S writes the file in place, and qpdf reads back one Highlight and one Underline
whose QuadPoints cover those words' boxes as pdftotext -bbox gives them, a FreeText holding the
typed text with the mark's own description, and an Ink with its strokes; the file passes
qpdf --check, its text is as before, and poppler draws each annotation inside its rectangle and
nothing elsewhere. Opened again, the marks come back and a save keeps the annotations."""
import json
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, need, require_test_commands, skip  # noqa: E402

require_test_commands()
need("gs", "qpdf", "pdftotext", "pdftoppm")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
SCRIPT = Path(__file__).with_name("marks_page.js")

failures = Failures()
check = failures.check
HIGHLIGHTED = ["Highlight", "these"]
UNDERLINED = ["Underline", "this", "line"]
TYPED = "Boxed note"
# Empty page space (PDF points) for the text box and the ink stroke, in the part of page 1
# the window shows at first.
BOX_AT = (72, 470)
INK_FROM, INK_TO = (420, 700), (560, 580)


def make_fixture(path):
    program = ("<< /PageSize [612 792] >> setpagedevice /Helvetica findfont 28 scalefont setfont "
               "72 640 moveto (Highlight these words) show 72 520 moveto (Underline this line) show showpage")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", f"-sOutputFile={path}", "-c", program],
                   check=True, timeout=120, capture_output=True)


def words_of(path):
    """Page 1's words in reading order, each with its box in PDF points (bottom-left origin):
    x0, y0, x1, y1; and the page's height."""
    text = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", str(path), "-"], capture_output=True, text=True, check=True).stdout
    height = float(re.search(r'<page width="[\d.]+" height="([\d.]+)"', text).group(1))
    words = []
    for x0, y0, x1, y1, word in re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]+)</word>', text):
        words.append((word, (float(x0), height - float(y1), float(x1), height - float(y0))))
    return words, height


def word_boxes(path):
    words, height = words_of(path)
    return dict(words), height


def annotations(path):
    """Subtype -> list of annotation dictionaries, as qpdf reads the file."""
    json_text = subprocess.run(["qpdf", "--json=1", "--json-key=pages", "--json-key=objects", str(path)],
                               capture_output=True, text=True, check=True).stdout
    data = json.loads(json_text)
    objects = data["objects"]

    def resolve(v):
        return objects.get(v) if isinstance(v, str) and v.endswith(" R") else v

    found = {}
    for page in data["pages"]:
        annots = resolve(objects[page["object"]].get("/Annots")) or []
        for a in annots:
            d = resolve(a)
            found.setdefault(d.get("/Subtype", "?").lstrip("/"), []).append(d)
    return found


def render(path):
    """Page 1 drawn by poppler at 72 dpi (a pixel a point): width, height and RGB bytes."""
    ppm = subprocess.run(["pdftoppm", "-r", "72", "-f", "1", "-l", "1", str(path)], capture_output=True, check=True, timeout=120).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
    assert header, f"pdftoppm gave no PPM: {ppm[:40]!r}"
    w, h = int(header.group(1)), int(header.group(2))
    return w, h, ppm[header.end():header.end() + w * h * 3]


def changed_pixels(before, after, threshold=30):
    """The pixels (x, y) where any channel differs by more than the threshold."""
    w, h, a = before
    w2, h2, b = after
    assert (w, h) == (w2, h2), f"the renders differ in size: {(w, h)} and {(w2, h2)}"
    return [(i // 3 % w, i // 3 // w) for i in range(0, len(a), 3)
            if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > threshold]


def pixel_box(rect, page_height, slack=0):
    """An annotation's /Rect as a pixel box (x0, y0, x1, y1) at 72 dpi, grown by the slack."""
    x0, y0, x1, y1 = (float(v) for v in rect)
    return (min(x0, x1) - slack, page_height - max(y0, y1) - slack, max(x0, x1) + slack, page_height - min(y0, y1) + slack)


def inside(p, box):
    return box[0] <= p[0] <= box[2] and box[1] <= p[1] <= box[3]


def covers(quads, box, slack=3.0):
    """Whether the union of the quads' bounding boxes covers the box's centre line end to end."""
    x0, y0, x1, y1 = box
    middle = (y0 + y1) / 2
    spans = []
    for i in range(0, len(quads) - 7, 8):
        xs, ys = quads[i:i + 8:2], quads[i + 1:i + 8:2]
        if min(ys) - slack <= middle <= max(ys) + slack:
            spans.append((min(xs), max(xs)))
    return any(a - slack <= x0 and x1 <= b + slack for a, b in spans)


# The page reports only what changed: the latest report holds until the next one.
latest = {}


def until(d, test, what, timeout=60):
    deadline = time.time() + timeout
    seen = latest.get(d.app.pid)
    if seen is not None and test(seen):
        return seen
    while time.time() < deadline:
        try:
            seen = d.report(timeout=max(1, deadline - time.time()))
        except AssertionError:
            break
        latest[d.app.pid] = seen
        if test(seen):
            return seen
    raise AssertionError(f"{what}; last report: {seen}")


def settled(d, r, quiet=1.5):
    """The latest report once none has come for `quiet` seconds (the layout has settled)."""
    while True:
        try:
            r = latest[d.app.pid] = d.report(timeout=quiet)
        except AssertionError:
            return r


def drawn(r):
    return r["ready"] and r["shown"] is not None and r["shown"]["loaded"] and r["shown"]["rect"][2] > 100


def screen(r, view, height, width, p):
    """A PDF point of page 1 on the screen, as the report places the page."""
    left, top, w, h = r["shown"]["rect"]
    return round(view[0] + left + p[0] / width * w), round(view[1] + top + (height - p[1]) / height * h)


def click(d, wid, r, view, height, width, point):
    x, y = screen(r, view, height, width, point)
    assert view[1] <= y < view[1] + r["inner"][1], f"{point} is not on the screen: the page is at {r['shown']['rect']}"
    d.x(["xdotool", "windowactivate", "--sync", wid])
    d.x(["xdotool", "mousemove", "--sync", str(x), str(y)])
    d.x(["xdotool", "click", "1"])


def drag(d, wid, r, view, height, width, start, end):
    """Presses at one PDF point and releases at another, on page 1 as the report places it."""
    (x0, y0), (x1, y1) = screen(r, view, height, width, start), screen(r, view, height, width, end)
    d.x(["xdotool", "windowactivate", "--sync", wid])
    d.x(["xdotool", "mousemove", "--sync", str(x0), str(y0)])
    d.x(["xdotool", "mousedown", "1"])
    for step in range(1, 9):
        d.x(["xdotool", "mousemove", "--sync", str(x0 + (x1 - x0) * step // 8), str(y0 + (y1 - y0) * step // 8)])
        time.sleep(0.05)
    d.x(["xdotool", "mouseup", "1"])
    time.sleep(0.3)


def kinds(r):
    return sorted(m["type"] for m in (r["marks"] or []) if not m["deleted"])


with DesktopSession() as d:
    folder = d.home / "docs"
    folder.mkdir()
    pdf = folder / "words.pdf"
    make_fixture(pdf)
    original = d.home / "original.pdf"
    shutil.copyfile(pdf, original)
    boxes, height = word_boxes(pdf)
    width = 612.0
    if not all(w in boxes for w in HIGHLIGHTED + UNDERLINED):
        skip(f"ghostscript's fixture does not read back as expected: {sorted(boxes)}")

    d.start(args=[str(pdf)], script=SCRIPT, page=PAGE)
    wid = d.window(timeout=60)
    r = settled(d, until(d, drawn, "page 1 was not drawn"))
    check(drawn(r), f"page 1 is not drawn once settled: {r}")
    x, y, w, h = d.geometry(wid)
    view = (x + (w - r["inner"][0]), y + (h - r["inner"][1]))

    def across(words):
        first, last = boxes[words[0]], boxes[words[-1]]
        middle = (first[1] + first[3]) / 2
        return (first[0] + 1, middle), (last[2] - 1, middle)

    def mark(words, key, kind):
        """Selects the words and presses the key; a drag the busy window missed is made again."""
        for attempt in range(3):
            drag(d, wid, r, view, height, width, *across(words))
            d.keys(wid, key)
            try:
                return until(d, lambda r: kind in kinds(r), f"{key.upper()} did not {kind} the selection",
                             timeout=20 if attempt < 2 else 60)
            except AssertionError:
                if attempt == 2:
                    raise

    def text_box(text):
        """T, a click in empty space, the text typed, then Escape; a click the busy window
        missed is made again."""
        for attempt in range(3):
            wait = 20 if attempt < 2 else 60
            try:
                d.keys(wid, "t")
                # The tool's bar can move the page down a little.
                armed = settled(d, until(d, lambda r: r["mode"] == "freetext", "T did not arm the text box tool", timeout=wait), quiet=1)
                click(d, wid, armed, view, height, width, BOX_AT)
                until(d, lambda r: r["typing"] is not None, "the click with T opened no text box to type in", timeout=wait)
                break
            except AssertionError:
                if attempt == 2:
                    raise
        d.x(["xdotool", "type", "--delay", "60", text])
        until(d, lambda r: r["typing"] == text, f"the text box does not hold {text!r}")
        d.keys(wid, "Escape")
        return until(d, lambda r: r["typing"] is None and any(m["type"] == "freetext" and m["text"] == text for m in r["marks"] or []),
                     "Escape did not close the text box into a mark holding the typed text")

    def ink(start, end):
        """D, a drag, then Escape; a drag the busy window missed is made again."""
        for attempt in range(3):
            wait = 20 if attempt < 2 else 60
            try:
                d.keys(wid, "d")
                armed = settled(d, until(d, lambda r: r["mode"] == "ink", "D did not arm the ink tool", timeout=wait), quiet=1)
                drag(d, wid, armed, view, height, width, start, end)
                d.keys(wid, "Escape")
                return until(d, lambda r: "ink" in kinds(r), "D and a drag drew no ink", timeout=wait)
            except AssertionError:
                if attempt == 2:
                    raise

    r = mark(HIGHLIGHTED, "h", "highlight")
    r = mark(UNDERLINED, "u", "underline")
    check(kinds(r) == ["highlight", "underline"], f"marks: {r['marks']}")
    r = text_box(TYPED)
    r = ink(INK_FROM, INK_TO)
    check(kinds(r) == ["freetext", "highlight", "ink", "underline"], f"marks: {r['marks']}")
    box_id = next(m["id"] for m in r["marks"] if m["type"] == "freetext")

    d.keys(wid, "ctrl+s")
    until(d, lambda r: r["message"] == "Saved", "Ctrl+S did not save")
    check(subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True).returncode == 0, "qpdf --check failed on the saved file")
    found = annotations(pdf)
    counts = {k: len(v) for k, v in found.items()}
    check(counts == {"Highlight": 1, "Underline": 1, "FreeText": 1, "Ink": 1}, f"annotations: {counts}")
    for subtype, words in (("Highlight", HIGHLIGHTED), ("Underline", UNDERLINED)):
        for a in found.get(subtype, [])[:1]:
            quads = [float(v) for v in a.get("/QuadPoints", [])]
            for word in words:
                check(covers(quads, boxes[word]), f"the {subtype}'s QuadPoints {quads} do not cover {word} {boxes[word]}")
            if subtype == "Highlight":
                # The word after the selection stays out.
                check(not covers(quads, boxes["words"], slack=0), f"the Highlight's QuadPoints {quads} also cover 'words'")
    # The page's own text is as it was; poppler reads the text box's words too, from its
    # appearance, inside its rectangle.
    before_words, after_words = words_of(original)[0], words_of(pdf)[0]
    same = lambda a, b: a[0] == b[0] and all(abs(u - v) <= 0.5 for u, v in zip(a[1], b[1]))
    kept = [w for w in after_words if any(same(w, o) for o in before_words)]
    added = [w for w in after_words if w not in kept]
    check(len(kept) == len(before_words) and all(same(a, b) for a, b in zip(kept, before_words)),
          f"the page's words changed: {before_words} -> {after_words}")
    box_rects = [[float(v) for v in a.get("/Rect", [0, 0, 0, 0])] for a in found.get("FreeText", [])]
    check([w for w, _ in added] == TYPED.split()
          and all(any(r[0] - 1 <= b[0] and b[2] <= r[2] + 1 and r[1] - 1 <= b[1] and b[3] <= r[3] + 1 for r in box_rects) for _, b in added),
          f"the words added to the page are not the text box's, inside {box_rects}: {added}")
    for a in found.get("FreeText", [])[:1]:
        check(a.get("/Contents") == TYPED, f"the FreeText's Contents: {a.get('/Contents')!r}")
        check(a.get("/QuenlowKind") == "freetext", f"the FreeText's QuenlowKind: {a.get('/QuenlowKind')!r}")
        try:
            stored = json.loads(a.get("/QuenlowMarkup", ""))
        except (TypeError, ValueError) as e:
            stored = {}
            check(False, f"the FreeText's QuenlowMarkup is not JSON ({e}): {a.get('/QuenlowMarkup')!r}")
        check(isinstance(stored, dict) and stored.get("id") == box_id and stored.get("type") == "freetext"
              and stored.get("text") == TYPED and stored.get("page") == 0,
              f"the FreeText's QuenlowMarkup is not the mark {box_id}: {stored}")
        left, bottom, right, top = (float(v) for v in a.get("/Rect", [0, 0, 0, 0]))
        check(left - 3 <= BOX_AT[0] <= right + 3 and bottom - 3 <= BOX_AT[1] <= top + 3,
              f"the FreeText's Rect {a.get('/Rect')} is not where the click was, {BOX_AT}")
    for a in found.get("Ink", [])[:1]:
        paths = [[float(v) for v in path] for path in a.get("/InkList", [])]
        check(paths and all(len(path) >= 4 for path in paths), f"the Ink's InkList: {a.get('/InkList')}")
        points = [(path[i], path[i + 1]) for path in paths for i in range(0, len(path) - 1, 2)]
        # The stroke follows the drag: from one end of it to the other, and no further.
        near = lambda p, q: abs(p[0] - q[0]) <= 12 and abs(p[1] - q[1]) <= 12
        check(points and any(near(p, INK_FROM) for p in points) and any(near(p, INK_TO) for p in points)
              and all(INK_FROM[0] - 12 <= x <= INK_TO[0] + 12 and INK_TO[1] - 12 <= y <= INK_FROM[1] + 12 for x, y in points),
              f"the Ink's points {points} do not follow the drag from {INK_FROM} to {INK_TO}")

    # Poppler draws each annotation inside its rectangle, and nothing outside them changes.
    before, after = render(original), render(pdf)
    changes = changed_pixels(before, after)
    page_height = before[1]
    for subtype, items in sorted(found.items()):
        for a in items:
            box = pixel_box(a.get("/Rect", [0, 0, 0, 0]), page_height)
            drawn_there = sum(1 for p in changes if inside(p, box))
            check(drawn_there >= 10, f"poppler draws the {subtype} at {a.get('/Rect')} with {drawn_there} pixels changed")
    boxes_drawn = [pixel_box(a.get("/Rect", [0, 0, 0, 0]), page_height, slack=3) for items in found.values() for a in items]
    stray = [p for p in changes if not any(inside(p, b) for b in boxes_drawn)]
    check(not stray, f"{len(stray)} pixels changed outside the annotations' rectangles, e.g. {stray[:10]}")
    status = d.close()
    check(status == 0, f"the program ended with status {status}")

    # Opened again: the marks come back once, and a save writes no copies.
    d.start(args=[str(pdf)], script=SCRIPT, page=PAGE)
    wid = d.window(timeout=60)
    until(d, drawn, "page 1 was not drawn after reopening")
    # The text box comes back as the same mark, taken over from the file.
    r = until(d, lambda r: any(m["type"] == "freetext" for m in r["marks"] or []), "the text box did not come back after reopening")
    check([m["id"] for m in r["marks"] if m["type"] == "freetext"] == [box_id], f"the text box came back as {r['marks']}, not as {box_id}")
    time.sleep(2)
    d.keys(wid, "ctrl+s")
    until(d, lambda r: r["message"] == "Saved", "Ctrl+S did not save the reopened file")
    check(subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True).returncode == 0, "qpdf --check failed after the second save")
    resaved = annotations(pdf)
    again = {k: len(v) for k, v in resaved.items()}
    check(again == counts, f"a reopen and save changed the annotations: {counts} -> {again}")
    names = lambda found: sorted((k, a.get("/NM")) for k, v in found.items() for a in v)
    check(names(resaved) == names(found), f"a reopen and save renamed the annotations: {names(found)} -> {names(resaved)}")
    status = d.close()
    check(status == 0, f"the second run ended with status {status}")

failures.end("highlight, underline, text box and ink by keys and the pointer, saved in place and read back by qpdf and poppler")
