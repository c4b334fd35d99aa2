"""Replacing page text through tarvik-dev text-inspect and text-replace, checked with
poppler and qpdf: a ghostscript page with embedded subset fonts (the edited line reads
back, every other word keeps its box, the rendering changes only inside the edited line,
no font is added unless a character needs the substitute), the fit rules, a stale
expected text, invisible text, a rotated copy, an image-only page, and content that leaves
graphics states open or closes more than it opened."""
import json
import os
import re
import shutil
import subprocess
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
FONTS = "/usr/share/fonts/truetype/liberation2"
t.need("gs", "pdftotext", "pdftoppm", "pdffonts", "qpdf")
fail = t.Failures()
tmp = t.scratch()

A25 = "a" * 25
PAGE_PS = f"""%!PS
<< /PageSize [612 792] >> setpagedevice
/Helvetica findfont 14 scalefont setfont
72 700 moveto (Invoice 2025 number 5) show
72 660 moveto (Total: 100) show
/rs {{ /s exch def /y exch def 540 s stringwidth pop sub y moveto s show }} def
620 (Right side) rs
603 (Second right) rs
72 560 moveto (This is the first line of a paragraph) show
72 543 moveto (and this is its second line here.) show
72 460 moveto ({A25}) show
({A25}) dup stringwidth pop 586 exch sub 400 moveto show
showpage
"""


CALLS = []  # every driver call, for the page engine's parity


def dev(*args):
    CALLS.append(list(args))
    r = t.run([DEV, *args])
    out = r.stdout.decode("utf-8", "replace").strip()
    try:
        return r.returncode, json.loads(out.splitlines()[-1])
    except (ValueError, IndexError):
        return r.returncode, {"crash": r.stderr.decode("utf-8", "replace")[-400:]}


def lines_of(inspection):
    """Line id -> (paragraph, index in it)."""
    out = {}
    for p in inspection["lines"]:
        for i, lid in enumerate(p["lineIds"]):
            out[lid] = (p, i)
    return out


def find_line(inspection, text):
    for p in inspection["lines"]:
        for lid, line in zip(p["lineIds"], p["text"].split("\n")):
            if line == text:
                return lid
    raise AssertionError(f"no line {text!r}")


def words(path):
    r = t.run(["pdftotext", "-bbox", path, "-"])
    text = r.stdout.decode("utf-8", "replace")
    out = []
    for m in re.finditer(r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', text):
        out.append((m.group(5), tuple(float(m.group(i)) for i in range(1, 5))))
    return out


def plain(path):
    return t.run(["pdftotext", path, "-"]).stdout.decode("utf-8", "replace")


def fonts(path):
    rows = t.run(["pdffonts", path]).stdout.decode().splitlines()[2:]
    return [r.split() for r in rows if r.strip()]


def qpdf_clean(path):
    r = t.run(["qpdf", "--check", path])
    return r.returncode == 0 and b"WARNING" not in r.stdout + r.stderr


def render(path):
    """Width, height and RGB rows of page 1 at 72 dpi."""
    r = t.run(["pdftoppm", "-r", "72", "-f", "1", "-l", "1", path])
    data = r.stdout
    parts = data.split(b"\n", 3)
    w, h = (int(x) for x in parts[1].split())
    return w, h, parts[3]


def differs_only_inside(a, b, rect, grow=2):
    wa, ha, pa = render(a)
    wb, hb, pb = render(b)
    if (wa, ha) != (wb, hb):
        return False, "sizes differ"
    x0, y0 = rect["x"] - grow, rect["y"] - grow
    x1, y1 = rect["x"] + rect["width"] + grow, rect["y"] + rect["height"] + grow
    outside = 0
    for y in range(ha):
        row = y * wa * 3
        if pa[row:row + wa * 3] == pb[row:row + wa * 3]:
            continue
        for x in range(wa):
            i = row + x * 3
            if pa[i:i + 3] != pb[i:i + 3] and not (x0 <= x + 0.5 <= x1 and y0 <= y + 0.5 <= y1):
                outside += 1
    return outside == 0, f"{outside} pixels differ outside"


def unchanged_words(before, after, edited_rect, grow=1):
    """Words of `before` outside the edited rectangle are in `after` with the same box."""
    x0, y0 = edited_rect["x"] - grow, edited_rect["y"] - grow
    x1, y1 = edited_rect["x"] + edited_rect["width"] + grow, edited_rect["y"] + edited_rect["height"] + grow
    missing = []
    for word, box in before:
        if x0 <= box[0] and box[2] <= x1 and y0 <= box[1] and box[3] <= y1:
            continue
        if not any(w == word and all(abs(p - q) <= 0.01 for p, q in zip(box, b2)) for w, b2 in after):
            missing.append(word)
    return missing


# ---- the ghostscript page -------------------------------------------------------------
ps = tmp / "page.ps"
ps.write_text(PAGE_PS)
src = str(tmp / "text.pdf")
subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-dEmbedAllFonts=true",
                "-dSubsetFonts=true", "-sOutputFile=" + src, "-c", "<< /NeverEmbed [ ] >> setdistillerparams",
                "-f", str(ps)], check=True)

