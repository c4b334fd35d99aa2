"""The viewer in the real window (test build of the page): started with a corpus PDF on its
command line, the window shows page 1, and a screenshot of the page matches pdftoppm's render of
the top half of page 1 (normalised cross-correlation over a few scales and offsets, both sides
blurred by one pixel) at 0.85 or better. Ctrl+= draws the page larger and Ctrl+0 (the menu's
Actual Size) shows it at 100 %; R matches the render turned by 90 degrees; End shows the last
page and Home page 1 again, each compared the same way. Ctrl+F, a word of page 1 and Enter paint the active match colour over
that word's box as pdftotext -bbox gives it; the band of a word far along a line lies over that word too."""
import os
import re
import subprocess
import sys
import time
from pathlib import Path

try:
    import numpy as np
    from PIL import Image, ImageFilter
except ImportError:
    # Debian's own interpreter has both; another one first on PATH may not.
    if sys.executable != "/usr/bin/python3" and Path("/usr/bin/python3").exists():
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    print("SKIP: numpy and PIL are not installed")
    sys.exit(77)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import CORPUS, Failures, SOURCE, need, require_test_commands, skip  # noqa: E402

require_test_commands()
need("pdftoppm", "pdftotext", "pdffonts")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
PDF = CORPUS / "debian" / "psnfss2e.pdf"
if not PDF.exists():
    skip(f"the shared corpus is absent ({CORPUS})")
SCRIPT = Path(__file__).with_name("viewer_page.js")
THRESHOLD = 0.85
# The match colour painted over the current match (rgba(245, 158, 11, 0.5) on white).
ACTIVE = np.array([250, 206, 133], dtype=float)

failures = Failures()
check = failures.check


def fonts_embedded(pdf, page):
    out = subprocess.run(["pdffonts", "-f", str(page), "-l", str(page), str(pdf)], capture_output=True, text=True).stdout
    rows = [re.search(r"\s(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+\s*$", row) for row in out.splitlines()[2:]]
    return bool(rows) and all(m is not None and m.group(1) == "yes" for m in rows)


def page_count(pdf):
    info = subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True).stdout
    return int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))


def render(pdf, page, width, work, rotation=0):
    """pdftoppm's greyscale render of a page's crop box, scaled to a width in pixels."""
    base = work / f"r{page}-{width}-{rotation}"
    # A quarter turn: the drawn width is the page's height.
    size = ["-scale-to-x", str(width), "-scale-to-y", "-1"] if rotation % 180 == 0 else ["-scale-to-x", "-1", "-scale-to-y", str(width)]
    subprocess.run(["pdftoppm", "-cropbox", "-gray", "-f", str(page), "-l", str(page), *size, "-png", "-singlefile",
                    str(pdf), str(base)], check=True, timeout=120, stderr=subprocess.DEVNULL)
    image = Image.open(str(base) + ".png").convert("L")
    if rotation:
        image = image.rotate(-rotation, expand=True)
    return image


def blurred(image):
    return np.asarray(image.filter(ImageFilter.GaussianBlur(1)), dtype=float)


def ncc(a, b):
    a = a - a.mean()
    b = b - b.mean()
    den = np.sqrt((a * a).sum() * (b * b).sum())
    return float((a * b).sum() / den) if den > 0 else 0.0


