"""Measurements as the page's measure workspace makes them, written through the page engine under
Node: values and labels (72 points, 1 in = 1 ft, UserUnit 2, a three-point area), the Line,
PolyLine and Polygon annotations with their measure dictionaries and labels as qpdf shows them,
qpdf --check, the catalog's document scale written and removed, and the marks read back by the
bundle's measure-read as tarvik-dev measures-read reads them."""
import json
import math
import subprocess
import sys
from pathlib import Path

from page_tool import make_pdf, Page, require, t, tool

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from pdf_fixtures import assemble  # noqa: E402

require(engine=True)
t.need("qpdf")
work = t.scratch()
fail = t.Failures()
DEV = Path(t.tool("tarvik-dev"))

FOOT = {"factor": 1 / 72, "unit": "ft", "decimals": 2, "ratio": "1 in = 1 ft"}
plain = make_pdf(work / "plain.pdf", [Page().text(72, 700, "A plan")])
(work / "user-unit.pdf").write_bytes(assemble({
    1: b"<< /Type /Catalog /Pages 2 0 R >>",
    2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /UserUnit 2 >>",
}))


def objects(pdf):
    data = json.loads(subprocess.run(["qpdf", "--json", str(pdf)], capture_output=True, check=True).stdout)
    found = [o.get("value", o.get("stream", {}).get("dict", {})) for o in data["qpdf"][1].values() if isinstance(o, dict)]
    return [o for o in found if isinstance(o, dict)]


def measure(src, dst, kind, points, scale=None, page=1):
    args = ["measure", src, dst, "--page", str(page), "--kind", kind, "--points", ",".join(map(str, points))]
    if scale:
        args += ["--scale", json.dumps(scale)]
    return tool(*args)


cases = [
    ("72 points across", plain, "distance", [100, 100, 172, 100], None, "72.00 pt"),
    ("1 in = 1 ft", plain, "distance", [100, 100, 172, 100], FOOT, "1.00 ft"),
    ("UserUnit 2 doubles the factor", work / "user-unit.pdf", "distance", [10, 10, 82, 10], FOOT, "2.00 ft"),
    ("a three-point area", plain, "area", [0, 0, 72, 0, 0, 72], None, "2592.00 pt²"),
    ("an open perimeter", plain, "perimeter", [0, 0, 30, 0, 30, 40], None, "70.00 pt"),
]
for i, (what, src, kind, points, scale, text) in enumerate(cases):
    out = work / f"m{i}.pdf"
    code, answer = measure(src, out, kind, points, scale)
    if code != 0:
        fail.add(f"{what}: {answer}")
        continue
    fail.check(answer["text"] == text, f"{what}: {answer['text']} for {text}")
    check = t.run(["qpdf", "--check", out])
    fail.check(check.returncode == 0, f"{what}: qpdf --check {check.stdout[-300:]}")
    subtype = {"distance": "/Line", "perimeter": "/PolyLine", "area": "/Polygon"}[kind]
    found = [o for o in objects(out) if o.get("/Subtype") == subtype]
    fail.check(len(found) == 1, f"{what}: {len(found)} {subtype} annotations")
    if found:
        annot = found[0]
        fail.check(annot.get("/NM") == f"u:QuenlowPDF-measure:{answer['id']}", f"{what}: NM {annot.get('/NM')}")
        fail.check("/Measure" in annot and "/AP" in annot, f"{what}: Measure and appearance")
        fail.check(str(annot.get("/Contents", "")).startswith(f"u:{text}"), f"{what}: label {annot.get('/Contents')}")
    catalog = next(o for o in objects(out) if o.get("/Type") == "/Catalog")
    stored = catalog.get("/QuenlowPDFMeasureScale")
    fail.check((stored is not None) == (scale is not None), f"{what}: catalog scale {stored}")
    # Read back by the bundle and by tarvik-dev, the same answer.
    code, ours = tool("measure-read", out, "--now", "0")
    mark = (ours.get("marks") or [None])[0] if code == 0 else None
    fail.check(mark is not None and mark["id"] == answer["id"] and mark["data"]["kind"] == kind and mark["data"]["points"] == [points[j:j + 2] for j in range(0, len(points), 2)], f"{what}: read back {ours}")
    if mark and scale:
        want = dict(scale)
        if src.name == "user-unit.pdf":
            want["factor"] = scale["factor"] * 2
        fail.check(all(math.isclose(mark["data"]["scale"][k], v, rel_tol=1e-4) if isinstance(v, float) else mark["data"]["scale"][k] == v for k, v in want.items()), f"{what}: scale {mark['data']['scale']}")
        fail.check(ours.get("measureScale", {}).get("ratio") == scale["ratio"], f"{what}: document scale read back {ours.get('measureScale')}")
    if DEV.is_file():
        native = t.run([DEV, "measures-read", out, "--now", "0"])
        fail.check(json.loads(native.stdout) == ours, f"{what}: tarvik-dev measures-read differs: {native.stdout[:300]}")
    else:
        print(f"SKIP the comparison with tarvik-dev: {DEV} is not built")

# Saving without a document scale removes the catalog's.
code, answer = measure(work / "m1.pdf", work / "removed.pdf", "distance", [0, 0, 10, 0])
catalog = next(o for o in objects(work / "removed.pdf") if o.get("/Type") == "/Catalog")
fail.check(code == 0 and "/QuenlowPDFMeasureScale" not in catalog, f"the document scale stays: {catalog}")
code, answer = measure(plain, work / "bad.pdf", "area", [0, 0, 1, 1])
fail.check(code == 1 and answer == {"error": "Invalid measurement."}, f"two area points: {answer}")

fail.end("measure: values, annotations, the document scale and the read-back as expected")
