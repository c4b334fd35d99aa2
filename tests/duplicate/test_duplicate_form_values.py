"""duplicatePages on forms whose values only readers drew: an office suite writes text
fields holding values beside appearances that draw nothing, with NeedAppearances true. The
job turns the flag off, so each value must be drawn into its widget first. After a copy of
page 1, pdftotext reads every value on the original page and on its copy, and pdftoppm draws
something inside each value's widget on both (the original page differs there from its
rendering without annotations, and the copy draws what the original shows). On a fixture
of our own and on the corpus's office-suite form (skipped without the corpus)."""
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")
FONTS = "/usr/share/fonts/truetype/liberation"
CORPUS_FORM = "py-pdf/012-libreoffice-form__libreoffice-form.pdf"
DPI = 100


def fixture(path):
    """One page, NeedAppearances true: "Alice" in a one-line field and "Bob" in a multiline
    one, both beside an empty appearance; an empty field; labels in the page content."""
    empty = "/Tx BMC EMC"
    content = "BT /F1 11 Tf 40 705 Td (First name) Tj ET BT /F1 11 Tf 40 665 Td (Notes) Tj ET"
    widget = "<< /Type /Annot /Subtype /Widget /FT /Tx /T ({}) /V ({}) /Rect [{}] /P 3 0 R /F 4 " \
             "/DA (0.3 0.3 0.3 rg /Helv 11 Tf) {}/AP << /N 8 0 R >> >>"
    objects = [
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R] /NeedAppearances true "
        "/DR << /Font << /Helv 4 0 R >> >> >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 760] /Contents 9 0 R /Resources << /Font << /F1 4 0 R >> >> "
        "/Annots [5 0 R 6 0 R 7 0 R] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        widget.format("first", "Alice", "120 700 300 720", ""),
        widget.format("notes", "Bob", "120 640 300 680", "/Ff 4096 "),
        widget.format("empty", "", "120 600 300 620", ""),
        f"<< /Type /XObject /Subtype /Form /BBox [0 0 180 20] /Length {len(empty)} >>\nstream\n{empty}\nendstream",
        f"<< /Length {len(content)} >>\nstream\n{content}\nendstream",
    ]
    out = "%PDF-1.7\n"
    offsets = []
    for i, o in enumerate(objects):
        offsets.append(len(out))
        out += f"{i + 1} 0 obj\n{o}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(offsets) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010d} 00000 n \n" for o in offsets)
    out += f"trailer\n<< /Size {len(offsets) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    path.write_bytes(out.encode("latin-1"))


def duplicate(src, out):
    args = [JOB, "duplicatePages", str(src), json.dumps({"pageNumbers": [1]}), "-o", str(out)]
    if os.path.isdir(FONTS):
        args += ["--fonts", FONTS]
    r = t.run(args, timeout=300)
    return r.returncode == 0, r.stdout.decode("utf-8", "replace") + r.stderr.decode("utf-8", "replace")


def page_words(path, page):
    r = t.run(["pdftotext", "-q", "-f", str(page), "-l", str(page), str(path), "-"])
    return r.stdout.decode("utf-8", "replace").split() if r.returncode == 0 else []


def render(path, page, prefix, hide=False):
    args = ["pdftoppm", "-q", "-r", str(DPI), "-f", str(page), "-l", str(page), "-singlefile", "-gray"]
    r = t.run(args + (["-hide-annotations"] if hide else []) + [str(path), str(prefix)], timeout=300)
    if r.returncode != 0:
        return None
    parts = Path(str(prefix) + ".pgm").read_bytes().split(maxsplit=4)
    return int(parts[1]), int(parts[2]), parts[4]


def region_difference(a, b, rect, page_height):
    """Pixels differing clearly between two renderings inside a rectangle in PDF points."""
    (w, h, pa), (wb, hb, pb) = a, b
    if (w, h) != (wb, hb):
        return w * h
    s = DPI / 72
    x0, x1 = int(rect[0] * s), int(rect[2] * s) + 1
    y0, y1 = int((page_height - rect[3]) * s), int((page_height - rect[1]) * s) + 1
    return sum(1 for y in range(max(0, y0), min(h, y1)) for x in range(max(0, x0), min(w, x1))
               if abs(pa[y * w + x] - pb[y * w + x]) > 60)


def widget_rects(path, values):
    """Rect of each widget whose value is one of `values`, and the first page's height."""
    r = t.run(["qpdf", "--json", "--json-key=qpdf", str(path)])
    objects = json.loads(r.stdout.decode("utf-8", "replace"))["qpdf"][1]
    rects, height = {}, None
    for entry in objects.values():
        v = entry.get("value") if isinstance(entry, dict) else None
        if not isinstance(v, dict):
            continue
        if v.get("/Type") == "/Page" and height is None and "/MediaBox" in v:
            height = v["/MediaBox"][3] - v["/MediaBox"][1]
        value = v.get("/V")
        text = value[2:] if isinstance(value, str) and value.startswith("u:") else None
        if v.get("/Subtype") == "/Widget" and text in values:
            (x0, x1), (y0, y1) = sorted(v["/Rect"][0::2]), sorted(v["/Rect"][1::2])
            rects[text] = [x0, y0, x1, y1]
    return rects, height


def check(src, values, work, fails, label):
    out = work / f"{label}-out.pdf"
    ok, said = duplicate(src, out)
    if not ok:
        fails.add(f"{label}: duplicatePages failed: {said}")
        return
    fails.check(t.run(["qpdf", "--check", str(out)]).returncode == 0, f"{label}: qpdf --check")
    for page in (1, 2):
        words = page_words(out, page)
        for value in values:
            fails.check(value in words, f"{label}: pdftotext misses {value} on page {page}: {words}")
    rects, height = widget_rects(src, values)
    fails.check(set(rects) == set(values), f"{label}: widgets of {values}: {rects}")
    original = render(out, 1, work / f"{label}-1")
    bare = render(out, 1, work / f"{label}-1-bare", hide=True)
    copy = render(out, 2, work / f"{label}-2")
    if None in (original, bare, copy):
        fails.add(f"{label}: pdftoppm failed")
        return
    for value, rect in rects.items():
        drawn = region_difference(original, bare, rect, height)
        fails.check(drawn > 0, f"{label}: {value} is not drawn on the original page")
        fails.check(region_difference(copy, bare, rect, height) > 0, f"{label}: {value} is not drawn on the copy")
        fails.check(region_difference(copy, original, rect, height) <= drawn // 10,
                    f"{label}: the copy draws {value} otherwise than the original page")


def main():
    t.need("qpdf", "pdftotext", "pdftoppm")
    work = t.scratch()
    fails = t.Failures()
    src = work / "fixture.pdf"
    fixture(src)
    check(src, ["Alice", "Bob"], work, fails, "fixture")
    corpus = t.CORPUS / CORPUS_FORM
    if corpus.is_file():
        check(corpus, ["Alice", "Bob"], work, fails, "012")
    else:
        print(f"the shared corpus is absent ({t.CORPUS}): the fixture only")
    fails.end("the fixture and the corpus form")


if __name__ == "__main__":
    main()
