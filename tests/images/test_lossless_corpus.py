"""Lossless image XObjects of the corpus PDFs (Flate, LZW, RunLength or no filter; 1 to 8
bits; gray, RGB and Indexed over those) decode to exactly the samples of pdfimages -png,
gray and palettes expanded to RGB on both sides. Images pdfimages converts on its own
terms are left out and counted, each with its reason: other colour spaces (ICC-based
ones included, which pdfimages converts through the profile; CMYK, Separation, DeviceN,
Lab), 16-bit samples (pdfimages keeps 16 bits), Decode arrays (pdfimages writes raw
samples), image masks, 1-bit palettes (pdfimages writes them black and white, not the
palette's values), data shorter than the image (the engine reads missing samples as 0,
pdfimages pads its own way) and damaged Flate data (the filter chain fails; pdfimages
keeps what it inflated)."""
import re
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402
import imagetools as it  # noqa: E402

it.use_debian_python()
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402

COLOURS = {"gray", "rgb", "index"}
MAX_PIXELS = 40000000


def listing(pdf):
    r = t.run(["pdfimages", "-list", pdf], timeout=20)
    if r.returncode != 0:
        return None
    rows = []
    for line in r.stdout.decode(errors="replace").splitlines()[2:]:
        f = line.split()
        if len(f) >= 12 and f[10].isdigit():
            rows.append({"num": int(f[1]), "type": f[2], "w": int(f[3]), "h": int(f[4]), "color": f[5],
                         "comp": int(f[6]), "bpc": int(f[7]), "enc": f[8], "object": int(f[10])})
    return rows


def check_file(ip, work, failures):
    i, pdf = ip
    label = str(pdf.relative_to(t.CORPUS))
    if t.run(["qpdf", "--is-encrypted", pdf]).returncode != 2:
        return {"encrypted or unreadable": 1}, 0
    rows = listing(pdf)
    if rows is None:
        return {"pdfimages -list fails or hangs": 1}, 0
    skipped = {}
    chosen = []
    for r in rows:
        reason = None
        if r["enc"] != "image":
            reason = "codec image"
        elif r["type"] not in ("image", "smask"):
            reason = f"{r['type']} (raw mask samples in pdfimages)"
        elif r["color"] not in COLOURS:
            reason = f"colour space {r['color']}"
        elif r["bpc"] > 8:
            reason = "16-bit samples"
        elif r["color"] == "index" and r["bpc"] == 1:
            reason = "1-bit palette"
        elif r["w"] * r["h"] > MAX_PIXELS:
            reason = "over the size checked here"
        if reason:
            skipped[reason] = skipped.get(reason, 0) + 1
        else:
            chosen.append(r)
    if not chosen:
        return skipped, 0
    d = work / str(i)
    d.mkdir(parents=True)
    r = t.run(["pdfimages", "-png", pdf, d / "pi"], timeout=300)
    if r.returncode is None:
        skipped["pdfimages -png hangs"] = skipped.get("pdfimages -png hangs", 0) + len(chosen)
        return skipped, 0
    compared = 0
    seen = set()
    for row in chosen:
        if row["object"] in seen:  # an image drawn twice is listed twice
            continue
        seen.add(row["object"])
        out = d / f"{row['object']}.pam"
        r = t.run([t.tool("tarvik-dev"), "image", pdf, row["object"], "-o", out, "--max-pixels", str(MAX_PIXELS)],
                  timeout=600)
        text = r.stdout.decode(errors="replace")
        dict_text = t.run(["qpdf", "--show-object=%d" % row["object"], pdf]).stdout
        if r.returncode != 0:
            if "Failed to decompress Flate stream" in text:
                skipped["damaged Flate data"] = skipped.get("damaged Flate data", 0) + 1
            else:
                failures.add(f"{label} object {row['object']}: {text.strip()}")
            continue
        cs = re.search(rb"/ColorSpace (\d+) 0 R", dict_text)
        cs_text = t.run(["qpdf", "--show-object=%s" % cs.group(1).decode(), pdf]).stdout if cs else b""
        if b"/ICCBased" in dict_text + cs_text:
            skipped["ICC-based colour space"] = skipped.get("ICC-based colour space", 0) + 1
            continue
        data = t.run(["qpdf", "--show-object=%d" % row["object"], "--filtered-stream-data", pdf]).stdout
        need = (row["w"] * row["bpc"] * row["comp"] + 7) // 8 * row["h"]
        if len(data) < need:
            skipped["data shorter than the image"] = skipped.get("data shorter than the image", 0) + 1
            continue
        if '"colourModel":"Cmyk"' in text.split('"mask"')[0]:
            skipped["palette over CMYK"] = skipped.get("palette over CMYK", 0) + 1
            continue
        if re.search(rb"/Decode\s*\[", dict_text):
            skipped["Decode array"] = skipped.get("Decode array", 0) + 1
            continue
        ours = it.read_netpbm(out)
        if ours.shape[2] == 1:
            ours = np.repeat(ours, 3, axis=2)
        png = d / f"pi-{row['num']:03d}.png"
        if not png.exists():
            failures.add(f"{label} object {row['object']}: pdfimages wrote no {png.name}")
            continue
        ref = np.array(Image.open(png).convert("RGB"))
        if ours.shape != ref.shape or not np.array_equal(ours, ref):
            diff = "shape" if ours.shape != ref.shape else f"{int((ours != ref).any(axis=2).sum())} pixels"
            failures.add(f"{label} object {row['object']} ({row['color']}, {row['bpc']} bits): differs ({diff})")
            continue
        compared += 1
    return skipped, compared


def main():
    t.need("pdfimages", "qpdf")
    pdfs = t.corpus_pdfs()
    work = t.scratch()
    failures = t.Failures()
    skipped = {}
    compared = 0
    with ThreadPoolExecutor(max_workers=max(1, (len(os.sched_getaffinity(0)) or 2) // 2)) as pool:
        for s, c in pool.map(lambda ip: check_file(ip, work, failures), enumerate(pdfs)):
            compared += c
            for k, v in s.items():
                skipped[k] = skipped.get(k, 0) + v
    print(f"images compared: {compared}; not compared: {dict(sorted(skipped.items()))}")
    failures.finish(f"{compared} lossless corpus images")


if __name__ == "__main__":
    main()
