"""extractImages against pdfimages on pages 1 to 3 of every corpus PDF with images there
that the job accepts:
- the image XObject numbers of the records (resourceKey "xobj:N:...") are the object IDs
  of pdfimages' image and stencil rows, and the inline placements are its [inline] rows;
- each record's width, height and bitsPerComponent are its row's, and its colorSpace
  matches the row's colour column;
- totalOccurrences is the row count, except in the files listed below (tiling patterns,
  which pdfimages does not list; annotation appearances and Type 3 glyphs, which the
  walk does not enter);
- passthrough JPEGs are pdfimages -j's files byte for byte and decode with djpeg;
- every PNG passes pngcheck, and lossless images without masks in gray, RGB or Indexed
  over those, 1 to 8 bits (CCITT fax included), carry pdfimages -png's pixels (with the
  exclusions of test_lossless_corpus.py: Decode arrays, 1-bit palettes, ICC-based spaces,
  short data).
The files the job refuses are counted by reason."""
import json
import os
import re
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402
import imagetools as it  # noqa: E402

it.use_debian_python()
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

COLOURS = {
    "gray": {"DeviceGray", "CalGray"}, "rgb": {"DeviceRGB", "CalRGB"}, "cmyk": {"DeviceCMYK"}, "index": {"Indexed"},
    "icc": {"ICCBased"}, "sep": {"Separation"}, "devn": {"DeviceN"}, "lab": {"Lab"},
}
# Files whose placements pdfimages counts otherwise, and why.
FORM_FALLBACK = ("forms draw images that their own resources lack: pdfimages looks them up in the page's "
                 "resources, the walk does not")
OCCURRENCE_EXCEPTIONS = {
    "qpdf/qpdf__qtest__qpdf__form-filled-by-acrobat.pdf": "an image in an annotation appearance, which the walk "
                                                          "does not enter",
    "qpdf/qpdf__qtest__qpdf__form-xobjects-some-resources1.pdf": FORM_FALLBACK,
    "qpdf/qpdf__qtest__qpdf__form-xobjects-some-resources1-out.pdf": FORM_FALLBACK,
    "qpdf/qpdf__qtest__qpdf__form-xobjects-some-resources2.pdf": FORM_FALLBACK,
    "qpdf/qpdf__qtest__qpdf__form-xobjects-some-resources2-out.pdf": FORM_FALLBACK,
    "qpdf/qpdf__qtest__qpdf__name-pound-images.pdf": "an image named with a broken #-escape, which pdfimages "
                                                     "cannot read",
    "qpdf/qpdf__qtest__qpdf__unsupported-optimization.pdf": "an image in a colour space pdfimages rejects "
                                                            "(XeviceGray)",
}
# Room for the files with thousands of small images.
OPTIONS = {"maxImages": 100000, "maxOccurrences": 100000}


def listing(pdf):
    r = t.run(["pdfimages", "-list", "-f", "1", "-l", "3", pdf], timeout=30)
    if r.returncode != 0:
        return None
    rows = []
    for line in r.stdout.decode(errors="replace").splitlines()[2:]:
        f = line.split()
        if len(f) < 11:
            continue
        inline = f[10] == "[inline]"
        if not inline and not f[10].isdigit():
            continue
        rows.append({"page": int(f[0]), "num": int(f[1]), "type": f[2], "w": int(f[3]), "h": int(f[4]),
                     "color": f[5], "comp": int(f[6]), "bpc": int(f[7]), "enc": f[8],
                     "object": None if inline else int(f[10])})
    return rows


def page_count(pdf):
    r = t.run(["qpdf", "--show-npages", pdf], timeout=30)
    try:
        return int(r.stdout.decode().strip())
    except ValueError:
        return 0


def qpdf_object(pdf, number, *extra):
    return t.run(["qpdf", f"--show-object={number}", *extra, pdf], timeout=60).stdout


def lossless_reason(pdf, record, row, number):
    """Why pdfimages -png's pixels are not comparable with ours, or None."""
    if record["masked"] or record["passthrough"] or row["type"] != "image":
        return "masked, stencil or passthrough"
    if row["color"] not in ("gray", "rgb", "index") or row["bpc"] > 8 or row["enc"] not in ("image", "ccitt"):
        return "colour, depth or codec"
    if row["color"] == "index" and row["bpc"] == 1:
        return "1-bit palette"
    text = qpdf_object(pdf, number)
    cs = re.search(rb"/ColorSpace (\d+) 0 R", text)
    cs_text = qpdf_object(pdf, cs.group(1).decode()) if cs else b""
    both = text + cs_text
    if b"/ICCBased" in both or b"/DeviceCMYK" in both or b"/Lab" in both:
        return "ICC-based, CMYK or Lab base"
    if re.search(rb"/Decode\s*\[", text):
        return "Decode array"
    if row["enc"] == "image":
        data = qpdf_object(pdf, number, "--filtered-stream-data")
        if len(data) < (row["w"] * row["bpc"] * row["comp"] + 7) // 8 * row["h"]:
            return "data shorter than the image"
    return None


