"""The edit text dialog in the real window (test build of the page), on a ghostscript page of
two lines, by the pointer and the keys: the context menu's "Edit text"; a click on the second
line applies the pending edit of the first; Ctrl+Enter applies the second; Undo brings back the
first edit alone; Discard (confirmed) restores the document byte for byte; a 4,001st character
cannot be typed; an applied edit saved with Ctrl+S passes qpdf --check and reads back with
pdftotext."""
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, need, require_test_commands, skip  # noqa: E402

require_test_commands()
need("gs", "qpdf", "pdftotext", "xdotool")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
SCRIPT = Path(__file__).with_name("edit_text_page.js")

failures = Failures()
check = failures.check
FIRST, SECOND = "Total: 100", "Second line of text"


def make_fixture(path):
    program = ("<< /PageSize [612 792] >> setpagedevice /Helvetica findfont 18 scalefont setfont "
               f"72 700 moveto ({FIRST}) show 72 640 moveto ({SECOND}) show showpage")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", f"-sOutputFile={path}", "-c", program],
                   check=True, timeout=120, capture_output=True)


def digest(data):
    h = 0x811C9DC5
    for byte in data:
        h = ((h ^ byte) * 0x01000193) & 0xFFFFFFFF
    return f"{len(data)}:{h}"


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


def edit(r):
    return r.get("edit") or {}


def texts(r):
    return [line["text"] for line in edit(r).get("lines", [])]


def on_screen(view, box, fx=0.5, fy=0.5):
    left, top, w, h = box
    return round(view[0] + left + w * fx), round(view[1] + top + h * fy)


def click(d, wid, at, button="1"):
    d.x(["xdotool", "windowactivate", "--sync", wid])
    d.x(["xdotool", "mousemove", "--sync", str(at[0]), str(at[1])])
    d.x(["xdotool", "click", button])
    time.sleep(0.2)


def type_text(d, wid, text):
    d.x(["xdotool", "windowactivate", "--sync", wid])
    d.x(["xdotool", "type", "--delay", "20", text])


def ready(r):
    return edit(r).get("open") and not edit(r).get("busy") and edit(r).get("boxes")


def open_line(d, wid, view, r, line):
    """Clicks a line until its text area opens: a click that lands while the dialog redraws
    (after Undo or Discard) is lost."""
    for attempt in range(3):
        click(d, wid, on_screen(view, edit(r)["boxes"][line]))
        try:
            return until(d, lambda r: edit(r).get("area") and edit(r)["area"]["focused"],
                         f"a click on the line {line!r} opened no text area", timeout=15)
        except AssertionError:
            if attempt == 2:
                raise


