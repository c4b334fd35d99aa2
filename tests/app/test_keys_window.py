"""Keys and drags in the real window (test build of the page), on a ghostscript page of two
paragraphs with words at known places (pdftotext -bbox). A drag from the gap between the
paragraphs selects from the second one on, and one that ends well past a line's end keeps that
line (WebKit put such points at an end of the page's text: the whole page, or the line dropped).
The comment tool and a click place a comment box that takes the keys: "ht uv" typed at once is
its note, with no other mark, no text box, no scroll and the tool still armed. Escape leaves the
tool; Ctrl+, opens Settings and Escape closes it, the page staying where it was; F11 makes the
window full screen and Escape leaves full screen."""
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, need, require_test_commands, skip  # noqa: E402

require_test_commands()
need("gs", "pdftotext")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
SCRIPT = Path(__file__).with_name("keys_page.js")

failures = Failures()
check = failures.check
LINES = [(700, "First paragraph opens here"), (680, "and its second line ends"),
         (620, "Second paragraph starts now"), (600, "then goes pdf-Plain Text"), (580, "last line of the page")]
COMMENT_AT = (330, 540)
# Empty page space in the part of page 1 the window shows at first.
EMPTY = (450, 500)


def make_fixture(path):
    shows = " ".join(f"72 {y} moveto ({text}) show" for y, text in LINES)
    program = f"<< /PageSize [612 792] >> setpagedevice /Helvetica findfont 16 scalefont setfont {shows} showpage"
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", f"-sOutputFile={path}", "-c", program],
                   check=True, timeout=120, capture_output=True)


def word_boxes(path):
    """Page 1's words with their boxes in PDF points (bottom-left origin), in reading order."""
    text = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", str(path), "-"], capture_output=True, text=True, check=True).stdout
    height = float(re.search(r'<page width="[\d.]+" height="([\d.]+)"', text).group(1))
    return [(w, (float(x0), height - float(y1), float(x1), height - float(y0)))
            for x0, y0, x1, y1, w in re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]+)</word>', text)], height


latest = {}


def until(d, test, what, timeout=30):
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


def expect(d, test, what, timeout=15):
    """The first report that passes the test, or None with the failure recorded."""
    try:
        return until(d, test, what, timeout)
    except AssertionError as e:
        check(False, str(e))
        return None


def settled(d, quiet=1.5):
    while True:
        try:
            latest[d.app.pid] = d.report(timeout=quiet)
        except AssertionError:
            return latest[d.app.pid]


def drawn(r):
    return r["ready"] and r["shown"] is not None and r["shown"]["loaded"] and r["shown"]["rect"][2] > 100


