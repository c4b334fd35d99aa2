"""Comment pins on turned pages, by both writers: `tarvik-job writeAnnotations` (a comment
record at a view point), `tarvik-dev marks-save` and its page-engine twin
`wasm_tool.mjs marks-save` (a comment mark's PDF-space rect), on four pages turned 0, 90, 180
and 270 (one with a CropBox offset). Rendered at 72 dpi by pdftoppm and by mutool draw, each
icon is drawn inside the asked-for view area, with no pixel more than 2 pixels outside it.
Read back, readAnnotations gives each pin at its asked-for view point (the page marks' pins
too), an update with the records as read changes nothing, and a second marks-save of the same
marks leaves every pin as it was (its M unchanged). Pins of the older form (F 4, the Rect
covering the view area) read back at their area the same way.

The page-engine writer needs the module from the emscripten build (build/wasm-check/page-engine,
or TARVIK_PAGE_ENGINE), pako and node; its part is skipped, saying so, when one is absent."""
import json
import os
import re
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
from make_fixtures import assemble  # noqa: E402

JOB = t.tool("tarvik-job")
DEV = t.tool("tarvik-dev")
WASM_TOOL = t.SOURCE / "tests" / "wasm" / "wasm_tool.mjs"
ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", t.SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = Path(os.environ.get("TARVIK_PAKO", t.SOURCE / "web" / "node_modules" / "pako"))
FONTS = "/usr/share/fonts/truetype/liberation2"
NOW = 1700000001000
# Each page: its visible box and turn.
PAGES = [((0, 0, 612, 792), 0), ((0, 0, 612, 792), 90), ((0, 0, 612, 792), 180), ((40, 30, 580, 760), 270)]
# The view points asked for on each page (writeAnnotations' icon is 16 wide, the page's 20).
JOB_AT = [(100, 200), (620, 100), (300, 700), (40, 480)]
MARK_AT = [(400, 60), (200, 500), (560, 60), (620, 300)]


def view_matrix(page):
    (x0, y0, x1, y1), turn = PAGES[page]
    return {0: (1, 0, 0, -1, -x0, y1), 90: (0, 1, 1, 0, -y0, -x0), 180: (-1, 0, 0, 1, x1, -y0),
            270: (0, -1, -1, 0, y1, x1)}[turn]


def apply(m, x, y):
    return m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]


def inverse(m):
    det = m[0] * m[3] - m[1] * m[2]
    return (m[3] / det, -m[1] / det, -m[2] / det, m[0] / det, (m[2] * m[5] - m[3] * m[4]) / det,
            (m[1] * m[4] - m[0] * m[5]) / det)


def page_rect(page, area):
    """The PDF-space rectangle of a view-space area."""
    inv = inverse(view_matrix(page))
    pts = [apply(inv, x, y) for x in (area[0], area[2]) for y in (area[1], area[3])]
    return [min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts), max(p[1] for p in pts)]