def check_file(item, work, f, notes):
    i, pdf = item
    label = str(pdf.relative_to(t.CORPUS))
    rows = listing(pdf)
    if not rows:
        return None
    n = page_count(pdf)
    pages = list(range(1, min(3, n) + 1))
    d = work / str(i)
    d.mkdir()
    r = t.run([t.tool("tarvik-job"), "extractImages", pdf, json.dumps({"pages": pages, **OPTIONS}), "--images-dir", d],
              timeout=600)
    if r.returncode is None:
        f.add(f"{label}: the job timed out")
        return None
    answer = json.loads(r.stdout)
    if not answer.get("ok"):
        return ("refused", answer["code"] + " " + answer["details"].get("reason", answer["message"])[:80], label)
    records = answer["images"]
    drawn = sum(1 for row in rows if row["type"] in ("image", "stencil"))
    if answer["totalOccurrences"] != drawn:
        if label in OCCURRENCE_EXCEPTIONS:
            notes.append(f"{label}: {answer['totalOccurrences']} placements, pdfimages lists {drawn} "
                         f"({OCCURRENCE_EXCEPTIONS[label]})")
        else:
            f.add(f"{label}: {answer['totalOccurrences']} placements, pdfimages lists {drawn}")
    by_object = {}
    for row in rows:
        if row["object"] is not None and row["type"] in ("image", "stencil"):
            by_object.setdefault(row["object"], row)
    ours = {}
    for rec in records:
        m = re.match(r"xobj:(\d+):", rec["resourceKey"])
        if m:
            ours.setdefault(int(m.group(1)), rec)
    if set(ours) != set(by_object) and label not in OCCURRENCE_EXCEPTIONS:
        f.add(f"{label}: XObjects {sorted(ours)} against pdfimages' {sorted(by_object)}")
    inline_rows = sum(1 for row in rows if row["object"] is None)
    inline_ours = sum(1 for rec in records for o in rec["occurrences"] if o["inline"])
    if inline_ours != inline_rows and label not in OCCURRENCE_EXCEPTIONS:
        f.add(f"{label}: {inline_ours} inline placements, pdfimages lists {inline_rows}")
    for number, rec in ours.items():
        row = by_object.get(number)
        if not row:
            continue
        what = f"{label} object {number}"
        got = (rec["width"], rec["height"], rec["bitsPerComponent"])
        f.check(got == (row["w"], row["h"], row["bpc"]), f"{what}: {got} against {(row['w'], row['h'], row['bpc'])}")
        want = {"ImageMask"} if row["type"] == "stencil" else COLOURS.get(row["color"], set())
        f.check(rec["colorSpace"] in want, f"{what}: colorSpace {rec['colorSpace']} for pdfimages' {row['color']}")
    need_j = any(rec["passthrough"] for rec in ours.values())
    if need_j:
        t.run(["pdfimages", "-j", "-f", "1", "-l", "3", pdf, d / "pj"], timeout=300)
    need_png = [(number, rec) for number, rec in ours.items() if rec["format"] == "png"]
    if need_png:
        t.run(["pdfimages", "-png", "-f", "1", "-l", "3", pdf, d / "pp"], timeout=300)
    compared = {"jpeg": 0, "png": 0, "pngcheck": 0}
    for rec in records:
        path = d / rec["fileName"]
        if rec["format"] == "png":
            f.check(t.run(["pngcheck", "-q", path]).returncode == 0, f"{label} {rec['fileName']}: pngcheck refuses it")
            compared["pngcheck"] += 1
    for number, rec in ours.items():
        row = by_object.get(number)
        if not row:
            continue
        path = d / rec["fileName"]
        what = f"{label} object {number}"
        if rec["passthrough"]:
            theirs = d / f"pj-{row['num']:03d}.jpg"
            f.check(theirs.exists() and theirs.read_bytes() == path.read_bytes(),
                    f"{what}: the JPEG differs from pdfimages -j's {theirs.name}")
            f.check(t.run(["djpeg", "-outfile", os.devnull, path]).returncode == 0, f"{what}: djpeg refuses it")
            compared["jpeg"] += 1
        elif rec["format"] == "png" and lossless_reason(pdf, rec, row, number) is None:
            theirs = d / f"pp-{row['num']:03d}.png"
            if not theirs.exists():
                f.add(f"{what}: pdfimages wrote no {theirs.name}")
                continue
            a = np.array(Image.open(path).convert("RGB"))
            b = np.array(Image.open(theirs).convert("RGB"))
            same = a.shape == b.shape and np.array_equal(a, b)
            f.check(same, f"{what} ({row['color']}, {row['bpc']} bits, {row['enc']}): pixels differ")
            compared["png"] += 1
    return ("accepted", compared, label)


def main():
    t.need("pdfimages", "qpdf", "pngcheck", "djpeg")
    pdfs = t.corpus_pdfs(hard=OCCURRENCE_EXCEPTIONS)
    work = t.scratch()
    f = t.Failures()
    notes = []
    refused = {}
    accepted = 0
    totals = {"jpeg": 0, "png": 0, "pngcheck": 0}
    with ThreadPoolExecutor(max_workers=max(1, min(6, (len(os.sched_getaffinity(0)) or 2) // 2))) as pool:
        for result in pool.map(lambda item: check_file(item, work, f, notes), enumerate(pdfs)):
            if not result:
                continue
            kind, what, label = result
            if kind == "refused":
                refused.setdefault(what, []).append(label)
            else:
                accepted += 1
                for k in totals:
                    totals[k] += what[k]
    for note in sorted(notes):
        print("NOTE:", note)
    for reason, labels in sorted(refused.items()):
        print(f"refused ({reason}): {len(labels)}: {', '.join(labels[:6])}{' ...' if len(labels) > 6 else ''}")
    print(f"{accepted} files accepted; {totals['jpeg']} passthrough JPEGs and {totals['png']} PNGs compared, "
          f"{totals['pngcheck']} PNGs checked")
    f.finish(accepted)


if __name__ == "__main__":
    main()
