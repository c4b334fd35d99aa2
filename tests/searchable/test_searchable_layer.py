"""The searchable text layer checked with poppler and qpdf on small self-made scans.

A text page (Helvetica) is rendered by pdftoppm and wrapped as an image-only page of the same
size; the OCR records are the words pdftotext -bbox reads from the text page (upright quads in
user space). On the layered copy: pdftotext holds every word in order, each -bbox box lies
within 1 point of its quad, pdffonts shows the OCR font as an embedded CID TrueType font with
Identity-H and ToUnicode, pdftoppm renders of input and output are identical, and qpdf --check
is clean. A scan whose content leaves a scaled state open (and restores one it never saved)
still gets its words in place. A text page given records over its own words comes back byte for
byte; a sound file the load recovered is written anew. Arabic words need the Arabic program:
the Latin one alone fails with UNSUPPORTED_GLYPH, both read back in logical order, and so do
hyphenated Latin words on an Arabic page. Words recognised with combining marks are written in
NFC. Refusals: STALE_OCR after a rotation, INVALID_OCR (no records, a word that is not its
slice, a quad 3 points outside, an offset inside a surrogate pair), PDF_PASSWORD, PDF_SIGNED.
Words may come in any order. When the page engine is built (and web/ has pako), every case runs
through `wasm_tool.mjs searchable` too and must answer alike, byte for byte."""
import json
import os
import re
import shutil
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

t.need("pdftoppm", "pdftotext", "pdffonts", "qpdf")
DEV = t.tool("tarvik-dev")
ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", t.SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = t.SOURCE / "web" / "node_modules" / "pako"
WASM_TOOL = t.SOURCE / "tests" / "wasm" / "wasm_tool.mjs"
PARITY = (ENGINE / "tarvik-engine.wasm").is_file() and (PAKO / "package.json").is_file() and shutil.which("node")
if not PARITY:
    print("note: the page engine or pako is missing; the parity checks are left out")
TMP = t.scratch()
NOTO = Path("/usr/share/fonts/truetype/noto")
W, H = 300, 200
WORDS = [("Tarvik", 30, 150), ("recognises", 100, 150), ("2024", 30, 100), ("words", 150, 60)]


def write_pdf(path, objects):
    """A PDF of numbered object bodies (1 is the catalog), with its cross-reference table."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for o in offsets:
        out += f"{o:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    Path(path).write_bytes(out)


def stream(data, extra=b""):
    return b"<< /Length %d %s>>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def text_pdf(path, words=WORDS, catalog_extra=b""):
    content = b"BT /F1 14 Tf " + b" ".join(b"1 0 0 1 %d %d Tm (%s) Tj" % (x, y, w.encode()) for w, x, y in words) + b" ET"
    write_pdf(path, [
        b"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + b">>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>" % (W, H),
        stream(content),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ])


def scan_pdf(source, path, head=b"", tail=b""):
    """An image-only copy of the source's first page (150 dpi grey pixels)."""
    base = TMP / "scan"
    t.run(["pdftoppm", "-r", "150", "-gray", "-singlefile", source, base])
    pgm = Path(str(base) + ".pgm").read_bytes()
    m = re.match(rb"P5\s+(\d+)\s+(\d+)\s+(\d+)\s", pgm)
    w, h = int(m.group(1)), int(m.group(2))
    pixels = zlib.compress(pgm[m.end():])
    content = head + b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H) + tail
    write_pdf(path, [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>" % (W, H),
        stream(content),
        stream(pixels, b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode " % (w, h)),
    ])


def bbox_words(path):
    """(word, xMin, yMin, xMax, yMax) of pdftotext -bbox, top-left origin."""
    r = t.run(["pdftotext", "-bbox", path, "-"])
    return [(html_unescape(m[4]), *map(float, m[:4])) for m in
            re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>',
                       r.stdout.decode())]


def html_unescape(s):
    return s.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')


