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
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for problem in pool.map(one, pdfs):
            if problem:
                failures.add(problem)
    failures.end(f"{len(pdfs)} corpus PDFs answered")


def main():
    folder = t.scratch()
    check_fixture(folder)
    check_corpus()


if __name__ == "__main__":
    main()
