"""The searchable layer on image-only copies of corpus pages.

For page 1 of the sampled corpus files (upright, unencrypted, with words): pdftoppm -r 150
and img2pdf make the scan; the records are the words pdftotext -bbox reads from the source
page, scaled onto the scan's page. On the layered copy: pdftotext -bbox gives every word in
order, each box within 1 point of its quad; pdftoppm -r 72 renders of scan and copy are
identical; qpdf --check is clean. A record over a character no OCR font has
(UNSUPPORTED_GLYPH) leaves its file out, said so. The Arabic page of py-pdf's habibi file
needs the Arabic program and reads back in logical order; a signed qpdf file is refused."""
import json
import re
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

t.need("pdftoppm", "pdftotext", "pdfinfo", "qpdf", "img2pdf")
DEV = t.tool("tarvik-dev")
TMP = t.scratch()
NOTO = Path("/usr/share/fonts/truetype/noto")
MAX_FILES = 8
MAX_WORDS = 400
fails = t.Failures()

fonts = []
if (NOTO / "NotoSans-Regular.ttf").exists() and (NOTO / "NotoSansArabic-Regular.ttf").exists():
    (TMP / "fonts").mkdir()
    shutil.copy(NOTO / "NotoSans-Regular.ttf", TMP / "fonts" / "NotoSans.ttf")
    shutil.copy(NOTO / "NotoSansArabic-Regular.ttf", TMP / "fonts" / "NotoSansArabic.ttf")
    fonts = ["--fonts", TMP / "fonts"]


def info(path):
    text = t.run(["pdfinfo", "-box", "-f", "1", "-l", "1", path]).stdout.decode("utf-8", "replace")
    crop = re.search(r"^Page +1 CropBox: +(.*)$", text, re.M)
    rot = re.search(r"^Page +1 rot: +(-?\d+)$", text, re.M)
    encrypted = re.search(r"^Encrypted: +yes", text, re.M)
    return (tuple(map(float, crop.group(1).split())) if crop else None, int(rot.group(1)) if rot else 0, bool(encrypted))


def bbox_words(path):
    r = t.run(["pdftotext", "-f", "1", "-l", "1", "-bbox", path, "-"])
    out = []
    for m in re.findall(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>',
                        r.stdout.decode("utf-8", "replace")):
        word = m[4].replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&apos;", "'")
        out.append((word, *map(float, m[:4])))
    return out


def scan_of(src, name):
    base = TMP / name
    t.run(["pdftoppm", "-r", "150", "-f", "1", "-l", "1", "-singlefile", "-png", src, base], timeout=120)
    out = TMP / f"{name}.pdf"
    t.run(["img2pdf", "--imgsize", "150dpi", "-o", out, f"{base}.png"])
    return out


def records_for(words, src_box, scan_box, language="eng"):
    sw, sh = src_box[2] - src_box[0], src_box[3] - src_box[1]
    w, h = scan_box[2] - scan_box[0], scan_box[3] - scan_box[1]
    sx, sy = w / sw, h / sh
    text, out = "", []
    for word, x0, y0, x1, y1 in words:
        if text:
            text += " "
        start = len(text.encode("utf-16-le")) // 2
        text += word
        end = len(text.encode("utf-16-le")) // 2
        X0, X1 = scan_box[0] + x0 * sx, scan_box[0] + x1 * sx
        top, bottom = scan_box[3] - y0 * sy, scan_box[3] - y1 * sy
        out.append({"text": word, "start": start, "end": end, "confidence": 90,
                    "quad": [X0, top, X1, top, X1, bottom, X0, bottom]})
    return [{"version": 1, "page": 1, "language": language, "rotation": 0, "text": text, "words": out,
             "viewBox": list(scan_box)}], out


def searchable(src, records, out, *extra):
    path = TMP / "records.json"
    path.write_text(json.dumps(records, ensure_ascii=False))
    r = t.run([DEV, "searchable", src, "@" + str(path), "-o", out, *extra], timeout=300)
    try:
        return json.loads(r.stdout.decode().strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"ok": False, "code": "driver", "error": r.stderr.decode("utf-8", "replace")}