def fixture(pins=()):
    """The four pages; `pins` adds Text annotations (page, dictionary body) of the older form."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    for i, ((x0, y0, x1, y1), turn) in enumerate(PAGES):
        n = 10 + i
        kids.append(b"%d 0 R" % n)
        crop = b" /CropBox [%d %d %d %d]" % (x0, y0, x1, y1) if (x0, y0) != (0, 0) else b""
        annots = [20 + k for k, (p, _) in enumerate(pins) if p == i]
        listed = b" /Annots [" + b" ".join(b"%d 0 R" % a for a in annots) + b"]" if annots else b""
        objects[n] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]%s /Rotate %d%s >>" % (crop, turn, listed)
    for k, (p, body) in enumerate(pins):
        objects[20 + k] = body
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(PAGES)
    return assemble(objects)


def ppm(path):
    data = path.read_bytes()
    fields, at = [], 0
    while len(fields) < 4:
        m = re.compile(rb"\s*(#[^\n]*\n\s*)*(\S+)").match(data, at)
        fields.append(m.group(2))
        at = m.end()
    return int(fields[1]), int(fields[2]), data[at + 1:]


def drawn(path):
    """Pixels not white: [(x, y)]."""
    w, h, px = ppm(path)
    out = []
    for y in range(h):
        row = px[y * w * 3:(y + 1) * w * 3]
        if min(row) >= 245:
            continue
        out += [(x, y) for x in range(w) if min(row[3 * x:3 * x + 3]) < 245]
    return out


def check_drawn(f, work, pdf, areas, what):
    """Each page's icons (areas, view space) drawn inside their area by both peers."""
    for page in range(len(PAGES)):
        for peer in ("pdftoppm", "mutool"):
            out = work / f"{pdf.stem}-{page}-{peer}.ppm"
            if peer == "pdftoppm":
                t.run(["pdftoppm", "-r", "72", "-cropbox", "-f", page + 1, "-l", page + 1, "-singlefile", pdf,
                       out.with_suffix("")])
            else:
                t.run(["mutool", "draw", "-q", "-r", "72", "-F", "ppm", "-o", out, pdf, page + 1])
            pixels = drawn(out)
            inside = [a for a in areas[page] if any(a[0] <= x < a[2] and a[1] <= y < a[3] for x, y in pixels)]
            f.check(len(inside) == len(areas[page]), f"{what} page {page + 1} ({peer}): nothing drawn in "
                    f"{[a for a in areas[page] if a not in inside]}")
            astray = [(x, y) for x, y in pixels
                      if not any(a[0] - 2 <= x < a[2] + 2 and a[1] - 2 <= y < a[3] + 2 for a in areas[page])]
            if astray:
                xs, ys = [p[0] for p in astray], [p[1] for p in astray]
                f.add(f"{what} page {page + 1} ({peer}): {len(astray)} pixels outside {areas[page]}, within "
                      f"x {min(xs)}-{max(xs) + 1}, y {min(ys)}-{max(ys) + 1}")


def job(name, pdf, options, out=None):
    path = pdf.parent / f"{pdf.stem}-{name}.json"
    path.write_text(json.dumps(options))
    r = t.run([JOB, name, pdf, "@" + str(path)] + (["-o", out] if out else []) + ["--fonts", FONTS])
    try:
        return json.loads(r.stdout.decode().strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"ok": False, "stderr": r.stderr.decode(errors="replace")}


def comments_at(pdf):
    """readAnnotations' comments: id -> (page index, at)."""
    answer = job("readAnnotations", pdf, {})
    if not answer.get("ok"):
        return answer
    return {r["id"]: (r["pageNumber"] - 1, r["at"]) for r in answer["annotations"] if r["kind"] == "comment"}


def close(a, b):
    return len(a) == len(b) and all(abs(x - y) <= 0.01 for x, y in zip(a, b))


def marks_save(command, src, marks, out):
    path = out.with_suffix(".marks.json")
    path.write_text(json.dumps(marks))
    r = t.run([*command, "marks-save", src, path, "-o", out, "--fonts", FONTS, "--now", NOW], timeout=300)
    return r.returncode == 0 and out.is_file(), r.stdout.decode(errors="replace")[-300:] + r.stderr.decode(
        errors="replace")[-300:]


def modified_dates(pdf):
    r = t.run(["qpdf", "--qdf", "--object-streams=disable", pdf, "-"])
    return re.findall(rb"/M \((D:[^)]*)\)", r.stdout)