with DesktopSession() as d:
    pdf = d.home / "paragraphs.pdf"
    make_fixture(pdf)
    words, height = word_boxes(pdf)
    if [w for w, _ in words] != " ".join(t for _, t in LINES).split():
        skip(f"ghostscript's fixture does not read back as expected: {words}")
    # Each line's word boxes (the words come in reading order) and the box around them.
    line_words, lines, taken = {}, {}, 0
    for _, text in LINES:
        n = len(text.split())
        line_words[text] = [b for _, b in words[taken:taken + n]]
        taken += n
        boxes = line_words[text]
        lines[text] = (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes))

    d.start(args=[str(pdf)], script=SCRIPT, page=PAGE)
    wid = d.window(timeout=60)
    until(d, drawn, "page 1 was not drawn", timeout=60)
    r = settled(d)
    x, y, w, h = d.geometry(wid)
    view = (x + (w - r["inner"][0]), y + (h - r["inner"][1]))

    def screen(p):
        left, top, width, shown_height = latest[d.app.pid]["shown"]["rect"]
        return round(view[0] + left + p[0] / 612 * width), round(view[1] + top + (height - p[1]) / height * shown_height)

    def at(client):
        return round(view[0] + client[0]), round(view[1] + client[1])

    def click(point):
        d.x(["xdotool", "windowactivate", "--sync", wid])
        d.x(["xdotool", "mousemove", "--sync", *map(str, point)])
        d.x(["xdotool", "click", "1"])

    def drag(start, end):
        (x0, y0), (x1, y1) = screen(start), screen(end)
        d.x(["xdotool", "windowactivate", "--sync", wid])
        d.x(["xdotool", "mousemove", "--sync", str(x0), str(y0)])
        d.x(["xdotool", "mousedown", "1"])
        for step in range(1, 13):
            d.x(["xdotool", "mousemove", "--sync", str(x0 + (x1 - x0) * step // 12), str(y0 + (y1 - y0) * step // 12)])
            time.sleep(0.04)
        d.x(["xdotool", "mouseup", "1"])

    def middle(text, word_index):
        """The middle of a word of a line, in PDF points."""
        b = line_words[text][word_index]
        return ((b[0] + b[2]) / 2, (b[1] + b[3]) / 2)

    # Selections: the viewer's text of each, once the drag is over.
    first, second = lines["and its second line ends"], lines["Second paragraph starts now"]
    gap = (second[0] + 30, (first[1] + second[3]) / 2)
    ends = lines["then goes pdf-Plain Text"]
    cases = [
        ("a drag down from the gap between the paragraphs", gap, middle("Second paragraph starts now", 1), "Second paragraph"),
        ("a drag to well past a line's end", middle("and its second line ends", 0), (ends[2] + 60, (ends[1] + ends[3]) / 2),
         "and its second line ends Second paragraph starts now then goes pdf-Plain Text"),
    ]
    def clear(before):
        click(screen(EMPTY))
        expect(d, lambda r: r["selection"] is None, f"a click on the page did not clear the selection {before}", timeout=10)

    for what, start, end, expected in cases:
        clear(f"before {what}")
        drag(start, end)
        expect(d, lambda r: r["selection"] == expected, f"{what} does not select {expected!r}")
    clear("after the drags")

    # The comment box placed by a click takes the keys typed at once.
    r = settled(d, quiet=1)
    click(at((r["commentTool"][0] + r["commentTool"][2] / 2, r["commentTool"][1] + r["commentTool"][3] / 2)))
    until(d, lambda r: r["tool"] == "comment", "the Comment button did not arm the comment tool")
    before = settled(d, quiet=1)["scrollTop"]
    click(screen(COMMENT_AT))
    until(d, lambda r: r["commentBox"] is not None and r["commentSave"] is not None, "a click with the comment tool opened no comment box")
    d.x(["xdotool", "type", "--delay", "80", "ht uv"])
    typed = expect(d, lambda r: r["commentBox"] == "ht uv", "the comment box does not hold what was typed")
    r = settled(d, quiet=1)
    check(r["tool"] == "comment" and r["textBoxes"] == 0 and r["scrollTop"] == before and r["marks"] == [],
          f"typing into the comment box changed the view: tool {r['tool']}, {r['textBoxes']} text boxes, "
          f"scrolled {before} -> {r['scrollTop']}, marks {r['marks']}")
    if typed:
        save = r["commentSave"]
        click(at((save[0] + save[2] / 2, save[1] + save[3] / 2)))
        r = expect(d, lambda r: r["commentBox"] is None and r["marks"], "Save did not add the comment")
        check(r is not None and r["marks"] == [{"type": "comment", "note": "ht uv", "deleted": False}] and r["textBoxes"] == 0,
              f"marks after saving the comment: {r}")

    # Escape leaves the tool; Ctrl+, opens Settings and Escape closes it.
    d.keys(wid, "Escape")
    if not typed:
        # The letters armed other tools, and a text box may hold the focus.
        d.keys(wid, "Escape", "Escape")
    expect(d, lambda r: r["tool"] == "select", "Escape did not leave the tool")
    click(screen(EMPTY))
    before = settled(d, quiet=1)["scrollTop"]
    d.keys(wid, "ctrl+comma")
    until(d, lambda r: r["settings"], "Ctrl+, did not open Settings")
    d.keys(wid, "Escape")
    if not expect(d, lambda r: not r["settings"], "Escape did not close Settings", timeout=10):
        close = latest[d.app.pid]["settingsClose"]
        click(at((close[0] + close[2] / 2, close[1] + close[3] / 2)))
        until(d, lambda r: not r["settings"], "Settings' Close button did not close it")
    # The focus goes back to the page's text, which is taller than the view: without scrolling.
    r = settled(d, quiet=1)
    check(r["scrollTop"] == before, f"closing Settings scrolled the page from {before} to {r['scrollTop']}")

    # F11 makes the window full screen; Escape leaves full screen.
    normal = d.geometry(wid)[2:]
    d.keys(wid, "F11")
    try:
        d.wait_for(lambda: d.geometry(wid)[2:] == (1920, 1080), 15, "")
    except AssertionError:
        check(False, f"F11 did not make the window full screen: {d.geometry(wid)}")
    expect(d, lambda r: r["inner"] == [1920, 1080], "the page did not fill the screen after F11")
    d.keys(wid, "Escape")
    try:
        d.wait_for(lambda: d.geometry(wid)[2:] == normal, 15, "")
    except AssertionError:
        check(False, f"Escape did not leave full screen: {d.geometry(wid)}, before F11 {normal}")

failures.end("selection drags through gaps and past line ends, typing into a placed comment box, and Escape for the tool, Settings and full screen")