with DesktopSession() as d:
    folder = d.home / "docs"
    folder.mkdir()
    pdf = folder / "lines.pdf"
    make_fixture(pdf)
    original = pdf.read_bytes()
    d.start(args=[str(pdf)], script=SCRIPT, page=PAGE)
    wid = d.window(timeout=60)
    r = until(d, lambda r: r["shown"] is not None and r["shown"]["loaded"], "page 1 was not drawn")
    x, y, w, h = d.geometry(wid)
    view = (x + (w - r["inner"][0]), y + (h - r["inner"][1]))
    check(r["document"]["digest"] == digest(original), "the opened document is not the file's bytes")

    for attempt in range(3):
        click(d, wid, on_screen(view, r["shown"]["rect"], 0.6, 0.3), button="3")
        try:
            r = until(d, lambda r: r["menu"] and "Edit text" in r["menu"], "a right click on page 1 opened no menu with Edit text", timeout=15)
            break
        except AssertionError:
            if attempt == 2:
                raise
    click(d, wid, on_screen(view, r["menu"]["Edit text"]))
    r = until(d, lambda r: ready(r) and texts(r) == [FIRST, SECOND], "Edit text opened no dialog with the page's two lines")

    # The first line edited and left pending; a click on the second applies it first.
    r = open_line(d, wid, view, r, FIRST)
    d.keys(wid, "ctrl+a")
    type_text(d, wid, "Total: 250")
    r = until(d, lambda r: edit(r)["area"] and edit(r)["area"]["length"] == 10 and r["document"]["digest"] == digest(original),
              "the typed text did not arrive")
    click(d, wid, on_screen(view, edit(r)["boxes"][SECOND]))
    r = until(d, lambda r: ready(r) and edit(r)["changes"] == 1 and edit(r)["area"] and edit(r)["selected"],
              "a click on the second line did not apply the first edit and open the second")
    check(texts(r) == ["Total: 250", SECOND], f"after the first edit the lines read {texts(r)}")
    selected = next((line["text"] for line in edit(r)["lines"] if line["id"] == edit(r)["selected"]), None)
    check(selected == SECOND, f"the second click opened {selected}")

    # The second applied with Ctrl+Enter.
    d.keys(wid, "ctrl+a")
    type_text(d, wid, "Second line of fun")
    until(d, lambda r: edit(r)["area"] and edit(r)["area"]["length"] == 18, "the second typed text did not arrive")
    d.keys(wid, "ctrl+Return")
    r = until(d, lambda r: ready(r) and edit(r)["changes"] == 2, "Ctrl+Enter did not apply the second edit")
    check(texts(r) == ["Total: 250", "Second line of fun"], f"after the second edit the lines read {texts(r)}")

    # Undo: the first edit alone.
    click(d, wid, on_screen(view, edit(r)["buttons"]["Undo"]["rect"]))
    r = until(d, lambda r: ready(r) and edit(r)["changes"] == 1, "Undo did not step back one edit")
    check(texts(r) == ["Total: 250", SECOND], f"after Undo the lines read {texts(r)}")

    # Discard, confirmed: the document as it was, byte for byte.
    click(d, wid, on_screen(view, edit(r)["buttons"]["Discard changes"]["rect"]))
    r = until(d, lambda r: r["confirm"] and "Discard changes" in r["confirm"], "Discard changes asked nothing")
    click(d, wid, on_screen(view, r["confirm"]["Discard changes"]["rect"]))
    r = until(d, lambda r: ready(r) and edit(r)["changes"] == 0 and not r["confirm"], "Discard did not restore the document")
    check(texts(r) == [FIRST, SECOND], f"after Discard the lines read {texts(r)}")
    check(r["document"]["digest"] == digest(original), "after Discard the document's bytes are not the original's")

    # At most 4,000 characters.
    open_line(d, wid, view, r, FIRST)
    d.keys(wid, "ctrl+a")
    subprocess.run(["xdotool", "type", "--delay", "1", "x" * 4001], env=d.env, capture_output=True, timeout=300)
    r = until(d, lambda r: edit(r)["area"] and edit(r)["area"]["length"] >= 4000, "the long text did not arrive", timeout=120)
    time.sleep(1)
    r = latest[d.app.pid]
    check(edit(r)["area"]["length"] == 4000, f"the text area holds {edit(r)['area']['length']} characters")
    d.keys(wid, "Escape")
    r = until(d, lambda r: edit(r).get("selected") is None, "Escape did not drop the pending paragraph")

    # An applied edit, saved with Ctrl+S through the dialog.
    click(d, wid, on_screen(view, edit(r)["boxes"][SECOND]))
    until(d, lambda r: edit(r).get("area") and edit(r)["area"]["focused"], "a click on the second line opened no text area")
    d.keys(wid, "ctrl+a")
    type_text(d, wid, "Second line of tea")
    until(d, lambda r: edit(r)["area"] and edit(r)["area"]["length"] == 18, "the third typed text did not arrive")
    d.keys(wid, "ctrl+s")
    r = until(d, lambda r: edit(r).get("changes") == 1 and r["document"] and not r["document"]["dirty"], "Ctrl+S did not apply and save")
    check(subprocess.run(["qpdf", "--check", str(pdf)], capture_output=True).returncode == 0, "qpdf --check failed on the saved file")
    text = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True).stdout
    check("Second line of tea" in text and FIRST in text, f"the saved file reads {text!r}")
    click(d, wid, on_screen(view, edit(r)["buttons"]["Close"]["rect"]))
    until(d, lambda r: r["edit"] is None, "Close did not close the dialog")
    status = d.close()
    check(status == 0, f"the program ended with status {status}")

failures.end("the edit text dialog in the real window: the held-back click, Ctrl+Enter, Undo, Discard, the length limit and the save")
