"""tarvik-dev measures-read: measurements other programs wrote, read with scales and values
worked out here by hand (hypot and the shoelace sum), page scales from viewports, the
password sentence, and every corpus PDF answering in one of the two forms."""
import json
import math
import os
import sys
from concurrent.futures import ThreadPoolExecutor
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402
from pdf_fixtures import USER, assemble, qpdf_encrypt  # noqa: E402

# ctest-timeout: 1800

DEV = t.tool("tarvik-dev")
PASSWORD_SENTENCE = "The PDF password is required to read measurements."
DAMAGED_SENTENCE = "This PDF could not be processed. It may be damaged. The original file has not changed."


def fixed(value, decimals):
    """toFixed: the exact binary value rounded, halves away from zero."""
    return str(Decimal(value).quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP))


def fmt(unit, c=None, d=None):
    s = b"<< /Type /NumberFormat /U (" + unit + b")"
    if c is not None:
        s += b" /C " + c
    if d is not None:
        s += b" /D " + d
    return s + b" >>"


def annot(subtype, intent, key, numbers, measure, extra=b""):
    coords = b" ".join(str(n).encode() for n in numbers)
    return (b"<< /Type /Annot /Subtype /" + subtype + b" /IT /" + intent + b" /Rect [0 0 300 300] /" + key +
            b" [" + coords + b"] /Measure " + measure + b" " + extra + b" >>")


def fixture():
    inch = b"<< /Type /Measure /Subtype /RL /R (1 in = 1 in) /X [" + fmt(b"in", b"0.0138889", b"100") + b"] >>"
    pt = b"<< /Type /Measure /Subtype /RL /X [" + fmt(b"pt", b"1", b"100") + b"] >>"
    # X in mm and Y in cm without CYX: y steps count Y's C times 10.
    mixed = (b"<< /Type /Measure /Subtype /RL /X [" + fmt(b"mm", b"0.5", b"10") + b"] /Y [" +
             fmt(b"cm", b"0.02") + b"] >>")
    square_metres = (b"<< /Type /Measure /Subtype /RL /X [" + fmt(b"m", b"0.01", b"100") + b"] /A [" +
                     fmt(b"sq m", b"0.0004", b"1000") + b"] >>")
    return assemble({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
        3: b"<< /Type /Page /Parent 2 0 R /Annots [12 0 R 15 0 R 16 0 R 17 0 R] >>",
        4: (b"<< /Type /Page /Parent 2 0 R /UserUnit 2 /Annots [18 0 R 19 0 R] /VP [<< /Type /Viewport "
            b"/BBox [0 0 612 792] /Measure " + mixed + b" >>] >>"),
        10: b"<< /Producer (tarvik tests) >>",
        12: annot(b"Line", b"LineDimension", b"L", [0, 0, 72, 0], inch, b"/Contents (1.00 in)"),
        15: annot(b"Polygon", b"PolygonDimension", b"Vertices", [0, 0, 72, 0, 0, 72], pt),
        16: annot(b"PolyLine", b"PolyLineDimension", b"Vertices", [0, 0, 30, 40, 30, 0, 100, 0], pt),
        17: annot(b"Line", b"LineArrow", b"L", [0, 0, 72, 0], inch),
        18: annot(b"Line", b"LineDimension", b"L", [10, 10, 40, 50], mixed),
        19: annot(b"Polygon", b"PolygonDimension", b"Vertices", [0, 0, 200, 0, 200, 100, 0, 100],
                  square_metres),
    })


def measures_read(path, *extra):
    r = t.run([DEV, "measures-read", path, *extra])
    assert r.returncode in (0, 1), (path, r.returncode, r.stderr[-2000:])
    answer = json.loads(r.stdout)
    assert answer["ok"] == (r.returncode == 0), answer
    return answer


def plain(mark):
    """A mark without what names its object."""
    mark = json.loads(json.dumps(mark))
    del mark["id"], mark["data"]["nativeId"], mark["data"]["nativeRef"]
    return mark


