"""tarvik-job writeAnnotations against outside tools: every kind, a comment with replies and
free text with a note added to pages rotated 0/90/180/270 and one with a CropBox offset, and
to a few clean corpus files. The output passes qpdf --check and reads back as sent; the
records sent back as updates change nothing; removed annotations leave no text in the file.
Rendered at 72 dpi, poppler (with and without annotations) and mupdf (output against input)
differ inside every added annotation and nowhere more than 4 pixels outside them; pdf.js
draws an appearance for each. The free text font is an embedded CID TrueType subset, and its
text survives qpdf's flattening. qpdf's AES-256 and RC4-128 copies stay encrypted as they were."""
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
import make_fixtures  # noqa: E402

HERE = Path(__file__).resolve().parent
JOB = t.tool("tarvik-job")
FONTS = Path("/usr/share/fonts/truetype/liberation2")
PAGES = [b"/MediaBox [0 0 612 792]", b"/MediaBox [0 0 612 792] /Rotate 90", b"/MediaBox [0 0 612 792] /Rotate 180",
         b"/MediaBox [0 0 612 792] /Rotate 270", b"/MediaBox [0 0 612 792] /CropBox [50 60 562 732]"]


def fixture():
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"}
    kids = []
    for i, geometry in enumerate(PAGES):
        page, content = 10 + 2 * i, 11 + 2 * i
        kids.append(b"%d 0 R" % page)
        objects[page] = (b"<< /Type /Page /Parent 2 0 R " + geometry +
                         b" /Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % content)
        objects[content] = (b"", b"BT /F1 24 Tf 100 400 Td (Page %d) Tj ET" % (i + 1))
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(PAGES)
    return make_fixtures.assemble(objects)


def records_for(page):
    p, i = page, f"p{page}-"
    r = [
        {"id": i + "hl", "pageNumber": p, "colour": "#ff8000", "kind": "highlight", "author": "Ann",
         "note": f"see p{p}", "status": "open", "createdAt": "2024-05-01T10:20:30.456+02:00",
         "quads": [[10, 10, 110, 10, 10, 30, 110, 30]], "quotedText": "quoted", "opacity": 0.5},
        {"id": i + "ul", "pageNumber": p, "colour": "#0000ff", "kind": "underline",
         "quads": [[10, 40, 110, 40, 10, 56, 110, 56]], "quotedText": "", "opacity": 1},
        {"id": i + "so", "pageNumber": p, "colour": "#00aa00", "kind": "strikeout", "modifiedAt": "2023-01-02T03:04:05Z",
         "quads": [[120, 10, 220, 10, 120, 30, 220, 30]], "quotedText": "x", "opacity": 1},
        {"id": i + "ink", "pageNumber": p, "colour": "#123456", "kind": "ink",
         "paths": [[[20, 100], [60, 140], [90, 110]], [[30, 150], [40, 160]]], "width": 2, "opacity": 0.75},
        {"id": i + "cm", "pageNumber": p, "colour": "#ffd933", "kind": "comment", "note": f"comment p{p}",
         "status": "resolved", "at": [200, 200],
         "replies": [{"id": i + "r1", "text": f"first reply p{p}", "author": "Bo",
                      "createdAt": "2024-05-01T10:00:00+02:00"},
                     {"id": i + "r2", "text": f"second reply p{p}"}]},
        {"id": i + "ft", "pageNumber": p, "colour": "#000000", "kind": "freeText", "note": f"free note p{p}",
         "box": [150, 40, 290, 90], "text": f"Free text here p{p}", "fontSize": 12},
    ]
    for k, mark in enumerate(["text", "cross", "check", "dot", "box", "line"]):
        rec = {"id": f"{i}mk-{mark}", "pageNumber": p, "colour": "#aa0000", "kind": "mark", "mark": mark,
               "box": [10 + 40 * k, 240, 40 + 40 * k, 270]}
        if mark == "text":
            rec["text"] = "T"
        r.append(rec)
    return r


def job(name, pdf, options, out=None):
    path = pdf.parent / "options.json"
    path.write_text(json.dumps(options))
    args = [JOB, name, pdf, "@" + str(path)] + (["-o", out] if out else []) + ["--fonts", FONTS]
    r = t.run(args, timeout=600)
    try:
        return json.loads(r.stdout.decode().strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"ok": False, "stderr": r.stderr.decode(errors="replace")}


def read(pdf, password=None):
    options = {"password": password} if password else {}
    answer = job("readAnnotations", pdf, options)
    return answer.get("annotations") if answer.get("ok") else answer


def qpdf_check(f, pdf, what, *extra):
    r = t.run(["qpdf", "--check", *extra, pdf])
    f.check(r.returncode == 0, f"{what}: qpdf --check: {r.stdout.decode(errors='replace')[-300:]}")


def view_area(rec):
    """The record's view-space rectangle [x0, y0, x1, y1]."""
    if "box" in rec:
        return rec["box"]
    if "at" in rec:
        x, y = rec["at"]
        return [x, y, x + 16, y + 16]
    points = [pt for q in rec.get("quads", []) for pt in zip(q[0::2], q[1::2])]
    grow = 0
    if "paths" in rec:
        points = [tuple(pt) for path in rec["paths"] for pt in path]
        grow = rec["width"] / 2 + 1
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return [min(xs) - grow, min(ys) - grow, max(xs) + grow, max(ys) + grow]


def ppm(path):
    data = path.read_bytes()
    fields, at = [], 0
    while len(fields) < 4:
        m = re.compile(rb"\s*(#[^\n]*\n\s*)*(\S+)").match(data, at)
        fields.append(m.group(2))
        at = m.end()
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[at + 1:]


def render_poppler(pdf, page, out, hide):
    prefix = out.parent / out.stem
    args = ["pdftoppm", "-r", "72", "-cropbox", "-f", page, "-l", page, "-singlefile"] + (
        ["-hide-annotations"] if hide else []) + [pdf, prefix]
    t.run(args)
    return ppm(prefix.with_suffix(".ppm"))


def render_mupdf(pdf, page, out):
    t.run(["mutool", "draw", "-q", "-r", "72", "-F", "ppm", "-o", out, pdf, page])
    return ppm(out)


def compare_renders(f, what, a, b, areas):
    (w, h, pa), (w2, h2, pb) = a, b
    if (w, h) != (w2, h2):
        f.add(f"{what}: rendered sizes differ {w}x{h} and {w2}x{h2}")
        return
    inside = [0] * len(areas)
    outside = 0
    for y in range(h):
        row = y * w * 3
        if pa[row:row + w * 3] == pb[row:row + w * 3]:
            continue
        for x in range(w):
            o = row + x * 3
            # A page drawn under a blended annotation is composited: its own pixels may
            # round one step differently.
            if max(abs(pa[o + k] - pb[o + k]) for k in range(3)) <= 2:
                continue
            near = False
            for k, (x0, y0, x1, y1) in enumerate(areas):
                if x0 <= x + 0.5 <= x1 and y0 <= y + 0.5 <= y1:
                    inside[k] += 1
                if x0 - 4 <= x + 0.5 <= x1 + 4 and y0 - 4 <= y + 0.5 <= y1 + 4:
                    near = True
            outside += not near
    for k, count in enumerate(inside):
        f.check(count > 0, f"{what}: nothing drawn inside area {areas[k]}")
    f.check(outside == 0, f"{what}: {outside} pixels differ more than 4 pixels outside the annotations")


def pdfjs_check(f, folder, pdf, counts):
    r = t.run(["node", HERE / "pdfjs_appearances.mjs", folder, pdf], timeout=300)
    lines = r.stdout.decode().strip().splitlines()
    if len(lines) != len(counts):
        f.add(f"pdf.js: {len(lines)} pages listed, {r.stderr.decode(errors='replace')[-300:]}")
        return
    for page, (line, want) in enumerate(zip(lines, counts), 1):
        painted = [a for a in json.loads(line) if a["painted"] > 0]
        f.check(len(painted) >= want, f"pdf.js page {page}: {len(painted)} painted annotations, {want} added")


def corpus_candidates(limit):
    """Clean, unencrypted, visible corpus files whose annotations the job reads."""
    if not t.CORPUS.is_dir():
        return []
    found = []
    for path in sorted((t.CORPUS / "py-pdf").glob("*.pdf")) + sorted((t.CORPUS / "debian").glob("*.pdf")):
        if len(found) >= limit or path.stat().st_size > 5_000_000:
            continue
        size = re.search(rb"Page size:\s+([\d.]+) x ([\d.]+)", t.run(["pdfinfo", path]).stdout)
        if not size or min(float(size.group(1)), float(size.group(2))) < 100:
            continue
        enc = t.run(["qpdf", "--show-encryption", path])
        if b"not encrypted" not in enc.stdout or t.run(["qpdf", "--check", path]).returncode != 0:
            continue
        answer = job("readAnnotations", path, {})
        if answer.get("ok") and "Signature" not in path.name:
            found.append(path)
    return found


def main():
    t.need("qpdf", "pdftoppm", "pdffonts", "pdftotext", "mutool")
    if not FONTS.is_dir():
        t.skip("fonts-liberation2 is not installed")
    f = t.Failures()
    work = t.scratch()
    src = work / "pages.pdf"
    src.write_bytes(fixture())
    sent = [rec for p in range(1, len(PAGES) + 1) for rec in records_for(p)]
    out = work / "added.pdf"
    answer = job("writeAnnotations", src, {"add": sent}, out)
    if not answer.get("ok"):
        f.add(f"add: {answer}")
        f.end("")
    f.check(answer["changed"] == [{"id": r["id"], "action": "added", "pageNumber": r["pageNumber"]} for r in sent],
            f"add: changed is {answer['changed'][:3]}...")
    f.check(answer["dropped"] == [], "add: dropped is not empty")
    qpdf_check(f, out, "add")
    back = read(out)
    f.check(back == sent, f"read back differs: {json.dumps(back)[:400]}")

    again = job("writeAnnotations", out, {"update": back}, work / "again.pdf")
    f.check(again.get("changed") == [], f"update with the records as read: {again}")

    removed = work / "removed.pdf"
    answer = job("writeAnnotations", out, {"remove": ["p1-cm", "p1-ft"]}, removed)
    f.check(answer.get("changed") == [{"id": "p1-cm", "action": "removed", "pageNumber": 1},
                                      {"id": "p1-ft", "action": "removed", "pageNumber": 1}], f"remove: {answer}")
    qpdf_check(f, removed, "remove")
    after = read(removed)
    f.check(isinstance(after, list) and [r["id"] for r in after] == [r["id"] for r in sent
                                                                      if r["id"] not in ("p1-cm", "p1-ft")],
            "remove: the next read still has them")
    qdf = t.run(["qpdf", "--qdf", "--object-streams=disable", removed, "-"]).stdout
    for text in ["comment p1", "first reply p1", "second reply p1", "Free text here p1", "free note p1"]:
        f.check(text.encode() not in qdf, f"remove: {text!r} is still in the file")
    f.check(b"comment p2" in qdf, "remove: the other pages' comments are gone too")

    # Rendering: each page at 72 dpi, where a pixel is a view-space point.
    for page in range(1, len(PAGES) + 1):
        records = [r for r in sent if r["pageNumber"] == page]
        # Comment icons stay upright on a turned page, pinned at the asked-for corner: both
        # peers draw them in the asked-for area.
        areas = [view_area(r) for r in records]
        with_ann = render_poppler(out, page, work / "with.ppm", False)
        without = render_poppler(out, page, work / "without.ppm", True)
        compare_renders(f, f"poppler page {page}", with_ann, without, areas)
        compare_renders(f, f"mupdf page {page}", render_mupdf(out, page, work / "m-out.ppm"),
                        render_mupdf(src, page, work / "m-in.ppm"), areas)
    try:
        import test_pdfjs_agreement
        pdfjs_check(f, test_pdfjs_agreement.pdfjs_folder(), out, [len(records_for(p)) for p in range(1, 6)])
    except SystemExit as e:
        print(f"pdf.js check skipped ({e})")

    # The free text font.
    fonts = t.run(["pdffonts", out]).stdout.decode(errors="replace").splitlines()[2:]
    helvetica = [line for line in fonts if "Helvetica" in line.split()[0] or "Liberation" in line.split()[0]]
    f.check(any(re.search(r"CID TrueType\s+Identity-H\s+yes\s+\S+\s+yes", line) for line in helvetica),
            f"pdffonts: {fonts}")
    # Five pages of annotations with the font's subset are smaller than the font program.
    f.check(out.stat().st_size < (FONTS / "LiberationSans-Regular.ttf").stat().st_size // 4,
            f"the output is {out.stat().st_size} bytes: the font is not subset")
    flat = work / "flat.pdf"
    t.run(["qpdf", "--flatten-annotations=all", out, flat])
    text = t.run(["pdftotext", flat, "-"]).stdout.decode(errors="replace")
    for p in range(1, 6):
        f.check(f"Free text here p{p}" in text, f"flattened text lacks the free text of page {p}")

    # Encrypted copies stay encrypted as they were.
    for label, args in [("AES-256", ["256"]), ("RC4-128", ["128", "--use-aes=n"])]:
        enc = work / f"enc-{label}.pdf"
        t.run(["qpdf", "--allow-weak-crypto", src, "--encrypt", "u", "o", *args, "--", enc])
        edited = work / f"enc-{label}-out.pdf"
        answer = job("writeAnnotations", enc, {"password": "u", "add": records_for(1)}, edited)
        f.check(answer.get("ok") is True, f"{label}: {answer}")
        shown = [t.run(["qpdf", "--show-encryption", "--password=u", p]).stdout for p in (enc, edited)]
        revision = [re.search(rb"R = (\d)", s) for s in shown]
        f.check(all(revision) and revision[0].group(1) == revision[1].group(1), f"{label}: R changed: {shown[1][:200]}")
        qpdf_check(f, edited, label, "--password=u")
        f.check(read(edited, "u") == records_for(1), f"{label}: read back differs")

    # Clean corpus files.
    candidates = corpus_candidates(6)
    print(f"corpus files edited: {[p.name for p in candidates]}")
    for path in candidates:
        edited = work / ("corpus-" + path.name)
        existing = read(path)
        box = {"id": "tarvik-added-c", "pageNumber": 1, "colour": "#ff0000", "kind": "comment", "at": [1, 1]}
        mark = {"id": "tarvik-added-m", "pageNumber": 1, "colour": "#0000ff", "kind": "mark", "mark": "box",
                "box": [2, 2, 12, 12]}
        answer = job("writeAnnotations", path, {"add": [box, mark]}, edited)
        if not answer.get("ok"):
            f.add(f"{path.name}: {answer}")
            continue
        qpdf_check(f, edited, path.name)
        f.check(read(edited) == existing + [box, mark] or sorted(map(json.dumps, read(edited))) == sorted(
            map(json.dumps, existing + [box, mark])), f"{path.name}: read back differs")
    f.end("writeAnnotations agrees with qpdf, poppler, mupdf and pdf.js")


if __name__ == "__main__":
    main()