code, ins = dev("text-inspect", src, "1")
fail.check(code == 0 and ins.get("pageCount") == 1, f"inspection: {ins}")
texts = [p["text"] for p in ins.get("lines", [])]
fail.check("This is the first line of a paragraph\nand this is its second line here." in texts,
           f"the two-line paragraph: {texts}")
fail.check(all(p["editable"] for p in ins.get("lines", [])), "every line of the page is editable")
para = next(p for p in ins["lines"] if p["text"].startswith("This is"))
fail.check(abs(para["lineGap"] - 17) < 0.01 and para["lineIds"] == [lid for lid in para["lineIds"]],
           f"line gap {para['lineGap']}")

total = find_line(ins, "Total: 100")
out = str(tmp / "250.pdf")
code, res = dev("text-replace", src, "1", total, "Total: 100", "Total: 250", "-o", out)
fail.check(code == 0 and res.get("fontSubstituted") is False and res.get("horizontalScale") == 1,
           f"Total: 250: {res}")
if code == 0:
    text = plain(out)
    fail.check("Total: 250" in text and "Total: 100" not in text, f"text after: {text!r}")
    fail.check(qpdf_clean(out), "qpdf --check of the edited file")
    fail.check(len(fonts(out)) == len(fonts(src)), f"fonts: {fonts(out)}")
    missing = unchanged_words(words(src), words(out), res["rect"])
    fail.check(not missing, f"other words moved or went: {missing}")
    ok, why = differs_only_inside(src, out, res["rect"])
    fail.check(ok, f"rendering of Total: 250: {why}")
    # the old and new digits sit where the old ones were
    old = [b for w, b in words(src) if w == "100"][0]
    new = [b for w, b in words(out) if w == "250"]
    fail.check(new and abs(new[0][0] - old[0]) < 0.01, f"new digits at {new}, old at {old}")

# a paragraph edit: the second line changes, the first keeps its glyphs
out = str(tmp / "para.pdf")
code, res = dev("text-replace", src, "1", para["id"], para["text"],
                "This is the first line of a paragraph\nand this is its final line.", "-o", out)
fail.check(code == 0, f"paragraph edit: {res}")
if code == 0:
    text = plain(out)
    fail.check("and this is its final line." in text and "second" not in text, f"paragraph after: {text!r}")
    fail.check(qpdf_clean(out), "qpdf --check of the paragraph edit")

# a character no page font encodes: the standard substitute
if Path(FONTS).is_dir():
    out = str(tmp / "omega.pdf")
    code, res = dev("text-replace", src, "1", total, "Total: 100", "Total: Ω", "--fonts", FONTS, "-o", out)
    fail.check(code == 0 and res.get("fontSubstituted") is True and res.get("outputFontName") == "Helvetica",
               f"Ω: {res}")
    if code == 0:
        names = {f[0] for f in fonts(src)}
        added = [f for f in fonts(out) if f[0] not in names]
        # name, "CID TrueType" (a Type 0 font), Identity-H, embedded, subset, ToUnicode
        fail.check(len(added) == 1 and added[0][1:4] == ["CID", "TrueType", "Identity-H"] and added[0][4] == "yes"
                   and added[0][6] == "yes", f"substitute font: {added}")
        fail.check("Total: Ω" in plain(out), f"Ω read back: {plain(out)!r}")
        fail.check(qpdf_clean(out), "qpdf --check with the substitute")
code, res = dev("text-replace", src, "1", total, "Total: 100", "Total: Ω", "-o", str(tmp / "none.pdf"))
fail.check(code == 1 and res.get("error") == "The original font does not contain one or more replacement characters."
           and not (tmp / "none.pdf").exists(), f"Ω without font programs: {res}")