def check_fixture(folder):
    path = folder / "foreign.pdf"
    path.write_bytes(fixture())
    answer = measures_read(path, "--now", "5")
    marks = {m["id"]: m for m in answer["marks"]}
    assert list(marks) == ["pdf-measure:0:12", "pdf-measure:0:15", "pdf-measure:0:16", "pdf-measure:1:18",
                           "pdf-measure:1:19"], list(marks)

    distance = marks["pdf-measure:0:12"]
    assert distance["text"] == fixed(math.hypot(72 * 0.0138889, 0), 2) + " in" == "1.00 in", distance
    assert distance["note"] == "" and distance["createdAt"] == 0, distance
    assert distance["data"]["nativeId"] == 12 and distance["data"]["nativeRef"] == "12R", distance
    assert distance["data"]["scale"] == {"factor": 0.0138889, "unit": "in", "decimals": 2,
                                         "ratio": "1 in = 1 in"}, distance

    def shoelace(p):
        return abs(sum(p[i][0] * p[(i + 1) % len(p)][1] - p[(i + 1) % len(p)][0] * p[i][1]
                       for i in range(len(p)))) / 2

    area = marks["pdf-measure:0:15"]
    assert area["text"] == fixed(shoelace([(0, 0), (72, 0), (0, 72)]), 2) + " pt\u00b2" == "2592.00 pt\u00b2", area

    # Open: the closing side from (100, 0) back to (0, 0) is not counted.
    points = [(0, 0), (30, 40), (30, 0), (100, 0)]
    open_length = sum(math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in zip(points, points[1:]))
    perimeter = marks["pdf-measure:0:16"]
    assert perimeter["text"] == fixed(open_length, 2) + " pt" == "160.00 pt", perimeter
    assert perimeter["data"]["points"] == [list(p) for p in points], perimeter

    mixed = marks["pdf-measure:1:18"]
    y_factor = 0.02 * 10
    assert mixed["data"]["scale"] == {"factor": 0.5, "yFactor": y_factor, "unit": "mm", "decimals": 1,
                                      "ratio": ""}, mixed
    assert mixed["text"] == fixed(math.hypot(30 * 0.5, 40 * y_factor), 1) + " mm", mixed

    # "sq m": unit m, c the square root of C, on top of X's C.
    metres = marks["pdf-measure:1:19"]
    c = math.sqrt(0.0004)
    assert metres["data"]["scale"] == {"factor": 0.01 * c, "unit": "m", "decimals": 3, "ratio": ""}, metres
    assert metres["text"] == fixed(shoelace([(0, 0), (200, 0), (200, 100), (0, 100)]) * (0.01 * c) ** 2,
                                   3) + " m\u00b2", metres

    assert answer["pages"] == [
        {"scale": {"factor": 1, "unit": "pt", "decimals": 2, "ratio": "1 pt = 1 pt"}, "embedded": False,
         "userUnit": 1},
        {"scale": {"factor": 0.5, "yFactor": y_factor, "unit": "mm", "decimals": 1, "ratio": ""}, "embedded": True,
         "userUnit": 2},
    ], answer["pages"]
    assert "measureScale" not in answer, answer

    # Encrypted copies: the right password reads the same marks, none gives the sentence.
    if t.shutil.which("qpdf"):
        for name, args in (("aes", ["256"]), ("rc4", ["128", "--use-aes=n"])):
            locked = folder / f"foreign-{name}.pdf"
            qpdf_encrypt(path, locked, args)
            opened = measures_read(locked, "--password", USER, "--now", "5")
            # qpdf renumbers the objects, and the foreign ids and numbers follow.
            assert [plain(m) for m in opened["marks"]] == [plain(m) for m in answer["marks"]], name
            assert opened["pages"] == answer["pages"], name
            refused = measures_read(locked)
            assert refused == {"ok": False, "error": PASSWORD_SENTENCE}, refused
    garbage = folder / "garbage.pdf"
    garbage.write_bytes(b"%PDF-1.7\nnothing here")
    assert measures_read(garbage) == {"ok": False, "error": DAMAGED_SENTENCE}


def saved_fixture():
    """Page 0 plain with an annotation of its own; page 1 turned 90 degrees with its crop box
    away from the origin."""
    return assemble({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
        3: b"<< /Type /Page /Parent 2 0 R /Annots [5 0 R] >>",
        4: b"<< /Type /Page /Parent 2 0 R /Rotate 90 /CropBox [100 50 400 300] >>",
        5: b"<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (own note) /NM (own-1) >>",
        10: b"<< /Producer (tarvik tests) >>",
    })