def main():
    t.need("qpdf", "pdftoppm", "mutool")
    if not Path(FONTS).is_dir():
        t.skip("fonts-liberation2 is not installed")
    f = t.Failures()
    work = t.scratch()
    src = work / "turned.pdf"
    src.write_bytes(fixture())

    # writeAnnotations: a comment at a view point of each page.
    records = [{"id": f"c{p}", "pageNumber": p + 1, "colour": "#ffd933", "kind": "comment", "note": f"pin {p}",
                "at": list(JOB_AT[p])} for p in range(len(PAGES))]
    written = work / "job.pdf"
    answer = job("writeAnnotations", src, {"add": records}, written)
    f.check(answer.get("ok") is True, f"writeAnnotations: {answer}")
    if answer.get("ok"):
        check_drawn(f, work, written, [[(x, y, x + 16, y + 16)] for x, y in JOB_AT], "writeAnnotations")
        back = comments_at(written)
        for r in records:
            got = back.get(r["id"]) if isinstance(back, dict) else None
            f.check(got and got[0] == r["pageNumber"] - 1 and close(got[1], r["at"]),
                    f"writeAnnotations: {r['id']} reads back at {got}, not {r['at']}")
        read = job("readAnnotations", written, {})
        again = job("writeAnnotations", written, {"update": read.get("annotations", [])}, work / "job-again.pdf")
        f.check(again.get("changed") == [], f"writeAnnotations: the records as read change {again}")

    # The page's marks: a 20-point pin area at a view point of each page, as a PDF-space rect.
    areas = [(x, y, x + 20, y + 20) for x, y in MARK_AT]
    marks = [{"id": f"m{p}", "type": "comment", "page": p, "color": "#ffd84d", "text": "", "note": f"mark {p}",
              "createdAt": 1700000000000, "data": {"rect": page_rect(p, areas[p])}} for p in range(len(PAGES))]
    savers = [("tarvik-dev marks-save", [DEV])]
    if not (ENGINE / "tarvik-engine.wasm").is_file() or not PAKO.is_dir() or shutil.which("node") is None:
        print(f"the page engine's marks-save skipped: needs {ENGINE}/tarvik-engine.wasm, {PAKO} and node")
    else:
        savers.append(("wasm_tool.mjs marks-save", ["node", WASM_TOOL]))
        os.environ["TARVIK_PAGE_ENGINE"] = str(ENGINE)
        os.environ["TARVIK_PAKO"] = str(PAKO)
    saved_bytes = []
    for label, command in savers:
        out = work / f"marks-{len(saved_bytes)}.pdf"
        ok, said = marks_save(command, src, marks, out)
        f.check(ok, f"{label}: {said}")
        if not ok:
            continue
        saved_bytes.append(out.read_bytes())
        check_drawn(f, work, out, [[a] for a in areas], label)
        back = comments_at(out)
        for p, (x, y) in enumerate(MARK_AT):
            got = [v for v in back.values() if v[0] == p] if isinstance(back, dict) else back
            f.check(len(got) == 1 and close(got[0][1], [x, y]), f"{label}: page {p + 1} pin reads back at {got}")
        dates = modified_dates(out)
        again = out.with_name(out.stem + "-again.pdf")
        ok, said = marks_save(command, out, marks, again)
        f.check(ok and modified_dates(again) == dates and len(dates) == len(PAGES),
                f"{label}: a second save of the same marks changes the pins ({dates} then "
                f"{modified_dates(again) if ok else said})")
    if len(saved_bytes) == 2:
        f.check(saved_bytes[0] == saved_bytes[1], "the page engine's save differs from the native one")

    # Pins of the older form: F 4, the Rect covering the view area; they read back at it.
    old_at = [(150, 150), (300, 400), (50, 600), (500, 100)]
    pins = []
    for p, (x, y) in enumerate(old_at):
        r = page_rect(p, (x, y, x + 16, y + 16))
        pins.append((p, b"<< /Type /Annot /Subtype /Text /F 4 /NM (old%d) /Rect [%s] /Contents (old) >>" % (
            p, " ".join(f"{v:g}" for v in r).encode())))
    older = work / "older.pdf"
    older.write_bytes(fixture(pins))
    back = comments_at(older)
    for p, at in enumerate(old_at):
        got = back.get(f"old{p}") if isinstance(back, dict) else back
        f.check(got and close(got[1], list(at)), f"older pin on page {p + 1} reads back at {got}, not {at}")
    read = job("readAnnotations", older, {})
    again = job("writeAnnotations", older, {"update": read.get("annotations", [])}, work / "older-again.pdf")
    f.check(again.get("changed") == [], f"older pins: the records as read change {again}")
    if again.get("ok"):
        check_drawn(f, work, work / "older-again.pdf", [[(x, y, x + 16, y + 16)] for x, y in old_at],
                    "older pins rewritten")
    f.end("comment pins land inside their area in pdftoppm and mutool draw, and read back there")


if __name__ == "__main__":
    main()