# fitting: 4 % and 12 % wider, with free space to the right and at the page margin
free = find_line(ins, A25)
lids = [lid for p in ins["lines"] for lid, line in zip(p["lineIds"], p["text"].split("\n")) if line == A25]
fail.check(len(lids) == 2, f"two lines of a's: {lids}")
free, tight = lids[0], lids[1]
fit_msg = "This doesn't fit in the paragraph. Shorten it or turn on Fit to width."
cases = [
    (free, "a" * 26, [], 1.0),
    (free, "a" * 26, ["--no-fit"], 1.0),
    (free, "a" * 28, [], 1.0),
    (tight, "a" * 26, [], 25 / 26),
    (tight, "a" * 26, ["--no-fit"], fit_msg),
    (tight, "a" * 28, [], fit_msg),
    (tight, "a" * 28, ["--no-fit"], fit_msg),
]
for lid, new, extra, want in cases:
    out = str(tmp / "fit.pdf")
    code, res = dev("text-replace", src, "1", lid, A25, new, *extra, "-o", out)
    if isinstance(want, str):
        fail.check(code == 1 and res.get("error") == want, f"fit {lid} {len(new)} {extra}: {res}")
    else:
        fail.check(code == 0 and abs(res.get("horizontalScale", 0) - want) < 0.002,
                   f"fit {lid} {len(new)} {extra}: {res} (want {want})")
        if code == 0:
            fail.check(new in plain(out).replace(" ", ""), f"fit {lid} text")

# a right-aligned line grows to the left
right = find_line(ins, "Right side")
code, res = dev("text-replace", src, "1", right, "Right side", "Right sides", "-o", str(tmp / "right.pdf"))
if code == 0:
    box = [b for w, b in words(str(tmp / "right.pdf")) if w == "sides"]
    fail.check(box and abs(box[0][2] - 540) < 0.05, f"right edge after growing: {box}")
else:
    fail.add(f"right-aligned: {res}")

# stale expected text, a line id with a line feed, the page number
for args, want in [
    ([total, "Total: 10", "Total: 250"], "The selected text has changed. Select it again."),
    ([total, "Total: 100", "Total:\n250"], "Enter a short, single-line replacement."),
    ([total, "Total: 100", "Total:\t250"], "Use a paragraph of at most 4,000 characters."),
]:
    code, res = dev("text-replace", src, "1", *args, "-o", str(tmp / "x.pdf"))
    fail.check(code == 1 and res.get("error") == want, f"{args}: {res}")
code, res = dev("text-inspect", src, "2")
fail.check(code == 1 and res.get("error") == "Choose a valid PDF page.", f"page 2: {res}")

# an image-only copy of the ghostscript page (rendered, then wrapped as a picture)
if shutil.which("img2pdf"):
    t.run(["pdftoppm", "-r", "50", "-png", "-singlefile", src, str(tmp / "scanned")])
    scanned = str(tmp / "scanned.pdf")
    subprocess.run(["img2pdf", str(tmp / "scanned.png"), "-o", scanned], check=True)
    code, res = dev("text-inspect", scanned, "1")
    fail.check(code == 0 and res.get("lines") == [] and
               res.get("unsupportedReason") == "This page has no editable text. Scanned pages require OCR.",
               f"image-only copy: {res}")
else:
    print("image-only copy skipped: img2pdf is absent")

# the rotated copy
rotated = str(tmp / "rotated.pdf")
subprocess.run(["qpdf", "--rotate=+90:1", src, rotated], check=True)
code, res = dev("text-inspect", rotated, "1")
reasons = {p.get("reason") for p in res.get("lines", [])}
fail.check(code == 0 and reasons == {"Text editing currently supports unrotated PDF pages."}, f"rotated: {reasons}")


# ---- hand-made pages -------------------------------------------------------------------
HELVETICA = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def qdf(path):
    return t.run(["qpdf", "--qdf", "--object-streams=disable", path, "-"]).stdout.decode("latin-1")


def make_pdf(content, extra_resources=b"", extra_objects=(), catalog=b"", font=HELVETICA, more_fonts=b""):
    objects = [b"<< /Type /Catalog /Pages 2 0 R " + catalog + b">>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
               + more_fonts + b">> "
               + extra_resources + b" >> >>",
               b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
               font]
    objects += list(extra_objects)
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def write(name, data):
    path = tmp / name
    path.write_bytes(data)
    return str(path)