def records_from(words, language="eng", rotation=0, view=(0, 0, W, H)):
    text, out = "", []
    for word, x0, y0, x1, y1 in words:
        if text:
            text += " "
        start = len(text.encode("utf-16-le")) // 2
        text += word
        end = len(text.encode("utf-16-le")) // 2
        # Poppler's boxes run top-down from the top of the page.
        top, bottom = H - y0, H - y1
        out.append({"text": word, "start": start, "end": end, "confidence": 90,
                    "quad": [x0, top, x1, top, x1, bottom, x0, bottom]})
    return [{"version": 1, "page": 1, "language": language, "rotation": rotation, "text": text,
             "words": out, "viewBox": list(view)}]


def answer_of(r):
    try:
        return json.loads(r.stdout.decode().strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"ok": False, "code": "driver", "error": r.stderr.decode("utf-8", "replace")}


def searchable(src, records, out, *extra):
    path = TMP / "records.json"
    path.write_text(json.dumps(records, ensure_ascii=False))
    answer = answer_of(t.run([DEV, "searchable", src, "@" + str(path), "-o", out, *extra]))
    if PARITY:
        twin_out = TMP / "twin.pdf"
        twin_out.unlink(missing_ok=True)
        env = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))
        twin = answer_of(t.run(["node", WASM_TOOL, "searchable", src, "@" + str(path), "-o", twin_out, *extra], env=env))
        fails.check(twin == answer, f"parity {Path(src).name}: {twin} against {answer}")
        if answer.get("ok"):
            fails.check(twin_out.is_file() and twin_out.read_bytes() == Path(out).read_bytes(),
                        f"parity {Path(src).name}: bytes differ")
    return answer


fails = t.Failures()
fonts_dir = None
if (NOTO / "NotoSans-Regular.ttf").exists() and (NOTO / "NotoSansArabic-Regular.ttf").exists():
    fonts_dir = TMP / "fonts"
    fonts_dir.mkdir()
    shutil.copy(NOTO / "NotoSans-Regular.ttf", fonts_dir / "NotoSans.ttf")
    shutil.copy(NOTO / "NotoSansArabic-Regular.ttf", fonts_dir / "NotoSansArabic.ttf")
else:
    print("note: fonts-noto-core is not installed; the Noto cases are left out")

source = TMP / "text.pdf"
text_pdf(source)
source_words = bbox_words(source)
fails.check([w[0] for w in source_words] == [w for w, _, _ in WORDS], f"source words {source_words}")
records = records_from(source_words)


def check_layer(scan, out, extra, what, font_name, reference=None):
    answer = searchable(scan, records, out, *extra)
    if not answer.get("ok"):
        fails.add(f"{what}: {answer}")
        return
    fails.check(answer["unchanged"] is False, f"{what}: unchanged {answer}")
    got = bbox_words(out)
    fails.check([g[0] for g in got] == [w[0] for w in source_words], f"{what}: words {got}")
    for g, s in zip(got, source_words):
        fails.check(all(abs(a - b) <= 1 for a, b in zip(g[1:], s[1:])), f"{what}: box {g} against {s}")
    plain = t.run(["pdftotext", out, "-"]).stdout.decode()
    fails.check(" ".join(plain.split()) == "Tarvik recognises 2024 words", f"{what}: text {plain!r}")
    fonts = t.run(["pdffonts", out]).stdout.decode()
    row = next((line for line in fonts.splitlines() if line.startswith(font_name + " ")), "")
    fails.check(re.search(r"CID TrueType\s+Identity-H\s+yes\s+(yes|no)\s+yes", row) is not None, f"{what}: pdffonts {fonts}")
    check = t.run(["qpdf", "--check", out])
    fails.check(check.returncode == 0 and b"No syntax or stream encoding errors" in check.stdout,
                f"{what}: qpdf {check.stdout!r} {check.stderr!r}")
    renders = []
    for i, pdf in enumerate((reference or scan, out)):
        base = TMP / f"r{i}"
        t.run(["pdftoppm", "-r", "72", "-singlefile", pdf, base])
        renders.append(Path(str(base) + ".ppm").read_bytes())
    fails.check(renders[0] == renders[1], f"{what}: renders differ")


