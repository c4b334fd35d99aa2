"""What the content-walk tests read from our drivers and from the outside tools: glyph
origins (`tarvik-dev glyphs`), page events (`tarvik-dev walk`), characters of
`mutool draw -F stext`, words of `pdftotext -cropbox -bbox` and images of `mutool trace`."""
import html
import json
import math
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")

WHITE_SPACE = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF}
WHITE_SPACE |= set(range(0x2000, 0x200B))


def is_space(text):
    return text is not None and len(text) == 1 and ord(text) in WHITE_SPACE


def strip_subset(name):
    return re.sub(r"^[A-Z]{6}\+", "", name or "")


def json_lines(data):
    # Our JSON may hold U+2028 and friends raw: split on line feeds only.
    return [json.loads(line) for line in data.decode("utf-8").split("\n") if line]


def dev_pages(command, path, pages=None, timeout=600):
    args = [DEV, command, path] + ([pages] if pages else [])
    r = t.run(args, timeout=timeout)
    if r.returncode != 0:
        raise RuntimeError(f"{command} {path}: {r.stderr.decode(errors='replace')}")
    return json_lines(r.stdout)


REFERENCE = re.compile(r"\d+ \d+ R")


def fractional_width_fonts(path):
    """Base fonts (subset tags dropped) whose Widths or W hold a number that is not whole:
    mutool rounds those widths, so its positions drift along their lines. Read from the
    font dictionaries through `qpdf --json`."""
    r = t.run(["qpdf", "--json=2", "--json-key=qpdf", path], timeout=600)
    try:
        objects = json.loads(r.stdout)["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return set()

    def resolve(value):
        for _ in range(20):
            if not (isinstance(value, str) and REFERENCE.fullmatch(value)):
                return value
            entry = objects.get("obj:" + value)
            if not isinstance(entry, dict):
                return None
            value = entry["stream"]["dict"] if "stream" in entry else entry.get("value")
        return None

    def numbers(value, depth=0):
        value = resolve(value)
        if isinstance(value, list) and depth < 4:
            for item in value:
                yield from numbers(item, depth + 1)
        elif isinstance(value, (int, float)):
            yield value

    found = set()
    for entry in objects.values():
        font = entry.get("value") if isinstance(entry, dict) else None
        if not isinstance(font, dict) or not isinstance(font.get("/BaseFont"), str):
            continue
        widths = font.get("/Widths", font.get("/W"))
        if any(abs(n - round(n)) > 1e-9 for n in numbers(widths)):
            found.add(strip_subset(font["/BaseFont"][1:]))
    return found


FONT_OR_CHAR = re.compile(rb'<font name="([^"]*)"|<char quad="([^"]*)" x="([^"]*)" y="([^"]*)"[^>]* c="([^"]*)"/>')


def mutool_chars(path):
    """Per page, the characters of `mutool draw -F stext`: (x, y, text, zero width, font)."""
    r = t.run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", path], timeout=600)
    pages = []
    for chunk in r.stdout.split(b"<page ")[1:]:
        chars = []
        font = ""
        for m in FONT_OR_CHAR.finditer(chunk):
            if m.group(1) is not None:
                font = m.group(1).decode(errors="replace")
                continue
            q = [float(v) for v in m.group(2).split()]
            text = html.unescape(m.group(5).decode(errors="replace"))
            zero = math.hypot(q[2] - q[0], q[3] - q[1]) == 0
            chars.append((float(m.group(3)), float(m.group(4)), text, zero, strip_subset(font)))
        pages.append(chars)
    return pages


WORD = re.compile(r'<word xMin="([^"]*)" yMin="([^"]*)" xMax="([^"]*)" yMax="([^"]*)">')


def pdftotext_words(path):
    """Per page, the word boxes of `pdftotext -cropbox -bbox`."""
    r = t.run(["pdftotext", "-q", "-cropbox", "-bbox", path, "-"], timeout=600)
    pages = []
    for chunk in r.stdout.decode(errors="replace").split("<page ")[1:]:
        pages.append([tuple(float(v) for v in m.groups()) for m in WORD.finditer(chunk)])
    return pages


TRACE_IMAGE = re.compile(r'<(fill_image|fill_image_mask)\b[^>]*\btransform="([^"]*)"')


def trace_images(path):
    """Per page, the display-space boxes of the unit square under each image of `mutool trace`."""
    r = t.run(["mutool", "trace", path], timeout=600)
    pages = []
    for chunk in r.stdout.decode(errors="replace").split("<page ")[1:]:
        pages.append([unit_box([float(v) for v in m.group(2).split()]) for m in TRACE_IMAGE.finditer(chunk)])
    return pages


def unit_box(m):
    xs = [m[0] * x + m[2] * y + m[4] for x, y in ((0, 0), (1, 0), (0, 1), (1, 1))]
    ys = [m[1] * x + m[3] * y + m[5] for x, y in ((0, 0), (1, 0), (0, 1), (1, 1))]
    return (min(xs), min(ys), max(xs), max(ys))


class Grid:
    """Points found by proximity (within `tol` in x and in y)."""

    def __init__(self, points, tol=0.01):
        self.tol = tol
        self.cells = {}
        for x, y in points:
            self.cells.setdefault((round(x / tol), round(y / tol)), []).append((x, y))

    def near(self, x, y):
        kx, ky = round(x / self.tol), round(y / self.tol)
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for px, py in self.cells.get((kx + dx, ky + dy), ()):
                    if abs(px - x) <= self.tol and abs(py - y) <= self.tol:
                        return True
        return False
