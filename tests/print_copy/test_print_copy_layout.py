"""Print copies checked with poppler and qpdf, on corpus files.

Placement: on files with text on every page and no rotation, for 2, 4 and 16 pages per
sheet, both orders, A4 and Letter, the sheets have the paper size pdfinfo reports and
ceil(pages / nup) of them, and every word pdftotext -bbox finds on a source page is found on
its sheet, same text, its centre where the cell, the scale and the centring put it (within
2 points plus 1% of the cell's larger side).

Rotation: a qpdf --rotate=+90:1 copy printed one to a sheet gives a landscape sheet whose
pdftoppm image is the source page as pdftoppm shows it (upright), compared after scaling and
a small blur; "portrait" forces a portrait sheet.

Markups: on the qpdf files whose annotations have appearances, "document-and-markups"
places every appearance of an annotation that is not a link, popup or hidden under an
A{n}_{i} name, "document-only" none, "form-fields-only" only the widgets' and no page."""
import json
import math
import os
import re
import sys
from pathlib import Path

try:
    import numpy as np
    from PIL import Image, ImageFilter
except ImportError:
    # Debian's own interpreter has both; another one first on PATH may not.
    if sys.executable != "/usr/bin/python3" and Path("/usr/bin/python3").exists():
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    print("SKIP: Debian's python3-numpy and python3-pil are needed")
    sys.exit(77)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
PAPERS = {"A4": (595, 842), "Letter": (612, 792)}
GRIDS = {2: (2, 1), 4: (2, 2), 16: (4, 4)}
MAX_PAGES = 16
PLACEMENT_FILES = 5


def printcopy(src, options, out):
    r = t.run([DEV, "printcopy", src, json.dumps(options), "-o", out], timeout=300)
    try:
        return json.loads(r.stdout.decode().strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"error": r.stderr.decode("utf-8", "replace")}


def boxes(path, last):
    """Each page's crop box and rotation, from pdfinfo."""
    r = t.run(["pdfinfo", "-box", "-f", "1", "-l", str(last), path])
    text = r.stdout.decode("utf-8", "replace")
    crop = {int(n): tuple(map(float, b.split())) for n, b in re.findall(r"^Page +(\d+) CropBox: +(.*)$", text, re.M)}
    rot = {int(n): int(v) for n, v in re.findall(r"^Page +(\d+) rot: +(-?\d+)$", text, re.M)}
    return crop, rot