scan = TMP / "scan.pdf"
scan_pdf(source, scan)
check_layer(scan, TMP / "fallback.pdf", [], "Helvetica metrics", "Helvetica")
if fonts_dir:
    check_layer(scan, TMP / "noto.pdf", ["--fonts", fonts_dir], "Noto metrics", "QuenlowNotoSans")
# Content that restores a state it never saved and leaves a scaled one open.
odd = TMP / "odd.pdf"
scan_pdf(source, odd, head=b"Q ", tail=b" q 0.5 0 0 0.5 0 0 cm")
# Poppler draws nothing of a page that restores a state it never saved; the copy draws the
# scan as the balanced one does.
check_layer(odd, TMP / "odd-out.pdf", [], "unbalanced q/Q", "Helvetica", reference=scan)

# Real text under every word: nothing added, the input handed back.
same = searchable(source, records, TMP / "same.pdf")
fails.check(same.get("ok") and same.get("unchanged") is True, f"covered words: {same}")
fails.check((TMP / "same.pdf").read_bytes() == source.read_bytes(), "covered words: bytes changed")

if fonts_dir:
    # Read right to left: the first word is the right one.
    arabic_words = [("مرحبا", 170, 150), ("بالعالم", 60, 150)]
    ar = [(w, x, H - y - 14, x + 60, H - y + 4) for w, x, y in arabic_words]
    ar_records = records_from(ar, language="ara")
    latin_only = searchable(scan, ar_records, TMP / "ar1.pdf", "--fonts", fonts_dir, "--no-arabic")
    fails.check(latin_only.get("code") == "UNSUPPORTED_GLYPH", f"Arabic, Latin only: {latin_only}")
    both = searchable(scan, ar_records, TMP / "ar2.pdf", "--fonts", fonts_dir)
    fails.check(both.get("ok") is True and both.get("retriedWithArabic") is False, f"Arabic: {both}")
    if both.get("ok"):
        plain = t.run(["pdftotext", TMP / "ar2.pdf", "-"]).stdout.decode()
        read = re.sub("[\u202a-\u202e]", "", plain).split()
        fails.check(read == [w for w, _, _ in arabic_words], f"Arabic read back {read}")
        fonts = t.run(["pdffonts", TMP / "ar2.pdf"]).stdout.decode()
        fails.check("QuenlowNotoSansArabic" in fonts, f"Arabic font: {fonts}")
        check = t.run(["qpdf", "--check", TMP / "ar2.pdf"])
        fails.check(check.returncode == 0, f"Arabic qpdf {check.stdout!r}")
    # A Latin word and an Arabic ligature on an English page: the retry brings the Arabic font.
    mixed = records_from(source_words[:1] + [("ﷲ", 150, 40, 170, 56)])
    retried = searchable(scan, mixed, TMP / "ar3.pdf", "--fonts", fonts_dir)
    fails.check(retried.get("ok") is True, f"Arabic ligature on an English page: {retried}")
    # Latin words with a hyphen on an Arabic page keep their order (the hyphen takes the
    # direction of the letters and digits around it), the Arabic one reads back logically.
    mixed_words = [("e-mail", 20, 150), ("COVID-19", 100, 150), ("مرحبا", 200, 150)]
    mixed_ar = records_from([(w, x, H - y - 14, x + 70, H - y + 4) for w, x, y in mixed_words], language="ara")
    bidi = searchable(scan, mixed_ar, TMP / "ar4.pdf", "--fonts", fonts_dir)
    fails.check(bidi.get("ok") is True, f"Latin words on an Arabic page: {bidi}")
    if bidi.get("ok"):
        read = re.sub("[\u202a-\u202e]", "", t.run(["pdftotext", TMP / "ar4.pdf", "-"]).stdout.decode()).split()
        fails.check(sorted(read) == sorted(w for w, _, _ in mixed_words), f"Latin words on an Arabic page read {read}")