# invisible text is listed but not editable
mode3 = write("mode3.pdf", make_pdf(b"BT /F1 12 Tf 30 150 Td (Shown words) Tj ET BT 3 Tr /F1 12 Tf 30 100 Td (Invisible words) Tj ET"))
code, res = dev("text-inspect", mode3, "1")
by_text = {p["text"]: p for p in res.get("lines", [])}
fail.check(by_text.get("Shown words", {}).get("editable") is True, f"visible line: {res}")
inv = by_text.get("Invisible words", {})
fail.check(inv.get("editable") is False and inv.get("reason") == "Hidden, clipped or transparent text is not supported.",
           f"invisible line: {inv}")

# hidden areas of the page as drawn: a glyph outside a clip polygon (its curves flattened,
# its fill rule kept) is hidden even where the clip's bounding box holds it
def ellipse(cx, cy, rx, ry):
    k = 0.5523
    return (f"{cx + rx} {cy} m {cx + rx} {cy + k * ry} {cx + k * rx} {cy + ry} {cx} {cy + ry} c "
            f"{cx - k * rx} {cy + ry} {cx - rx} {cy + k * ry} {cx - rx} {cy} c "
            f"{cx - rx} {cy - k * ry} {cx - k * rx} {cy - ry} {cx} {cy - ry} c "
            f"{cx + k * rx} {cy - ry} {cx + rx} {cy - k * ry} {cx + rx} {cy} c h W n ").encode()


HELLO = b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET"
HIDDEN = "Hidden, clipped or transparent text is not supported."
for name, content, editable in [
    ("ellipse-around", b"q " + ellipse(100, 155, 90, 30) + HELLO + b" Q", True),
    ("ellipse-cuts-corners", b"q " + ellipse(64, 154, 36, 12) + HELLO + b" Q", False),
    ("triangle", b"q 0 0 m 300 0 l 0 200 l h W n 1 0 0 1 150 0 cm " + HELLO + b" Q", False),
    ("hole-even-odd", b"q 0 0 300 200 re 20 140 150 30 re W* n " + HELLO + b" Q", False),
    ("hole-nonzero", b"q 0 0 300 200 re 20 140 150 30 re W n " + HELLO + b" Q", True),
    ("text-clip", b"q BT 7 Tr /F1 40 Tf 20 60 Td (XX) Tj ET " + HELLO + b" Q", False),
]:
    code, res = dev("text-inspect", write(name + ".pdf", make_pdf(content)), "1")
    line = next((p for p in res.get("lines", []) if p["text"] == "Hello there"), {})
    fail.check(line.get("editable") is editable and (editable or line.get("reason") == HIDDEN), f"{name}: {line}")

# an image-only page
pixels = bytes(((x ^ y) & 255) for y in range(50) for x in range(50))
image = b"<< /Type /XObject /Subtype /Image /Width 50 /Height 50 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n"
body = zlib.compress(pixels)
scan = write("scan.pdf", make_pdf(b"q 300 0 0 200 0 0 cm /Im0 Do Q", b"/XObject << /Im0 6 0 R >>",
                                   [image % len(body) + body + b"\nendstream"]))
code, res = dev("text-inspect", scan, "1")
fail.check(code == 0 and res.get("lines") == [] and
           res.get("unsupportedReason") == "This page has no editable text. Scanned pages require OCR.", f"scan: {res}")