def words(path, first, last, cropbox=False):
    """Per page: its size and the words inside it as (text, centre x, centre y), y from the top."""
    args = ["pdftotext", "-q", "-bbox", "-f", str(first), "-l", str(last)] + (["-cropbox"] if cropbox else [])
    r = t.run(args + [path, "-"], timeout=300)
    pages = []
    text = r.stdout.decode("utf-8", "replace")
    for w, h, body in re.findall(r'<page width="([\d.]+)" height="([\d.]+)">(.*?)</page>', text, re.S):
        size = (float(w), float(h))
        found = []
        for x0, y0, x1, y1, text in re.findall(
                r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>', body):
            x0, y0, x1, y1 = float(x0), float(y0), float(x1), float(y1)
            # A word past the page's edge is cut there on the sheet, as in a viewer.
            if x0 >= 0 and y0 >= 0 and x1 <= size[0] and y1 <= size[1]:
                found.append((text, (x0 + x1) / 2, (y0 + y1) / 2))
        pages.append((size, found))
    return pages


def text_pages(path):
    """The page count when every page (up to MAX_PAGES) has text and no rotation, else 0."""
    r = t.run(["pdfinfo", path])
    m = re.search(rb"^Pages: +(\d+)", r.stdout, re.M)
    if r.returncode != 0 or not m or b"Encrypted: yes" in r.stdout:
        return 0
    n = min(int(m.group(1)), MAX_PAGES)
    crop, rot = boxes(path, n)
    if n < 2 or any(rot.get(p, 1) != 0 for p in range(1, n + 1)):
        return 0
    pages = words(path, 1, n, cropbox=True)
    if len(pages) != n or any(len(w) < 5 for _, w in pages):
        return 0
    return n


def placement_files():
    chosen = []
    for path in t.all_corpus_pdfs():
        if len(chosen) >= PLACEMENT_FILES or path.stat().st_size > 3 << 20:
            continue
        if "debian" not in path.parts and "py-pdf" not in path.parts:
            continue
        r = t.run(["qpdf", "--check", path])
        if r.returncode != 0 or b"WARNING" in r.stdout + r.stderr:
            continue
        n = text_pages(str(path))
        if n:
            chosen.append((str(path), n))
    return chosen


def check_placement(fails, src, n, work):
    crop, _ = boxes(src, n)
    source = words(src, 1, n, cropbox=True)
    first = crop[1]
    first_landscape = first[2] - first[0] > first[3] - first[1]
    for nup, (columns, rows) in GRIDS.items():
        for order in ("across", "down"):
            for paper, (pw, ph) in PAPERS.items():
                label = f"{Path(src).name} nup {nup} {order} {paper}"
                out = str(work / "placed.pdf")
                report = printcopy(src, {"pages": list(range(1, n + 1)), "nup": nup, "order": order, "paper": paper},
                                   out)
                if "error" in report:
                    fails.add(f"{label}: {report['error']}")
                    continue
                W, H = (max(pw, ph), min(pw, ph)) if first_landscape else (pw, ph)
                sheets = math.ceil(n / nup)
                fails.check(report["sheets"] == sheets and report["paper"] == [W, H], f"{label}: report {report}")
                info = t.run(["pdfinfo", out]).stdout.decode()
                fails.check(f"Pages:           {sheets}\n" in info, f"{label}: pdfinfo page count")
                fails.check(re.search(rf"Page size: +{W:g} x {H:g} pts", info) is not None, f"{label}: paper size")
                placed = words(out, 1, sheets)
                C, R = W / columns, H / rows
                tolerance = 2 + 0.01 * max(C, R)
                missing = 0
                total = 0
                for index in range(n):
                    s, k = divmod(index, nup)
                    column, row = (k // rows, k % rows) if order == "down" else (k % columns, k // columns)
                    cx, cy = column * C, (rows - 1 - row) * R
                    x0, y0, x1, y1 = crop[index + 1]
                    w0, h0 = x1 - x0, y1 - y0
                    scale = min(C / w0, R / h0)
                    bx, by = cx + (C - w0 * scale) / 2, cy + (R - h0 * scale) / 2
                    on_sheet = placed[s][1] if s < len(placed) else []
                    for text, u, v in source[index][1]:
                        total += 1
                        ex, ey = u * scale + bx, H - ((h0 - v) * scale + by)
                        if not any(w == text and abs(x - ex) <= tolerance and abs(y - ey) <= tolerance
                                   for w, x, y in on_sheet):
                            missing += 1
                            if missing <= 3:
                                print(f"  {label}: page {index + 1} word {text!r} not at ({ex:.1f}, {ey:.1f})")
                fails.check(missing == 0, f"{label}: {missing} of {total} words not where they belong")


def pgm(path):
    return Image.open(path).convert("L")


def check_rotation(fails, src, work):
    turned = str(work / "turned.pdf")
    r = t.run(["qpdf", src, "--rotate=+90:1", turned])
    if r.returncode not in (0, 3):
        fails.add(f"qpdf --rotate failed on {src}")
        return
    out = str(work / "turned-copy.pdf")
    report = printcopy(turned, {"pages": [1]}, out)
    if "error" in report:
        fails.add(f"rotation: {report['error']}")
        return
    fails.check(report["landscape"] and report["paper"] == [842, 595], f"rotation: a landscape sheet ({report})")
    t.run(["pdftoppm", "-q", "-r", "72", "-f", "1", "-l", "1", "-singlefile", "-gray", out, str(work / "sheet")])
    t.run(["pdftoppm", "-q", "-r", "72", "-f", "1", "-l", "1", "-singlefile", "-gray", turned, str(work / "page")])
    sheet, page = pgm(work / "sheet.pgm"), pgm(work / "page.pgm")
    # The page as placed: centred, scaled to the sheet's height or width.
    scale = report["scale"]
    w, h = page.size[0] * scale, page.size[1] * scale
    left, top = (sheet.size[0] - w) / 2, (sheet.size[1] - h) / 2
    placed = sheet.crop((round(left), round(top), round(left + w), round(top + h)))
    size = (200, round(200 * page.size[1] / page.size[0]))
    a = np.asarray(placed.resize(size).filter(ImageFilter.GaussianBlur(1.5)), dtype=float)
    b = np.asarray(page.resize(size).filter(ImageFilter.GaussianBlur(1.5)), dtype=float)
    diff = float(np.mean(np.abs(a - b)))
    # Upside down or turned the other way, the images differ many times more.
    flipped = float(np.mean(np.abs(a - b[::-1, ::-1])))
    print(f"rotation: mean difference {diff:.2f}, against the page turned over {flipped:.2f}")
    fails.check(diff < 6 and diff * 3 < flipped, f"rotation: the placed page differs from the upright page ({diff:.2f})")
    portrait = printcopy(turned, {"pages": [1], "orientation": "portrait"}, str(work / "portrait.pdf"))
    fails.check(not portrait.get("landscape", True) and portrait.get("paper") == [595, 842],
                f"rotation: portrait forced ({portrait})")


def qpdf_objects(path):
    j = json.loads(t.run(["qpdf", "--json", "--json-key=qpdf", "--json-key=pages", path]).stdout)
    objects = j["qpdf"][1]

    def get(value):
        if isinstance(value, str) and value.endswith(" R"):
            o = objects.get("obj:" + value, {})
            return o.get("value", o.get("stream", {}).get("dict"))
        return value
    return get, [p["object"] for p in j["pages"]]


def expected_appearances(src):
    """Per page: the annotations that print (any kind, and widgets alone)."""
    get, pages = qpdf_objects(src)
    out = []
    for page in pages:
        every, widgets = 0, 0
        for a in get(get(page).get("/Annots", [])) or []:
            v = get(a) or {}
            if v.get("/Subtype") in ("/Popup", "/Link") or int(v.get("/F", 0)) & 35 or not v.get("/AP"):
                continue
            every += 1
            widgets += v.get("/Subtype") == "/Widget"
        out.append((every, widgets))
    return out


def sheet_names(path):
    get, pages = qpdf_objects(path)
    names = []
    for page in pages:
        xobjects = get(get(get(page).get("/Resources", {})).get("/XObject", {})) or {}
        names.append(sorted(xobjects))
    return names


def check_markups(fails, src, work):
    label = Path(src).name
    expected = expected_appearances(src)
    n = len(expected)
    for markups in ("document-and-markups", "document-only", "form-fields-only"):
        out = str(work / f"{markups}.pdf")
        report = printcopy(src, {"pages": list(range(1, n + 1)), "markups": markups}, out)
        if "error" in report:
            fails.add(f"{label} {markups}: {report['error']}")
            continue
        r = t.run(["qpdf", "--check", out])
        fails.check(r.returncode == 0 and b"WARNING" not in r.stdout + r.stderr, f"{label} {markups}: qpdf --check")
        for p, names in enumerate(sheet_names(out), 1):
            every, widgets = expected[p - 1]
            a = [x for x in names if x.startswith(f"/A{p}_")]
            pages = [x for x in names if x == f"/P{p}"]
            want = {"document-and-markups": (every, 1), "document-only": (0, 1), "form-fields-only": (widgets, 0)}
            fails.check((len(a), len(pages)) == want[markups],
                        f"{label} {markups} page {p}: {len(a)} appearances, {len(pages)} page forms, want {want[markups]}")
        print(f"{label} {markups}: {sheet_names(out)}")


def main():
    t.need("qpdf", "pdfinfo", "pdftotext", "pdftoppm")
    fails = t.Failures()
    work = t.scratch()
    files = placement_files()
    if not files:
        t.skip("no corpus file with text on every page")
    for src, n in files:
        print(f"placement: {Path(src).name}, {n} pages")
        check_placement(fails, src, n, work)
    check_rotation(fails, files[0][0], work)
    marked = [t.CORPUS / "qpdf" / name for name in
              ("qpdf__qtest__qpdf__annotations-no-acroform.pdf", "examples__qtest__overlay-page__annotations.pdf")]
    for src in marked:
        if src.is_file():
            check_markups(fails, str(src), work)
    fails.end(f"layout checked on {len(files)} files")


main()