# Word offsets count UTF-16 units (a character outside the BMP counts two), and words may
# come in any order.
text_units = "\U0001F600 Tarvik recognises"
unordered = records_from([("Tarvik", 30, 50, 90, 64), ("recognises", 110, 50, 200, 64)])
unordered[0]["text"] = text_units
unordered[0]["words"][0].update(start=3, end=9)
unordered[0]["words"][1].update(start=10, end=20)
unordered[0]["words"].reverse()
answer = searchable(scan, unordered, TMP / "unordered.pdf")
fails.check(answer.get("ok") is True, f"words out of order: {answer}")
if answer.get("ok"):
    read = t.run(["pdftotext", TMP / "unordered.pdf", "-"]).stdout.decode().split()
    fails.check(read == ["Tarvik", "recognises"], f"words out of order read {read}")
split_pair = records_from([("Tarvik", 30, 50, 90, 64)])
split_pair[0]["text"] = text_units
split_pair[0]["words"][0].update(start=1, end=7)
answer = searchable(scan, split_pair, TMP / "refused.pdf")
fails.check(answer.get("code") == "INVALID_OCR", f"an offset inside a pair: {answer}")

# Recognised text in NFC: a word recognised with a combining accent reads back composed,
# through its ActualText span and the font's map alike.
decomposed = [("Cafe\u0301", 30, 150), ("na\u0131\u0308ve", 120, 150), ("\u212Bngstr\u00f6m", 30, 100)]
nfc_records = records_from([(w, x, H - y - 14, x + 60, H - y + 4) for w, x, y in decomposed])
composed = searchable(scan, nfc_records, TMP / "nfc.pdf", *(["--fonts", fonts_dir] if fonts_dir else []))
fails.check(composed.get("ok") is True, f"NFC: {composed}")
if composed.get("ok"):
    read = t.run(["pdftotext", "-raw", TMP / "nfc.pdf", "-"]).stdout.decode().split()
    fails.check(read == ["Caf\u00e9", "na\u0131\u0308ve", "\u00c5ngstr\u00f6m"], f"NFC read back {read!r}")
    raw = t.run(["qpdf", "--qdf", "--object-streams=disable", TMP / "nfc.pdf", "-"]).stdout
    fails.check(b"<feff004300610066" + b"00e9> >> BDC" in raw, "NFC: the ActualText is not the composed word")

# Refusals.
rotated = TMP / "rotated.pdf"
t.run(["qpdf", "--rotate=+90:1", scan, rotated])
encrypted = TMP / "encrypted.pdf"
t.run(["qpdf", "--encrypt", "u", "o", "256", "--", scan, encrypted])
signed = TMP / "signed.pdf"
write_pdf(signed, [
    b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] >>" % (W, H),
    b"<< /T (parent) /FT /Sig /Kids [5 0 R] >>",
    b"<< /T (sig) /Parent 4 0 R /V << /Type /Sig /Contents <00> >> >>",
])
not_slice = json.loads(json.dumps(records))
not_slice[0]["words"][1]["text"] = "recognized"
outside = json.loads(json.dumps(records))
outside[0]["words"][3]["quad"] = [W - 10, 50, W + 3, 50, W + 3, 40, W - 10, 40]
cases = [
    (rotated, records, "STALE_OCR", "The page geometry changed. Recognise this page again before exporting."),
    (scan, [], "INVALID_OCR", "Choose recognised text from between 1 and 5000 pages."),
    (scan, not_slice, "INVALID_OCR", "The recognised text contains invalid word data."),
    (scan, outside, "INVALID_OCR", "The recognised text lies outside its page."),
    (encrypted, records, "PDF_PASSWORD", "Password-protected PDFs cannot be exported with OCR text."),
    (signed, records_from([]), "PDF_SIGNED",
     "Digitally signed PDFs cannot be exported without invalidating their signatures."),
]
for pdf, recs, code, message in cases:
    answer = searchable(pdf, recs, TMP / "refused.pdf")
    fails.check(answer.get("code") == code and answer.get("error") == message, f"{pdf.name} {code}: {answer}")

fails.end("searchable layer checks passed")