def best_match(screen, origin, size, view, pdf, page, work, rotation=0):
    """The best correlation of the top half of the page's render with the screen, over scales
    around the drawn width and offsets around the drawn place; only the part of the top half
    inside the web view (`view`: left, top, right, bottom) counts."""
    x0, y0 = origin
    best = (-1.0, None)
    for factor in (0.98, 0.99, 1.0, 1.01, 1.02):
        width = max(16, round(size[0] * factor))
        ref = blurred(render(pdf, page, width, work, rotation))
        half = max(8, ref.shape[0] // 2)
        for dy in range(-6, 7, 2):
            for dx in range(-6, 7, 2):
                left, top = round(x0) + dx, round(y0) + dy
                # The render's rows and columns that fall inside the view.
                c0, r0 = max(0, view[0] - left), max(0, view[1] - top)
                c1, r1 = min(ref.shape[1], view[2] - left), min(half, view[3] - top)
                if c1 - c0 < 64 or r1 - r0 < 64:
                    continue
                value = ncc(screen[top + r0:top + r1, left + c0:left + c1], ref[r0:r1, c0:c1])
                if value > best[0]:
                    best = (value, (factor, dx, dy))
    return best


latest = [None]


def wait_report(d, test, what, timeout=60):
    """The latest report of the page once it passes `test` (the page reports only changes)."""
    if latest[0] is not None and test(latest[0]):
        return latest[0]
    deadline = time.time() + timeout
    seen = None
    while time.time() < deadline:
        try:
            seen = d.report(timeout=max(1, deadline - time.time()))
        except AssertionError:
            break
        latest[0] = seen
        if test(seen):
            return seen
    raise AssertionError(f"{what}; last report: {latest[0]}")


def drawn(page):
    return lambda r: bool(r.get("shown")) and r["shown"]["page"] == page and r["shown"]["loaded"]


if not fonts_embedded(PDF, 1):
    skip(f"{PDF.name} has page-1 fonts that are not embedded")
LAST = page_count(PDF)
CROP = [float(v) for v in re.search(r"^CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)",
                                     subprocess.run(["pdfinfo", "-box", str(PDF)], capture_output=True, text=True).stdout, re.M).groups()]
PAGE_WIDTH = CROP[2] - CROP[0]
KEEP = os.environ.get("TARVIK_TEST_KEEP")

with DesktopSession() as d:
    work = Path(KEEP) if KEEP else d.home / "work"
    work.mkdir(parents=True, exist_ok=True)
    started = time.time()
    d.start(args=[str(PDF)], script=SCRIPT, page=PAGE)
    wid = d.window(timeout=60)
    r = wait_report(d, lambda r: (r.get("viewer") or {}).get("pageCount") == LAST and drawn(1)(r), "page 1 was not drawn", 90)
    print(f"page 1 drawn {time.time() - started:.1f} s after the start", flush=True)
    x, y, w, h = d.geometry(wid)
    # The web view fills the window below anything the toolkit draws above it.
    view_x, view_y = x + (w - r["inner"][0]), y + (h - r["inner"][1])
    check(r["dpr"] == 1, f"device pixel ratio {r['dpr']}")

    def shot(name):
        time.sleep(0.6)
        path = d.screenshot(work / f"{name}.png")
        return blurred(Image.open(path).convert("L"))

    def compare(name, report, page, rotation=0):
        # The window's pixels can trail the page's state by a moment: look again for a while.
        left, top, width, height = report["shown"]["rect"]
        deadline = time.time() + 20
        while True:
            screen = shot(name)
            view = (view_x, view_y, view_x + report["inner"][0], view_y + report["inner"][1])
            value, where = best_match(screen, (view_x + left, view_y + top), (width, height), view, PDF, page, work, rotation)
            if value >= THRESHOLD or time.time() > deadline:
                break
        print(f"{name}: correlation {value:.3f} at {where}", flush=True)
        check(value >= THRESHOLD, f"{name}: the window does not show page {page} (correlation {value:.3f})")
        return value

    compare("opened", r, 1)
    first_width = r["shown"]["rect"][2]
    first_scale = r["viewer"]["scale"]

    d.keys(wid, "ctrl+equal")
    r = wait_report(d, lambda r: r["viewer"]["scale"] > first_scale + 0.01 and drawn(1)(r) and r["shown"]["rect"][2] > first_width + 10,
                    "Ctrl+= did not draw the page larger")
    compare("zoomed", r, 1)
    # In the desktop program Ctrl+0 is the menu's "Actual Size": 100 %, the page at 96 pixels an inch.
    d.keys(wid, "ctrl+0")
    r = wait_report(d, lambda r: abs(r["viewer"]["scale"] - 1) < 1e-6 and drawn(1)(r) and abs(r["shown"]["rect"][2] - PAGE_WIDTH * 96 / 72) < 2,
                    "Ctrl+0 did not show the page at its actual size")
    compare("actual", r, 1)

    d.keys(wid, "r")
    r = wait_report(d, lambda r: r["viewer"]["rotation"] == 90 and drawn(1)(r) and r["shown"]["rect"][2] > r["shown"]["rect"][3],
                    "R did not turn the page")
    compare("rotated", r, 1, rotation=90)
    d.keys(wid, "r", "r", "r")
    r = wait_report(d, lambda r: r["viewer"]["rotation"] == 0 and drawn(1)(r), "four turns did not bring the page back")

    d.keys(wid, "End")
    r = wait_report(d, drawn(LAST), "End did not show the last page")
    compare("end", r, LAST)
    d.keys(wid, "Home")
    r = wait_report(d, drawn(1), "Home did not show page 1")
    compare("home", r, 1)

    # A word of page 1 with its box in points (y downwards from the top of the crop box).
    bbox = subprocess.run(["pdftotext", "-bbox", "-f", "1", "-l", "1", str(PDF), "-"], capture_output=True, text=True).stdout
    page_box = re.search(r'<page width="([\d.]+)" height="([\d.]+)"', bbox)
    page_w = float(page_box.group(1))
    words = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]+)</word>', bbox)
    counts = {}
    for *_, text in words:
        counts[text] = counts.get(text, 0) + 1
    chosen = next(wd for wd in words if re.fullmatch(r"[A-Za-z]{7,}", wd[4]) and counts[wd[4]] == 1
                  and float(wd[1]) < float(page_box.group(2)) / 2)
    word = chosen[4]
    d.keys(wid, "ctrl+f")
    wait_report(d, lambda r: r["findBox"], "Ctrl+F did not open the find box")
    d.x(["xdotool", "type", "--delay", "60", word])
    wait_report(d, lambda r: r["query"] == word, "the word was not typed into the find box")
    d.keys(wid, "Return")
    r = wait_report(d, lambda r: (r.get("find") or {}).get("total", 0) >= 1 and r["find"]["bands"] >= 1 and drawn(1)(r),
                    f"the find for {word!r} painted no bands on page 1")
    check(r["find"]["current"] >= 1, f"no current match: {r['find']}")
    r = wait_report(d, lambda r: r.get("band") is not None, "no band of the current match")
    print(f"find {word!r}: {r['find']}, band {r['band']}", flush=True)
    left, top, width, height = r["shown"]["rect"]
    k = width / PAGE_WIDTH
    x0, y0, x1, y1 = (float(v) for v in chosen[:4])
    word_box = (view_x + left + x0 * k, view_y + top + y0 * k, view_x + left + x1 * k, view_y + top + y1 * k)
    bl, bt, bw, bh = r["band"]["rect"]
    band_box = (view_x + bl, view_y + bt, view_x + bl + bw, view_y + bt + bh)
    over_x = max(0.0, min(word_box[2], band_box[2]) - max(word_box[0], band_box[0])) / (word_box[2] - word_box[0])
    over_y = max(0.0, min(word_box[3], band_box[3]) - max(word_box[1], band_box[1])) / (word_box[3] - word_box[1])
    check(over_x >= 0.6 and over_y >= 0.6, f"the band {band_box} does not cover the word's box {word_box} ({over_x:.0%} x {over_y:.0%})")
    # On the screen: the band's pixels between the glyphs show the active colour.
    def painted():
        screen = np.asarray(Image.open(d.screenshot(work / "found.png")).convert("RGB"), dtype=float)
        inside = screen[round(band_box[1]) + 3:round(band_box[3]) - 3, round(band_box[0]) + 3:round(band_box[2]) - 3].reshape(-1, 3)
        light = inside[inside.sum(axis=1) > 450]
        return float((np.abs(light - ACTIVE).max(axis=1) < 40).mean()) if len(light) else 0.0
    share = 0.0
    deadline = time.time() + 10
    while time.time() < deadline and share < 0.5:
        time.sleep(0.5)
        share = painted()
    print(f"{share:.0%} of the band's light pixels in the active colour", flush=True)
    check(share >= 0.5, f"the current match is not painted with the active colour ({share:.0%} of its light pixels)")

    # Far along a line: a line of this file is one text item, and a band placed by the count of
    # the letters before its word lay several points off it. Each word is found once in the file,
    # right of the middle of a line that starts at the margin; its band's middle lies within 2.5
    # points of the word's box from pdftotext -bbox, and the band is about the word's width.
    for word, number in (("compared", 3), ("quality", 10)):
        text = subprocess.run(["pdftotext", "-bbox", "-f", str(number), "-l", str(number), str(PDF), "-"],
                              capture_output=True, text=True).stdout
        x0, y0, x1, y1 = (float(v) for v in re.search(
            rf'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">{word}\b', text).groups())
        d.keys(wid, "ctrl+f")
        d.x(["xdotool", "type", "--delay", "60", word])
        wait_report(d, lambda r: r["query"] == word, f"{word!r} was not typed into the find box")
        d.keys(wid, "Return")
        r = wait_report(d, lambda r: (r.get("find") or {}).get("total") == 1 and r["find"]["current"] == 1 and r.get("band") is not None
                        and r["band"]["page"] == number and r["band"]["canvas"] is not None,
                        f"the find for {word!r} did not show its band on page {number}")
        cl, ct, cw, _ = r["band"]["canvas"]
        k = cw / PAGE_WIDTH
        bl, bt, bw, bh = r["band"]["rect"]
        band = ((bl - cl) / k, (bt - ct) / k, (bl + bw - cl) / k, (bt + bh - ct) / k)
        print(f"{word!r} on page {number}: band {tuple(round(v, 1) for v in band)} over the word's box {(x0, y0, x1, y1)}", flush=True)
        off = abs((band[0] + band[2]) / 2 - (x0 + x1) / 2)
        check(off < 2.5, f"the band of {word!r} lies {off:.1f} points off the middle of its word")
        check((x1 - x0) * 0.85 < band[2] - band[0] < (x1 - x0) * 1.2 + 2, f"the band of {word!r} is {band[2] - band[0]:.1f} points wide, its word {x1 - x0:.1f}")
        check(min(band[3], y1) - max(band[1], y0) > (y1 - y0) * 0.6, f"the band of {word!r} is not on its word's line")

    status = d.close()
    check(status == 0, f"exit status after the close request: {status}")

failures.end("the viewer shows, zooms, turns, pages through and finds in a corpus PDF")