def measure_mark(mark_id, page, kind, points, scale):
    f, fy = scale["factor"], scale.get("yFactor", scale["factor"])
    if kind == "area":
        n = len(points)
        value = abs(sum(points[i][0] * points[(i + 1) % n][1] - points[(i + 1) % n][0] * points[i][1]
                        for i in range(n))) / 2 * f * fy
    else:
        value = sum(math.hypot((b[0] - a[0]) * f, (b[1] - a[1]) * fy) for a, b in zip(points, points[1:]))
    text = fixed(value, scale["decimals"]) + " " + scale["unit"] + ("\u00b2" if kind == "area" else "")
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return {"id": mark_id, "type": "measure", "page": page, "text": text, "note": "", "color": "#bd3826",
            "createdAt": 1700000000000, "data": {"kind": kind, "points": points, "scale": scale,
                                                   "rect": [min(xs) - 4, min(ys) - 4, max(xs) + 4, max(ys) + 4]}}


def check_saved(folder):
    """Measurements saved by marks-save read back with their texts, their objects and the
    document's scale; qpdf sees standard measurement annotations."""
    t.need("qpdf")
    source = folder / "two-pages.pdf"
    source.write_bytes(saved_fixture())
    inch = {"factor": 0.125, "unit": "in", "decimals": 2, "ratio": "1 in = 8 in"}
    metres = {"factor": 0.5, "yFactor": 0.25, "unit": "m", "decimals": 1, "ratio": "1:2"}
    marks = [
        measure_mark("d", 0, "distance", [[10, 20], [82, 116]], inch),
        measure_mark("p", 0, "perimeter", [[0, 0], [3, 4], [3, 0]], {"factor": 1, "unit": "pt", "decimals": 2,
                                                                     "ratio": "1 pt = 1 pt"}),
        measure_mark("a", 1, "area", [[150, 100], [250, 100], [250, 150]], metres),
    ]
    assert marks[0]["text"] == "15.00 in" and marks[1]["text"] == "9.00 pt", marks
    marks_file = folder / "marks.json"
    marks_file.write_text(json.dumps(marks))
    out = folder / "saved.pdf"
    doc_scale = {"factor": 2, "unit": "cm", "decimals": 1, "ratio": "1 cm = 2 cm"}
    r = t.run([DEV, "marks-save", source, marks_file, "-o", out, "--fonts", "/usr/share/fonts/truetype/liberation2",
               "--scale", json.dumps(doc_scale), "--now", "1700000001000"])
    assert r.returncode == 0, (r.stdout, r.stderr[-2000:])
    check = t.run(["qpdf", "--check", out])
    assert check.returncode == 0, check.stdout

    answer = measures_read(out)
    assert answer["measureScale"] == doc_scale, answer
    got = {m["id"]: m for m in answer["marks"]}
    assert sorted(got) == ["a", "d", "p"], got
    objects = json.loads(t.run(["qpdf", "--json=2", "--json-key=qpdf", out]).stdout)["qpdf"][1]

    def device_box(page, rect):
        x0, y0, x1, y1 = rect
        if page == 0:  # MediaBox [0 0 612 792]
            return (x0, 792 - y1, x1, 792 - y0)
        # Rotate 90 over the crop box [100 50 400 300]: page y runs right, page x down.
        return (y0 - 50, x0 - 100, y1 - 50, x1 - 100)

    device_rects = {}
    for sent in marks:
        back = json.loads(json.dumps(got[sent["id"]]))
        number = back["data"].pop("nativeId")
        assert back["data"].pop("nativeRef") == f"{number}R", back
        assert back == sent, (back, sent)
        annotation = objects[f"obj:{number} 0 R"]["value"]
        kind = sent["data"]["kind"]
        subtype, intent = {"distance": ("/Line", "/LineDimension"), "perimeter": ("/PolyLine", "/PolyLineDimension"),
                           "area": ("/Polygon", "/PolygonDimension")}[kind]
        assert (annotation["/Subtype"], annotation["/IT"]) == (subtype, intent), annotation
        assert annotation["/NM"] == "u:QuenlowPDF-measure:" + sent["id"], annotation
        key = "/L" if kind == "distance" else "/Vertices"
        assert annotation[key] == [c for p in sent["data"]["points"] for c in p], annotation
        assert annotation["/Measure"]["/Subtype"] == "/RL", annotation
        assert (kind == "distance") == ("/LE" in annotation and annotation.get("/CP") == "/Inline"), annotation
        assert json.loads(annotation["/QuenlowMeasure"][2:]) == sent, annotation
        # The Rect holds the points with 5 to spare.
        x0, y0, x1, y1 = annotation["/Rect"]
        xs = [p[0] for p in sent["data"]["points"]]
        ys = [p[1] for p in sent["data"]["points"]]
        assert x0 <= min(xs) - 5 and y0 <= min(ys) - 5 and x1 >= max(xs) + 5 and y1 >= max(ys) + 5, annotation
        device_rects.setdefault(sent["page"], []).append(device_box(sent["page"], annotation["/Rect"]))
    check_rendering(folder, source, out, device_rects)
    catalog = objects["obj:1 0 R"]["value"]
    assert json.loads(catalog["/QuenlowPDFMeasureScale"][2:]) == doc_scale, catalog
    assert objects["obj:5 0 R"]["value"]["/Contents"] == "u:own note"

    # Saved again with what was read: one annotation per mark still.
    marks_file.write_text(json.dumps(answer["marks"]))
    again = folder / "again.pdf"
    r = t.run([DEV, "marks-save", out, marks_file, "-o", again, "--fonts", "/usr/share/fonts/truetype/liberation2",
               "--now", "1700000002000"])
    assert r.returncode == 0, (r.stdout, r.stderr[-2000:])
    second = measures_read(again)
    assert sorted(m["id"] for m in second["marks"]) == ["a", "d", "p"], second
    assert "measureScale" not in second, second


