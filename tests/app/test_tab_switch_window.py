"""Pages and thumbnails after a tab switch, in the real window (test build of the page): two
PDFs made by ghostscript, each page forty lines of text and a black block, open in two tabs.
The left bar's Pages button shows the thumbnails, and the screen shows the block in page 1 and
in the first four thumbnails. After a click on the other tab and one back, the screen shows
them again: WebKitGTK showed the canvases of a view that was hidden and shown again as white,
though they kept their pixels."""
import os
import subprocess
import sys
import time
from pathlib import Path

try:
    import numpy as np
    from PIL import Image
except ImportError:
    # Debian's own interpreter has both; another one first on PATH may not.
    if sys.executable != "/usr/bin/python3" and Path("/usr/bin/python3").exists():
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    print("SKIP: numpy and PIL are not installed")
    sys.exit(77)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, need, require_test_commands, skip  # noqa: E402

require_test_commands()
need("gs")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
SCRIPT = Path(__file__).with_name("tab_switch_page.js")
KEEP = os.environ.get("TARVIK_TEST_KEEP")

failures = Failures()
check = failures.check


def make_fixture(path, pages=12):
    # Forty lines of text and a block over the middle of each page: (150, 250) to (462, 642) of
    # 612 x 792 points.
    program = path.with_suffix(".ps")
    program.write_text("%!PS\n/Helvetica findfont 14 scalefont setfont\n"
                       f"1 1 {pages} {{ pop << /PageSize [612 792] >> setpagedevice\n"
                       "  0 1 39 { dup 17 mul 760 exch sub 72 exch moveto (the quick brown fox jumps over the lazy dog) show pop } for\n"
                       "  150 250 312 392 rectfill showpage } for\n")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", f"-sOutputFile={path}", str(program)],
                   check=True, timeout=120, capture_output=True)


latest = {}


def until(d, test, what, timeout=90):
    deadline = time.time() + timeout
    seen = latest.get("r")
    if seen is not None and test(seen):
        return seen
    while time.time() < deadline:
        try:
            seen = d.report(timeout=max(1, deadline - time.time()))
        except AssertionError:
            break
        latest["r"] = seen
        if test(seen):
            return seen
    raise AssertionError(f"{what}; last report: {seen}")


def settled(d, quiet=1.5):
    while True:
        try:
            latest["r"] = d.report(timeout=quiet)
        except AssertionError:
            return latest["r"]


def shown(name):
    return lambda r: r["title"] == f"{name} · Tarvik" and r["page"] is not None and r["page"]["loaded"]


def with_thumbs(r):
    return [t["page"] for t in r["thumbs"] if t["drawn"]] == [1, 2, 3, 4]


def dark_share(screen, origin, inner, box):
    """The share of dark pixels in the middle third of a box (page pixels), as far as the web
    view shows it, on the screen: the block covers that part of every page."""
    left, top, width, height = box
    x0, y0 = max(0, left + width // 3), max(0, top + height // 3)
    x1, y1 = min(inner[0], left + 2 * width // 3), min(inner[1], top + 2 * height // 3)
    part = screen[origin[1] + y0:origin[1] + y1, origin[0] + x0:origin[0] + x1]
    return float((part < 80).mean()) if part.size else 0.0


def click(d, wid, origin, box):
    d.x(["xdotool", "windowactivate", "--sync", wid])
    d.x(["xdotool", "mousemove", "--sync", str(origin[0] + box[0] + box[2] // 2), str(origin[1] + box[1] + box[3] // 2)])
    d.x(["xdotool", "click", "1"])


with DesktopSession() as d:
    work = Path(KEEP) if KEEP else d.home
    work.mkdir(parents=True, exist_ok=True)
    first, second = d.home / "first.pdf", d.home / "second.pdf"
    make_fixture(first)
    make_fixture(second)
    d.start(args=[str(first), str(second)], script=SCRIPT, page=PAGE)
    wid = d.window(timeout=60)
    d.x(["wmctrl", "-i", "-r", wid, "-b", "add,maximized_vert,maximized_horz"])
    until(d, shown("second.pdf"), "second.pdf was not shown")
    r = settled(d)
    x, y, w, h = d.geometry(wid)
    origin = (x + (w - r["inner"][0]), y + (h - r["inner"][1]))
    tabs = {t["name"]: t["rect"] for t in r["tabs"]}
    check(sorted(tabs) == ["first.pdf", "second.pdf"], f"tabs: {r['tabs']}")

    def look(name, r):
        """Screenshots until page 1 and the four thumbnails show the block, for a while;
        answers the dark shares."""
        deadline = time.time() + 15
        while True:
            time.sleep(0.5)
            screen = np.asarray(Image.open(d.screenshot(work / f"{name}.png")).convert("L"), dtype=float)
            shares = {"page": dark_share(screen, origin, r["inner"], r["page"]["rect"])}
            shares.update({f"thumb {t['page']}": dark_share(screen, origin, r["inner"], t["rect"]) for t in r["thumbs"]})
            if all(v > 0.9 for v in shares.values()) or time.time() > deadline:
                print(name, {k: round(v, 2) for k, v in shares.items()}, flush=True)
                return shares

    click(d, wid, origin, r["pagesButton"])
    until(d, with_thumbs, "the Pages button did not draw the thumbnails")
    r = settled(d)
    before = look("before", r)
    check(len(before) == 5 and all(v > 0.9 for v in before.values()), f"before the switch, the screen does not show the blocks: {before}")

    for attempt in range(3):
        click(d, wid, origin, tabs["first.pdf"])
        try:
            until(d, shown("first.pdf"), "a click on the first tab did not show it", timeout=30)
            break
        except AssertionError:
            if attempt == 2:
                raise
    settled(d)
    for attempt in range(3):
        click(d, wid, origin, tabs["second.pdf"])
        try:
            until(d, lambda r: shown("second.pdf")(r) and with_thumbs(r), "a click on the second tab did not show it with its thumbnails", timeout=30)
            break
        except AssertionError:
            if attempt == 2:
                raise
    r = settled(d)
    after = look("after", r)
    check(len(after) == 5 and all(v > 0.9 for v in after.values()), f"after switching back, the screen does not show the blocks: {after}")
    failures.end("page 1 and the thumbnails are drawn before and after a tab switch")
