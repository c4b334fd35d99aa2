"""Marks in the real window (test build of the page): a PDF made by ghostscript with words at
known places is opened; a drag over two words and H highlights them, a drag over a line and U
underlines it; Ctrl+S writes the file in place, and qpdf reads back one Highlight and one
Underline whose QuadPoints cover those words' boxes as pdftotext -bbox gives them, and passes
qpdf --check. Opened again, the marks come back and a save keeps the annotation counts."""
import json
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, need, require_test_commands, skip  # noqa: E402

require_test_commands()
need("gs", "qpdf", "pdftotext")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
SCRIPT = Path(__file__).with_name("marks_page.js")

failures = Failures()
check = failures.check
HIGHLIGHTED = ["Highlight", "these"]
UNDERLINED = ["Underline", "this", "line"]


def make_fixture(path):
    program = ("<< /PageSize [612 792] >> setpagedevice /Helvetica findfont 28 scalefont setfont "
               "72 640 moveto (Highlight these words) show 72 520 moveto (Underline this line) show showpage")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", f"-sOutputFile={path}", "-c", program],
                   check=True, timeout=120, capture_output=True)


def word_boxes(path):
    """Each word's box in PDF points (bottom-left origin): x0, y0, x1, y1."""
    text = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", str(path), "-"], capture_output=True, text=True, check=True).stdout
    height = float(re.search(r'<page width="[\d.]+" height="([\d.]+)"', text).group(1))
    boxes = {}
    for x0, y0, x1, y1, word in re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]+)</word>', text):
        boxes[word] = (float(x0), height - float(y1), float(x1), height - float(y0))
    return boxes, height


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


def until(d, test, what, timeout=60):
    deadline = time.time() + timeout
    seen = None
    while time.time() < deadline:
        try:
            seen = d.report(timeout=max(1, deadline - time.time()))
        except AssertionError:
            break
        if test(seen):
            return seen
    raise AssertionError(f"{what}; last report: {seen}")


def settled(d, r, quiet=1.5):
    """The latest report once none has come for `quiet` seconds (the layout has settled)."""
    while True:
        try:
            r = d.report(timeout=quiet)
        except AssertionError:
            return r


def drawn(r):
    return r["ready"] and r["shown"] is not None and r["shown"]["loaded"] and r["shown"]["rect"][2] > 100


def drag(d, wid, r, view, height, width, start, end):
    """Presses at one PDF point and releases at another, on page 1 as the report places it."""
    left, top, w, h = r["shown"]["rect"]

    def screen(p):
        return round(view[0] + left + p[0] / width * w), round(view[1] + top + (height - p[1]) / height * h)

    (x0, y0), (x1, y1) = screen(start), screen(end)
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

    r = mark(HIGHLIGHTED, "h", "highlight")
    r = mark(UNDERLINED, "u", "underline")
    check(kinds(r) == ["highlight", "underline"], f"marks: {r['marks']}")

    d.keys(wid, "ctrl+s")
    until(d, lambda r: r["message"] == "Saved", "Ctrl+S did not save")
    check(subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True).returncode == 0, "qpdf --check failed on the saved file")
    found = annotations(pdf)
    counts = {k: len(v) for k, v in found.items()}
    check(counts.get("Highlight") == 1 and counts.get("Underline") == 1, f"annotations: {counts}")
    for subtype, words in (("Highlight", HIGHLIGHTED), ("Underline", UNDERLINED)):
        for a in found.get(subtype, [])[:1]:
            quads = [float(v) for v in a.get("/QuadPoints", [])]
            for word in words:
                check(covers(quads, boxes[word]), f"the {subtype}'s QuadPoints {quads} do not cover {word} {boxes[word]}")
            if subtype == "Highlight":
                # The word after the selection stays out.
                check(not covers(quads, boxes["words"], slack=0), f"the Highlight's QuadPoints {quads} also cover 'words'")
    status = d.close()
    check(status == 0, f"the program ended with status {status}")

    # Opened again: the marks come back once, and a save writes no copies.
    d.start(args=[str(pdf)], script=SCRIPT, page=PAGE)
    wid = d.window(timeout=60)
    until(d, drawn, "page 1 was not drawn after reopening")
    time.sleep(2)
    d.keys(wid, "ctrl+s")
    until(d, lambda r: r["message"] == "Saved", "Ctrl+S did not save the reopened file")
    check(subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True).returncode == 0, "qpdf --check failed after the second save")
    again = {k: len(v) for k, v in annotations(pdf).items()}
    check(again == counts, f"a reopen and save changed the annotations: {counts} -> {again}")
    status = d.close()
    check(status == 0, f"the second run ended with status {status}")

failures.end("highlight and underline by drag and keys, saved in place and read back by qpdf")