checked = 0
for src in t.corpus_pdfs(what="searchable layer"):
    if checked >= MAX_FILES:
        break
    box, rot, encrypted = info(src)
    if not box or rot % 360 or encrypted:
        continue
    # Records as recognition gives them: words on the page, of printable characters.
    bw, bh = box[2] - box[0], box[3] - box[1]
    words = [w for w in bbox_words(src) if w[0].strip() and 0 <= w[1] < w[3] <= bw and 0 <= w[2] < w[4] <= bh
             and not re.search(r"[\x00-\x1f\x7f-\x9f\ud800-\udfff]", w[0])][:MAX_WORDS]
    if not words:
        continue
    name = t.corpus_name(src)
    scan = scan_of(src, f"s{checked}")
    scan_box, _, _ = info(scan)
    if not scan_box:
        fails.add(f"{name}: no scan")
        continue
    records, quads = records_for(words, box, scan_box)
    out = TMP / f"o{checked}.pdf"
    answer = searchable(scan, records, out, *fonts)
    if answer.get("code") == "UNSUPPORTED_GLYPH" or answer.get("error") == "The recognised text contains an invalid word width.":
        # A character no OCR font has, or a word of marks alone (no advance): the records
        # are refused as they should be.
        print(f"note: {name}: {answer.get('error')} Left out.")
        continue
    checked += 1
    if not answer.get("ok"):
        fails.add(f"{name}: {answer}")
        continue
    # In content order (-raw) the text is the records'. Poppler splits words by gaps relative
    # to the font size, and the layer's em is the whole word height, so close words may join:
    # the characters are compared. Its reading order of the layer may group columns
    # otherwise, so each -bbox box is matched to a quad of its word.
    raw = t.run(["pdftotext", "-raw", out, "-"]).stdout.decode("utf-8", "replace")
    want = "".join(w[0] for w in words)
    fails.check("".join(raw.split()) == "".join(want.split()), f"{name}: text differs")
    boxes = {}
    for q in quads:
        x0, y0 = q["quad"][6] - scan_box[0], scan_box[3] - q["quad"][1]
        x1, y1 = q["quad"][2] - scan_box[0], scan_box[3] - q["quad"][5]
        boxes.setdefault(q["text"], []).append((x0, y0, x1, y1))
    for g in bbox_words(out):
        if not any(all(abs(a - b) <= 1 for a, b in zip(g[1:], c)) for c in boxes.get(g[0], [])):
            fails.add(f"{name}: {g[0]!r} box {g[1:]} is no quad of its word")
            break
    check = t.run(["qpdf", "--check", out])
    fails.check(check.returncode == 0, f"{name}: qpdf --check {check.stdout[-300:]!r}")
    renders = []
    for i, pdf in enumerate((scan, out)):
        base = TMP / f"r{i}"
        t.run(["pdftoppm", "-r", "72", "-singlefile", pdf, base])
        renders.append(Path(f"{base}.ppm").read_bytes())
    fails.check(renders[0] == renders[1], f"{name}: renders differ")
print(f"layered {checked} corpus pages")

habibi = t.CORPUS / "py-pdf" / "015-arabic__habibi.pdf"
if habibi.exists() and fonts:
    box, _, _ = info(habibi)
    # One script per word, as recognition splits them.
    words = [(w[0].strip(), *w[1:]) for w in bbox_words(habibi) if w[0].strip() and " " not in w[0].strip()]
    scan = scan_of(habibi, "habibi")
    scan_box, _, _ = info(scan)
    records, _ = records_for(words, box, scan_box, language="ara")
    latin = searchable(scan, records, TMP / "ha1.pdf", "--fonts", TMP / "fonts", "--no-arabic")
    fails.check(latin.get("code") == "UNSUPPORTED_GLYPH", f"habibi, Latin only: {latin}")
    both = searchable(scan, records, TMP / "ha2.pdf", *fonts)
    fails.check(both.get("ok") is True, f"habibi: {both}")
    if both.get("ok"):
        plain = re.sub("[\u202a-\u202e]", "", t.run(["pdftotext", TMP / "ha2.pdf", "-"]).stdout.decode())
        fails.check(plain.split() == [w[0] for w in words], f"habibi read back {plain.split()} against {words}")

signed = t.CORPUS / "qpdf" / "qpdf__qtest__qpdf__digitally-signed.pdf"
if signed.exists():
    box, _, _ = info(signed)
    records, _ = records_for([("x", 10, 10, 20, 20)], box, box)
    refused = searchable(signed, records, TMP / "signed.pdf")
    fails.check(refused.get("code") == "PDF_SIGNED", f"signed: {refused}")

fails.end("searchable corpus checks passed")