def read_ppm(path):
    data = path.read_bytes()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def changed_pixels(a, b):
    wa, ha, pa = read_ppm(a)
    wb, hb, pb = read_ppm(b)
    assert (wa, ha) == (wb, hb), (a, wa, ha, wb, hb)
    out = set()
    for i in range(0, len(pa), 3):
        if pa[i:i + 3] != pb[i:i + 3]:
            out.add(((i // 3) % wa, (i // 3) // wa))
    return out


def render(tool, pdf, page, out, *extra):
    if tool == "pdftoppm":
        r = t.run(["pdftoppm", "-r", "72", "-cropbox", "-f", page + 1, "-l", page + 1, "-singlefile", *extra, pdf,
                   out.with_suffix("")])
    else:
        r = t.run(["mutool", "draw", "-q", "-r", "72", "-o", out, pdf, page + 1])
    assert r.returncode == 0, (tool, r.stderr[-1000:])
    return out


def check_rendering(folder, source, saved, rects):
    """The new marks change the picture inside each of their Rects and nowhere more than 4
    pixels outside them; the page under them is untouched. `rects` are device boxes per page."""
    for page, boxes in rects.items():
        def inside(pixel, margin):
            return any(b[0] - margin <= pixel[0] <= b[2] + margin and b[1] - margin <= pixel[1] <= b[3] + margin
                       for b in boxes)

        for tool in ("pdftoppm", "mutool"):
            if not t.shutil.which(tool):
                continue
            before = render(tool, source, page, folder / f"before-{tool}-{page}.ppm")
            after = render(tool, saved, page, folder / f"after-{tool}-{page}.ppm")
            changed = changed_pixels(before, after)
            stray = [p for p in changed if not inside(p, 4)]
            assert not stray, (tool, page, sorted(stray)[:10])
            for box in boxes:
                assert any(box[0] <= p[0] <= box[2] and box[1] <= p[1] <= box[3] for p in changed), (tool, page, box)
        if t.shutil.which("pdftoppm"):
            hidden_before = render("pdftoppm", source, page, folder / f"hidden-before-{page}.ppm", "-hide-annotations")
            hidden_after = render("pdftoppm", saved, page, folder / f"hidden-after-{page}.ppm", "-hide-annotations")
            assert not changed_pixels(hidden_before, hidden_after), page


def check_corpus():
    if not t.CORPUS.is_dir():
        print(f"fixture passed; corpus check skipped: the shared corpus is absent ({t.CORPUS})")
        return
    failures = t.Failures()

    def one(pdf):
        try:
            answer = measures_read(pdf)
        except (AssertionError, ValueError) as e:
            return f"{pdf}: {e}"
        if not answer["ok"]:
            return None if answer["error"] in (PASSWORD_SENTENCE, DAMAGED_SENTENCE) else f"{pdf}: {answer}"
        if not isinstance(answer["pages"], list) or len(answer["marks"]) > 10000:
            return f"{pdf}: {str(answer)[:300]}"
        for mark in answer["marks"]:
            if not (mark["type"] == "measure" and mark["data"]["kind"] in ("distance", "perimeter", "area")):
                return f"{pdf}: {mark}"
        return None

    pdfs = t.corpus_pdfs()
    with ThreadPoolExecutor(max_workers=min(4, len(os.sched_getaffinity(0)) or 1)) as pool:
        for problem in pool.map(one, pdfs):
            if problem:
                failures.add(problem)
    failures.end(f"{len(pdfs)} corpus PDFs answered")


def check_corpus_saves(folder):
    """One measurement of each kind saved on the first page of every corpus PDF that qpdf
    finds clean and that opens without a password: the output passes qpdf --check and the
    measurements read back with their texts, next to the file's own."""
    if not t.CORPUS.is_dir() or not t.shutil.which("qpdf"):
        print("corpus saves skipped: no corpus or no qpdf")
        return
    scale = {"factor": 0.125, "unit": "in", "decimals": 2, "ratio": "1 in = 8 in"}
    marks = [
        measure_mark("cd", 0, "distance", [[100, 100], [172, 196]], scale),
        measure_mark("cp", 0, "perimeter", [[100, 100], [100, 172], [172, 172], [172, 100]], scale),
        measure_mark("ca", 0, "area", [[100, 100], [172, 100], [172, 172]], scale),
    ]
    marks_file = folder / "corpus-marks.json"
    marks_file.write_text(json.dumps(marks))
    failures = t.Failures()

    def first_page_has_box(pdf):
        info = json.loads(t.run(["qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", pdf]).stdout)
        objects = info["qpdf"][1]
        node = info["pages"][0]["object"]
        for _ in range(64):
            value = objects.get(f"obj:{node}", {}).get("value", {})
            if any(isinstance(value.get(k), list) and len(value[k]) == 4 for k in ("/CropBox", "/MediaBox")):
                return True
            node = value.get("/Parent")
            if not isinstance(node, str):
                return False
        return False

    def one(item):
        index, pdf = item
        if pdf.stat().st_size > 20_000_000:
            return 0, None
        if t.run(["qpdf", "--check", pdf]).returncode != 0 or t.run(["qpdf", "--requires-password", pdf]).returncode not in (2, 3):
            return 0, None
        before = measures_read(pdf)
        if not before["ok"]:
            # Opening a document without pages answers the damaged sentence.
            if before["error"] == DAMAGED_SENTENCE and t.run(["qpdf", "--show-npages", pdf]).stdout.strip() == b"0":
                return 0, None
            return 0, f"{pdf}: read {before}"
        out = folder / f"corpus-{index}.pdf"
        r = t.run([DEV, "marks-save", pdf, marks_file, "-o", out, "--fonts", "/usr/share/fonts/truetype/liberation2",
                   "--now", "1700000001000"], timeout=600)
        if r.returncode != 0:
            # Without a page box there is nowhere to put the label.
            if json.loads(r.stdout)["error"] == DAMAGED_SENTENCE and not first_page_has_box(pdf):
                return 0, None
            return 0, f"{pdf}: save {r.stdout[:300]!r} {r.stderr[-300:]!r}"
        try:
            check = t.run(["qpdf", "--check", out])
            if check.returncode != 0:
                return 0, f"{pdf}: qpdf --check {check.stdout[-500:]!r}"
            after = measures_read(out)
            got = {m["id"]: m for m in after["marks"]}
            for sent in marks:
                back = got.get(sent["id"])
                if not back or back["text"] != sent["text"] or back["data"]["points"] != sent["data"]["points"]:
                    return 0, f"{pdf}: {sent['id']} read back as {back}"
            if len(after["marks"]) != len(before["marks"]) + 3:
                return 0, f"{pdf}: {len(before['marks'])} measurements before, {len(after['marks'])} after"
        finally:
            out.unlink(missing_ok=True)
        return 1, None

    saved = 0
    with ThreadPoolExecutor(max_workers=min(4, len(os.sched_getaffinity(0)) or 1)) as pool:
        for count, problem in pool.map(one, enumerate(t.corpus_pdfs())):
            saved += count
            if problem:
                failures.add(problem)
    failures.end(f"measurements saved and read back on {saved} clean corpus PDFs")


def main():
    folder = t.scratch()
    check_fixture(folder)
    check_saved(folder)
    check_corpus_saves(folder)
    check_corpus()


if __name__ == "__main__":
    main()