# free space ends at a painted image, a filled shape or near a stroked path: the same wider
# line fits beside nothing, not beside those
for name, content, want in [
    ("no-image", b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET", 1.0),
    ("image", b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET q 30 0 0 14 100 148 cm /Im0 Do Q", fit_msg),
    # a filled shape beside the line takes the room; one behind the whole line does not
    ("fill-beside", b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET q 0.9 g 100 148 30 14 re f Q", fit_msg),
    ("fill-behind", b"q 0.9 g 20 140 200 30 re f Q BT /F1 14 Tf 30 150 Td (Hello there) Tj ET", 1.0),
    # a rule keeps half its width clear, at least 0.25: the longer line would end at 105.48
    ("rule-near", b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET q 0.2 w 105.6 140 m 105.6 170 l S Q", fit_msg),
    ("rule-wide", b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET q 3 w 106.8 140 m 106.8 170 l S Q", fit_msg),
    ("rule-far", b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET q 1 w 106.5 140 m 106.5 170 l S Q", 1.0),
]:
    path = write(name + ".pdf", make_pdf(content, b"/XObject << /Im0 6 0 R >>", [image % len(body) + body + b"\nendstream"]))
    code, res = dev("text-replace", path, "1", "0:0", "Hello there", "Hello theree", "-o", str(tmp / (name + "-out.pdf")))
    if isinstance(want, str):
        fail.check(code == 1 and res.get("error") == want, f"{name}: {res}")
    else:
        fail.check(code == 0 and res.get("horizontalScale") == want, f"{name}: {res}")

# graphics states left open, and a Q without its q: the new text lands where the old was
for name, content in [
    ("open-q", b"q 2 0 0 2 0 0 cm q 1 0 0 1 0 0 cm BT /F1 7 Tf 15 75 Td (Hello there) Tj ET"),
    ("stray-Q", b"Q BT /F1 14 Tf 30 150 Td (Hello there) Tj ET"),
]:
    path = write(name + ".pdf", make_pdf(content))
    code, inspected = dev("text-inspect", path, "1")
    lid = find_line(inspected, "Hello there") if code == 0 else None
    out = str(tmp / (name + "-out.pdf"))
    code, res = dev("text-replace", path, "1", lid, "Hello there", "Hello world", "-o", out)
    fail.check(code == 0, f"{name}: {res}")
    if code != 0:
        continue
    # poppler drops the text after a stray Q, so the place is the inspection's
    place = inspected["lines"][0]["rect"]
    after = [b for w, b in words(out) if w == "world"]
    hello = [b for w, b in words(out) if w == "Hello"]
    fail.check(after and hello and abs(hello[0][0] - place["x"]) <= 0.01 and abs(after[0][1] - hello[0][1]) <= 0.01
               and abs(hello[0][3] - hello[0][1] - 12.95) < 0.1, f"{name}: Hello {hello}, world {after}, was {place}")
    fail.check(qpdf_clean(out), f"{name}: qpdf --check")
    ok, why = differs_only_inside(path, out, res["rect"])
    fail.check(ok, f"{name}: rendering {why}")


# text inside a form XObject is out of reach of the page's own text operators: the content
# rewriter cuts the line out of a copy of the form by its box (its removal band when other
# text overlaps it); a line with no band that misses the other text is refused
def form(body):
    return (b"<< /Type /XObject /Subtype /Form /BBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> "
            b"/Length %d >>\nstream\n" % len(body) + body + b"\nendstream")


FORM_PAGE = b"q /Fm0 Do Q BT /F1 12 Tf 30 50 Td (Page line) Tj ET"
in_form = write("form.pdf", make_pdf(FORM_PAGE, b"/XObject << /Fm0 6 0 R >>", [
    form(b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET BT /F1 14 Tf 30 100 Td (Other words) Tj ET")]))
crossed = write("form-crossed.pdf", make_pdf(FORM_PAGE, b"/XObject << /Fm0 6 0 R >>", [
    form(b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET BT /F1 30 Tf 25 140 Td (WWWWW) Tj ET")]))
for path, old, new, want in [
    (in_form, "Hello there", "Hello world", None),
    (crossed, "WWWWW", "WWWW", None),  # a band above the smaller line's letters
    (crossed, "Hello there", "Hello world", "This text overlaps another text element."),
]:
    code, inspected = dev("text-inspect", path, "1")
    lid = find_line(inspected, old) if code == 0 else "0:0"
    out = str(tmp / "form-out.pdf")
    Path(out).unlink(missing_ok=True)
    code, res = dev("text-replace", path, "1", lid, old, new, "-o", out)
    if want:
        fail.check(code == 1 and res.get("error") == want and not Path(out).exists(), f"form {old}: {res}")
        continue
    fail.check(code == 0, f"form {old}: {res}")
    if code != 0:
        continue
    text = " ".join(plain(out).split())
    fail.check(new in text and old not in text.replace(new, ""), f"form {old} -> {new}: {text!r}")
    missing = unchanged_words(words(path), words(out), res["rect"])
    fail.check(not missing, f"form {old}: other words moved or went: {missing}")
    fail.check(qpdf_clean(out), f"form {old}: qpdf --check")
    ok, why = differs_only_inside(path, out, res["rect"])
    fail.check(ok, f"form {old}: rendering {why}")


# a Tj with a surplus operand: readers differ on which string it shows, so the page's own
# operators are not rewritten and the content rewriter takes the whole operator out
surplus = write("surplus.pdf", make_pdf(b"BT /F1 14 Tf 30 150 Td (Hello) (Howdy there) Tj ET "
                                        b"BT /F1 14 Tf 30 100 Td (Other words) Tj ET"))
out = str(tmp / "surplus-out.pdf")
code, res = dev("text-replace", surplus, "1", "0:0", "Hello", "Bye", "-o", out)
fail.check(code == 0, f"surplus operand: {res}")
if code == 0:
    text = " ".join(plain(out).split())
    fail.check(text == "Bye Other words" and qpdf_clean(out), f"surplus operand: {text!r}")

# a glyph the font maps to a noncharacter (U+FFFF) has no known text, like U+FFFD
cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def 1 begincodespacerange "
        b"<00> <FF> endcodespacerange 1 beginbfchar <48> <FFFF> endbfchar endcmap CMapName currentdict /CMap "
        b"defineresource pop end end")
unmapped = write("unmapped.pdf", make_pdf(
    b"BT /F1 14 Tf 30 150 Td (Hello) Tj ET BT /F1 14 Tf 30 100 Td (world) Tj ET",
    extra_objects=[b"<< /Length %d >>\nstream\n" % len(cmap) + cmap + b"\nendstream"],
    font=HELVETICA[:-2] + b"/ToUnicode 6 0 R >>"))
code, res = dev("text-inspect", unmapped, "1")
by_text = {p["text"]: p for p in res.get("lines", [])}
fail.check(by_text.get("\uffffello", {}).get("reason") == "The original font cannot encode this text reliably."
           and by_text.get("world", {}).get("editable") is True, f"unmapped glyph: {res}")


# fonts for new characters: a sibling of the same face and style (weight, italic angle) that
# has every character, before an italic one met earlier on the page
def helvetica(tag, descriptor):
    return (b"<< /Type /Font /Subtype /Type1 /BaseFont /%s+Helvetica /Encoding /WinAnsiEncoding "
            b"/FontDescriptor %d 0 R >>" % (tag, descriptor))


def described(tag, angle):
    return (b"<< /Type /FontDescriptor /FontName /%s+Helvetica /Flags 32 /ItalicAngle %d /FontWeight 400 /Ascent 718 "
            b"/Descent -207 /FontBBox [-166 -225 1000 931] /StemV 88 /CapHeight 718 >>" % (tag, angle))


siblings = write("siblings.pdf", make_pdf(
    b"BT /F1 14 Tf 30 150 Td (Hello) Tj ET BT /F2 14 Tf 30 100 Td (Help) Tj ET BT /F3 14 Tf 30 50 Td (Help) Tj ET",
    extra_objects=[helvetica(b"BBBBBB", 9), helvetica(b"CCCCCC", 10), described(b"AAAAAA", 0), described(b"BBBBBB", -12),
                   described(b"CCCCCC", 0)],
    font=helvetica(b"AAAAAA", 8), more_fonts=b"/F2 6 0 R /F3 7 0 R"))
out = str(tmp / "siblings-out.pdf")
code, res = dev("text-replace", siblings, "1", "0:0", "Hello", "Help", "-o", out)
fail.check(code == 0 and res.get("fontSubstituted") is False, f"sibling font: {res}")
if code == 0:
    body = qdf(out)
    drawn = body[body.rindex("(H)(e)(l)(p)") - 200:body.rindex("(H)(e)(l)(p)")]
    fail.check("/F3 14 Tf" in drawn and len(fonts(out)) == 3, f"sibling font: drawn with {drawn!r}")

# a Type 3 original: each character from the first of it and its siblings that has a glyph
# for it (no standard substitute is needed, so none is given)
GLYPH = b"500 0 0 0 500 700 d1 0 0 500 700 re f"


def type3(names):
    procs = b" ".join(b"/%s 7 0 R" % n for n in names)
    return (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 700] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << "
            + procs + b" >> /Encoding << /Type /Encoding /Differences [97 /a /b /c] >> /FirstChar 97 /LastChar 99 "
            b"/Widths [500 500 500] /Resources << >> >>")


glyphs3 = write("type3.pdf", make_pdf(
    b"BT /F1 14 Tf 30 150 Td (ab) Tj ET BT /F2 14 Tf 30 100 Td (c) Tj ET",
    extra_objects=[type3([b"c"]), b"<< /Length %d >>\nstream\n" % len(GLYPH) + GLYPH + b"\nendstream"],
    font=type3([b"a", b"b"]), more_fonts=b"/F2 6 0 R"))
out = str(tmp / "type3-out.pdf")
code, res = dev("text-replace", glyphs3, "1", "0:0", "ab", "abc", "-o", out)
fail.check(code == 0 and res.get("fontSubstituted") is False, f"Type 3 per character: {res}")
if code == 0:
    fail.check(plain(out).split() == ["abc", "c"] and qpdf_clean(out), f"Type 3 per character: {plain(out)!r}")


# a line laid out afresh keeps each character's colour through its match in the old text:
# the black label stays black, the red digits and the added one red
mixed = write("mixed.pdf", make_pdf(b"BT /F1 14 Tf 30 150 Td (Total: ) Tj 1 0 0 rg (100) Tj ET"))
out = str(tmp / "mixed-out.pdf")
code, res = dev("text-replace", mixed, "1", "0:0", "Total: 100", "Total: 1000", "-o", out)
fail.check(code == 0, f"two colours: {res}")
if code == 0:
    body = qdf(out)
    drawn = body[body.index("q\nBT\n0 Tr"):]
    fail.check(re.search(r"0 g\n[^\n]*Tm\n\[\(T\)\(o\)\(t\)\(a\)\(l\)\(:\)\( \)\] TJ\n1 0 0 rg\n[^\n]*Tm\n"
                         r"\[\(1\)\(0\)\(0\)\(0\)\] TJ", drawn) is not None, f"two colours: {drawn[:300]!r}")
    fail.check("Total: 1000" in plain(out), "two colours: text")


# a certified document is edited, and the result says the signature no longer holds
signed = write("signed.pdf", make_pdf(b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET", catalog=b"/Perms << /DocMDP << /Type /Sig >> >> "))
code, res = dev("text-inspect", signed, "1")
lid = find_line(res, "Hello there") if code == 0 else "0:0"
code, res = dev("text-replace", signed, "1", lid, "Hello there", "Hello here", "-o", str(tmp / "signed-out.pdf"))
fail.check(code == 0 and res.get("invalidatesSignature") is True, f"certified document: {res}")

# tagged pages: a line whose marked content has an MCID of its own, shown in one text
# object, gets its new text inside that marked content when the state at its end is plain,
# and the ActualText of the marked content and of its structure element follow the edit;
# otherwise the text goes after the page's content with the notice and the ActualText
# loses the old line
TAG_NOTICE = "The edit was saved as page text outside the original accessibility tag."
TREE = [b"<< /Type /StructTreeRoot /K 7 0 R >>",
        b"<< /Type /StructElem /S /P /P 6 0 R /Pg 3 0 R /K 0 /ActualText (Hello there) >>"]
MARKED = b"/StructTreeRoot 6 0 R /MarkInfo << /Marked true >> "
SPAN = b"/P <</MCID 0 /ActualText (Hello there)>> BDC "
for name, content, inside in [
    ("tag-plain", SPAN + b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET EMC BT /F1 14 Tf 30 100 Td (Other words) Tj ET", True),
    # the CTM inside the marked content is not the page's: undone around the new text
    ("tag-cm", b"q 2 0 0 2 0 0 cm " + SPAN + b"BT /F1 7 Tf 15 75 Td (Hello there) Tj ET EMC Q", True),
    ("tag-in-text", b"BT " + SPAN + b"/F1 14 Tf 30 150 Td (Hello there) Tj EMC ET", False),
    ("tag-mcid-twice", SPAN + b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET EMC /P <</MCID 0>> BDC EMC", False),
    ("tag-alpha", b"/GS1 gs " + SPAN + b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET EMC", False),
    # the clip there holds the old line but not the longer new one
    ("tag-clip", b"q 0 0 105 200 re W n " + SPAN + b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET EMC Q", False),
    # an ellipse whose box would hold the new line, but not its curve
    ("tag-clip-curve", b"q " + ellipse(68, 154.5, 52, 12) + SPAN + b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET EMC Q",
     False),
    ("tag-clip-roomy", b"q " + ellipse(68, 154.5, 90, 40) + SPAN + b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET EMC Q",
     True),
]:
    new = "Hello worlds!!!" if name.startswith("tag-clip") else "Hello world"
    extra = b"/ExtGState << /GS1 << /ca 0.5 >> >>" if name == "tag-alpha" else b""
    path = write(name + ".pdf", make_pdf(content, extra, TREE, catalog=MARKED))
    if name == "tag-alpha":  # the text itself is transparent there: mark it after the text
        path = write(name + ".pdf", make_pdf(SPAN + b"BT /F1 14 Tf 30 150 Td (Hello there) Tj ET /GS1 gs EMC",
                                             extra, TREE, catalog=MARKED))
    out = str(tmp / (name + "-out.pdf"))
    code, res = dev("text-replace", path, "1", "0:0", "Hello there", new, "-o", out)
    fail.check(code == 0 and res.get("notice") == (None if inside else TAG_NOTICE), f"{name}: {res}")
    if code != 0:
        continue
    text = " ".join(plain(out).split())
    fail.check(new in text and "there" not in text, f"{name}: text {text!r}")
    fail.check(qpdf_clean(out), f"{name}: qpdf --check")
    body = qdf(out)
    actual = re.findall(r"/ActualText \(([^)]*)\)", body)
    want = new if inside else ""
    fail.check(len(actual) == 2 and all(a == want for a in actual), f"{name}: ActualText {actual}")
    new_at, emc_at = body.find("(w)(o)(r)(l)(d)"), body.find("EMC")
    fail.check(new_at >= 0 and (new_at < emc_at) == inside, f"{name}: new text {'inside' if inside else 'after'} the tag")
    hello = [b for w, b in words(out) if w == "Hello"]
    fail.check(hello and abs(hello[0][0] - 30) < 0.01 and abs(hello[0][3] - 52.898) < 0.01, f"{name}: placed at {hello}")

# the content rewriter took the line out (a surplus operand): the new text goes after the
# page's content, and the structure element's ActualText loses the old line
path = write("tag-rewriter.pdf", make_pdf(b"/P <</MCID 0>> BDC BT /F1 14 Tf 30 150 Td (x) (Hello there) Tj ET EMC",
                                          extra_objects=[TREE[0], TREE[1].replace(b"(Hello there)", b"(x)")],
                                          catalog=MARKED))
out = str(tmp / "tag-rewriter-out.pdf")
code, res = dev("text-replace", path, "1", "0:0", "x", "y", "-o", out)
fail.check(code == 0 and res.get("notice") == TAG_NOTICE, f"tag-rewriter: {res}")
if code == 0:
    actual = re.findall(r"/ActualText \(([^)]*)\)", qdf(out))
    fail.check(actual == [""] and plain(out).split() == ["y"], f"tag-rewriter: {actual} {plain(out)!r}")

# a tagged corpus file: the new line sits in its paragraph's marked content
tagged = t.CORPUS / "debian" / "ucode_bugs.pdf"
if tagged.is_file():
    code, res = dev("text-inspect", str(tagged), "1")
    lid = find_line(res, "Bob Supnik, 24-Sep-2004") if code == 0 else None
    out = str(tmp / "tagged.pdf")
    code, res = dev("text-replace", str(tagged), "1", lid, "Bob Supnik, 24-Sep-2004", "Bob Supnik, 25-Sep-2004", "-o", out)
    fail.check(code == 0 and "notice" not in res, f"tagged: {res}")
    if code == 0:
        struct = t.run(["pdfinfo", "-struct-text", "-f", "1", "-l", "1", out]).stdout.decode("utf-8", "replace")
        fail.check(qpdf_clean(out) and "Bob Supnik, 25-Sep-2004" in plain(out), "tagged: qpdf --check and the new text")
        fail.check("Bob Supnik, 25-Sep-2004" in struct and "24-Sep" not in struct, "tagged: the structure's text")
else:
    print(f"tagged case skipped: the shared corpus is absent ({tagged})")

# ---- the page engine gives the same answers and bytes ----------------------------------
ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", t.SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = t.SOURCE / "web" / "node_modules" / "pako"
if (ENGINE / "tarvik-engine.wasm").is_file() and (PAKO / "package.json").is_file() and shutil.which("node"):
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))
    tool = Path(__file__).resolve().parents[1] / "wasm" / "wasm_tool.mjs"
    for args in CALLS:
        native_out = wasm_out = None
        if "-o" in args:
            at = args.index("-o")
            native_out, wasm_out = args[at + 1], args[at + 1] + ".wasm.pdf"
            Path(native_out).unlink(missing_ok=True)
        n = t.run([DEV, *args])
        w_args = list(args)
        if wasm_out:
            w_args[w_args.index("-o") + 1] = wasm_out
        w = t.run(["node", tool, *w_args], env=env, timeout=300)
        same = n.returncode == w.returncode and n.stdout == w.stdout
        if same and native_out and n.returncode == 0:
            same = Path(native_out).read_bytes() == Path(wasm_out).read_bytes()
        fail.check(same, f"page engine differs for {args[0]} {args[2:5]}: {n.stdout[:200]!r} / {w.stdout[:200]!r}")
    print(f"page engine parity: {len(CALLS)} calls")
else:
    print("page engine parity skipped: the page engine (build/wasm-check) or web/node_modules/pako is absent")

fail.end("text replacement checks passed")
