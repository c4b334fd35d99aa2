"""The page organiser in the real window (test build of the page), on a ghostscript PDF of three
pages of different sizes with text on each. By the pointer: the context menu's "Arrange pages",
page 3 dragged before page 1, the plan's page 2 moved to the end, the old page 1 turned right,
Done and Ctrl+S write the pages in that order (pdftotext page by page, pdfinfo -box for the
sizes and the 90 degree turn, qpdf --check clean), with the comment put on page 3 saved on the
new page 1; the document's Ctrl+Z and Ctrl+S bring the order and the comment's page back. By
the keyboard only: Shift+F10, "Arrange pages", Delete, Ctrl+Z, Delete, Enter and Ctrl+S write
the old pages 2 and 3 with their sizes; the document's Ctrl+Z and Ctrl+S write all three
again."""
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
need("gs", "qpdf", "pdftotext", "pdfinfo")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
SCRIPT = Path(__file__).with_name("organiser_page.js")

failures = Failures()
check = failures.check
PAGES = [((612, 792), "Alpha page"), ((500, 700), "Bravo page"), ((400, 600), "Charlie page")]
COMMENT = "On page three"


def make_fixture(path):
    program = " ".join(f"<< /PageSize [{w} {h}] >> setpagedevice /Helvetica findfont 24 scalefont setfont "
                       f"72 {h - 100} moveto ({text}) show showpage" for (w, h), text in PAGES)
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", f"-sOutputFile={path}", "-c", program],
                   check=True, timeout=120, capture_output=True)


def texts(path):
    count = int(re.search(r"Pages:\s+(\d+)", subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True, check=True).stdout).group(1))
    return [subprocess.run(["pdftotext", "-f", str(n), "-l", str(n), str(path), "-"], capture_output=True, text=True, check=True).stdout.strip()
            for n in range(1, count + 1)]


def boxes(path):
    """Each page's MediaBox size and rotation, as pdfinfo -box gives them."""
    info = subprocess.run(["pdfinfo", "-f", "1", "-l", "99", "-box", str(path)], capture_output=True, text=True, check=True).stdout
    sizes = {int(n): (round(float(x1) - float(x0)), round(float(y1) - float(y0)))
             for n, x0, y0, x1, y1 in re.findall(r"Page +(\d+) MediaBox: +([\d.]+) +([\d.]+) +([\d.]+) +([\d.]+)", info)}
    turns = {int(n): int(r) for n, r in re.findall(r"Page +(\d+) rot: +(\d+)", info)}
    return [(sizes[n], turns[n]) for n in sorted(sizes)]


def comments(path):
    """The Contents of each page's annotations, page by page, as qpdf reads the file."""
    data = json.loads(subprocess.run(["qpdf", "--json=1", "--json-key=pages", "--json-key=objects", str(path)],
                                     capture_output=True, text=True, check=True).stdout)
    objects = data["objects"]
    resolve = lambda v: objects.get(v) if isinstance(v, str) and v.endswith(" R") else v
    return [[(resolve(a) or {}).get("/Contents") for a in resolve(objects[p["object"]].get("/Annots")) or []] for p in data["pages"]]


def qpdf_clean(path):
    return subprocess.run(["qpdf", "--check", str(path)], capture_output=True).returncode == 0


latest = {}


def until(d, test, what, timeout=60):
    """The first report that passes the test (the latest one holds until the next arrives)."""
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


def organiser(r):
    return r.get("organiser") or {}


def order(want):
    return lambda r: organiser(r).get("order") == want


def saved(d, wid, what):
    """Ctrl+S, then the document clean again."""
    d.keys(wid, "ctrl+s")
    return until(d, lambda r: r["document"] and not r["document"]["dirty"], f"Ctrl+S did not save {what}")


def start(d, pdf):
    d.start(args=[str(pdf)], script=SCRIPT, page=PAGE)
    wid = d.window(timeout=60)
    r = until(d, lambda r: r["shown"] is not None and r["shown"]["loaded"], "page 1 was not drawn")
    x, y, w, h = d.geometry(wid)
    view = (x + (w - r["inner"][0]), y + (h - r["inner"][1]))
    return wid, view


def on_screen(view, box, fx=0.5, fy=0.5):
    left, top, w, h = box
    return round(view[0] + left + w * fx), round(view[1] + top + h * fy)


def click(d, wid, at, button="1"):
    d.x(["xdotool", "windowactivate", "--sync", wid])
    d.x(["xdotool", "mousemove", "--sync", str(at[0]), str(at[1])])
    d.x(["xdotool", "click", button])
    time.sleep(0.2)


def press_button(d, wid, view, label):
    r = until(d, lambda r: label in organiser(r).get("buttons", {}) and not organiser(r)["buttons"][label]["disabled"],
              f"the organiser shows no {label} to press")
    click(d, wid, on_screen(view, organiser(r)["buttons"][label]["rect"]))


def drag(d, wid, start, end):
    """Presses, moves in steps (the toolkit starts a drag after a few pixels) and releases."""
    d.x(["xdotool", "windowactivate", "--sync", wid])
    d.x(["xdotool", "mousemove", "--sync", str(start[0]), str(start[1])])
    d.x(["xdotool", "mousedown", "1"])
    for step in range(1, 13):
        d.x(["xdotool", "mousemove", "--sync", str(start[0] + (end[0] - start[0]) * step // 12), str(start[1] + (end[1] - start[1]) * step // 12)])
        time.sleep(0.05)
    time.sleep(0.2)
    d.x(["xdotool", "mouseup", "1"])
    time.sleep(0.3)


with DesktopSession() as d:
    folder = d.home / "docs"
    folder.mkdir()
    ORIGINAL = [text for _, text in PAGES]
    SIZES = [(size, 0) for size, _ in PAGES]

    # ---- by the pointer -------------------------------------------------------------------
    pdf = folder / "marked.pdf"
    make_fixture(pdf)
    if texts(pdf) != ORIGINAL:
        skip(f"ghostscript's fixture does not read back as expected: {texts(pdf)}")
    wid, view = start(d, pdf)
    r = until(d, lambda r: r["document"] and r["document"]["markPages"] == [3], "the comment was not put on page 3")
    for attempt in range(3):
        click(d, wid, on_screen(view, r["shown"]["rect"], 0.6, 0.3), button="3")
        try:
            r = until(d, lambda r: r["menu"] and "Arrange pages" in r["menu"], "a right click on page 1 opened no menu with Arrange pages", timeout=15)
            break
        except AssertionError:
            if attempt == 2:
                raise
    click(d, wid, on_screen(view, r["menu"]["Arrange pages"]))
    r = until(d, lambda r: order("1 2 3")(r) and len(organiser(r)["cells"]) == 3, "Arrange pages opened no organiser of three pages")
    check(organiser(r)["capability"] == "full" and organiser(r)["selected"] == [1], f"the organiser opened as {organiser(r)}")

    # Page 3 dropped on the left part of page 1; a drag the busy window missed is made again.
    for attempt in range(3):
        cells = organiser(r)["cells"]
        drag(d, wid, on_screen(view, cells[2]), on_screen(view, cells[0], 0.1))
        try:
            r = until(d, order("3 1 2"), "dragging page 3 before page 1 did not move it there", timeout=15)
            break
        except AssertionError:
            if attempt == 2:
                raise
    click(d, wid, on_screen(view, organiser(r)["cells"][1], 0.5, 0.3))
    until(d, lambda r: organiser(r)["selected"] == [1], "a click did not select the plan's page 2")
    press_button(d, wid, view, "Move later")
    r = until(d, order("3 2 1"), "Move later did not take the plan's page 2 to the end")
    click(d, wid, on_screen(view, organiser(r)["cells"][2], 0.5, 0.3))
    until(d, lambda r: organiser(r)["selected"] == [1], "a click did not select the old page 1")
    press_button(d, wid, view, "Rotate right")
    until(d, order("3 2 1@90"), "Rotate right did not turn the old page 1")
    press_button(d, wid, view, "Done")
    r = until(d, lambda r: r["organiser"] is None and r["document"]["dirty"], "Done did not apply the plan")
    check(r["document"]["pageCount"] == 3 and r["document"]["markPages"] == [1], f"after Done: {r['document']}")

    saved(d, wid, "the arranged pages")
    check(texts(pdf) == ["Charlie page", "Bravo page", "Alpha page"], f"the saved pages read {texts(pdf)}")
    check(boxes(pdf) == [(PAGES[2][0], 0), (PAGES[1][0], 0), (PAGES[0][0], 90)], f"the saved pages' boxes: {boxes(pdf)}")
    check(qpdf_clean(pdf), "qpdf --check failed on the arranged file")
    check(comments(pdf) == [[COMMENT], [], []], f"the comment on page 3 was saved as {comments(pdf)}")

    # The document's undo: the order and the comment's page as they were.
    d.keys(wid, "ctrl+z")
    r = until(d, lambda r: r["document"]["dirty"] and r["document"]["markPages"] == [3], "the document's Ctrl+Z did not undo the arrangement")
    saved(d, wid, "the undone arrangement")
    check(texts(pdf) == ORIGINAL, f"after undo the saved pages read {texts(pdf)}")
    check(boxes(pdf) == SIZES, f"after undo the saved pages' boxes: {boxes(pdf)}")
    check(qpdf_clean(pdf), "qpdf --check failed on the file saved after undo")
    check(comments(pdf) == [[], [], [COMMENT]], f"after undo the comment was saved as {comments(pdf)}")
    status = d.close()
    check(status == 0, f"the program ended with status {status}")

    # ---- by the keyboard only ---------------------------------------------------------------
    latest.clear()
    pdf = folder / "keys.pdf"
    make_fixture(pdf)
    wid, view = start(d, pdf)
    time.sleep(1)
    d.keys(wid, "shift+F10")
    until(d, lambda r: r["menu"] and "Arrange pages" in r["menu"], "Shift+F10 opened no menu with Arrange pages", timeout=20)
    focused = lambda r: r["focus"].split("|", 1)[-1]
    for _ in range(len(latest[d.app.pid]["menu"])):
        before = focused(latest[d.app.pid])
        if before.startswith("Arrange pages"):
            break
        d.keys(wid, "Down")
        until(d, lambda r: focused(r) != before, f"Down did not move the menu's focus from {before}", timeout=10)
    check(focused(latest[d.app.pid]).startswith("Arrange pages"), f"Down never reached Arrange pages: {latest[d.app.pid]}")
    d.keys(wid, "Return")
    on_page = lambda r: r["focus"].startswith("organiser-page")
    r = until(d, lambda r: order("1 2 3")(r) and on_page(r), "Return on Arrange pages opened no organiser with a page focused")
    d.keys(wid, "Delete")
    until(d, lambda r: order("2 3")(r) and on_page(r), "Delete did not delete the focused page")
    d.keys(wid, "ctrl+z")
    until(d, order("1 2 3"), "Ctrl+Z did not undo the deletion")
    d.keys(wid, "Delete")
    until(d, order("2 3"), "the second Delete did not delete the page")
    d.keys(wid, "Return")
    r = until(d, lambda r: r["organiser"] is None and r["document"]["dirty"], "Enter did not apply the plan")
    check(r["document"]["pageCount"] == 2, f"after Enter: {r['document']}")
    saved(d, wid, "the two pages")
    check(texts(pdf) == ORIGINAL[1:], f"the saved pages read {texts(pdf)}")
    check(boxes(pdf) == SIZES[1:], f"the saved pages' boxes: {boxes(pdf)}")
    check(qpdf_clean(pdf), "qpdf --check failed on the file of two pages")
    d.keys(wid, "ctrl+z")
    until(d, lambda r: r["document"]["dirty"] and r["document"]["pageCount"] == 3, "the document's Ctrl+Z did not bring the page back")
    saved(d, wid, "the three pages")
    check(texts(pdf) == ORIGINAL and boxes(pdf) == SIZES, f"after undo the saved pages: {texts(pdf)}, {boxes(pdf)}")
    check(qpdf_clean(pdf), "qpdf --check failed on the file saved after undo")
    status = d.close()
    check(status == 0, f"the keyboard run ended with status {status}")

failures.end("the organiser in the real window by the pointer and by the keyboard: order, turns, sizes and a comment saved, undone and saved again")
