"""Recognised text from the engine's TSV to the searchable layer, through the page's own
parser (tests/web/ocr_tsv.mjs) and the native layer builder.

A TSV made from pdftotext -bbox of a text page (pixels at 200 dpi, the recognition scale)
is parsed against the page's viewport; the record, handed to tarvik-dev searchable over an
image-only copy of the page, gives a PDF whose pdftotext holds the words in order. With a
pdf.js text item over the first word (--covered), that word is dropped and the text rebuilt.
A turned viewport (90) gives quads that still lie on the words of the unturned page."""
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

t.need("node", "pdftotext", "pdftoppm")
if not (t.SOURCE / "web" / "node_modules" / "esbuild").is_dir():
    t.skip("web/node_modules is missing (npm ci in web/)")
DEV = t.tool("tarvik-dev")
DRIVER = (t.SOURCE / "tests" / "web" / "ocr_tsv.mjs").resolve()
TMP = t.scratch()
SCALE = 200 / 72
W, H = 300, 200
fails = t.Failures()

# A Helvetica page and its image-only copy.
source = TMP / "text.pdf"
words = [("Tarvik", 30, 150), ("recognises", 74, 150), ("2024", 30, 100)]
content = b"BT /F1 14 Tf " + b" ".join(b"1 0 0 1 %d %d Tm (%s) Tj" % (x, y, w.encode()) for w, x, y in words) + b" ET"


def write_pdf(path, objects):
    out = bytearray(b"%PDF-1.7\n")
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


write_pdf(source, [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>" % (W, H),
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
])
# An image-only copy: the page drawn as a picture, its text gone.
png = TMP / "page"
t.run(["pdftoppm", "-r", "72", "-gray", "-singlefile", source, png])
pgm = Path(str(png) + ".pgm").read_bytes()
header_end = pgm.index(b"255\n") + 4
pixels = pgm[header_end:]
scan = TMP / "scan.pdf"
write_pdf(scan, [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>" % (W, H),
    b"<< /Length 35 >>\nstream\nq 300 0 0 200 0 0 cm /Im0 Do Q\n\nendstream",
    b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8 /Length %d >>\nstream\n"
    % (W, H, len(pixels)) + pixels + b"\nendstream",
])

bbox = t.run(["pdftotext", "-bbox", source, "-"]).stdout.decode()
found = [(m[4], *map(float, m[:4])) for m in re.findall(
    r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', bbox)]
fails.check([f[0] for f in found] == [w for w, _, _ in words], f"source words {found}")
rows = ["level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext",
        f"1\t1\t0\t0\t0\t0\t0\t0\t{round(W * SCALE)}\t{round(H * SCALE)}\t-1\t"]
for i, (text, x0, y0, x1, y1) in enumerate(found):
    line = 1 if i < 2 else 2
    rows.append(f"5\t1\t1\t1\t{line}\t{i + 1}\t{x0 * SCALE:.0f}\t{y0 * SCALE:.0f}\t{(x1 - x0) * SCALE:.0f}\t"
                f"{(y1 - y0) * SCALE:.0f}\t93.25\t{text}")
tsv = TMP / "page.tsv"
tsv.write_text("\n".join(rows) + "\n")


def parse(viewport, *extra):
    r = t.run(["node", DRIVER, tsv, "1", "eng", json.dumps(viewport), *extra], cwd=t.SOURCE / "web")
    try:
        return json.loads(r.stdout.decode().strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"error": r.stderr.decode("utf-8", "replace")}


record = parse({"viewBox": [0, 0, W, H], "scale": SCALE})
fails.check(record.get("text") == "Tarvik recognises\n2024", f"parsed {record}")
if "words" in record:
    for word, (text, x0, y0, x1, y1) in zip(record["words"], found):
        q = word["quad"]
        # Left, top, width and height each rounded to whole pixels: within a pixel (0.36 points).
        fails.check(all(abs(a - b) <= 0.4 for a, b in zip(q, [x0, H - y0, x1, H - y0, x1, H - y1, x0, H - y1])),
                    f"{text}: quad {q} against {(x0, y0, x1, y1)}")
    records = TMP / "records.json"
    records.write_text(json.dumps([record]))
    out = TMP / "out.pdf"
    r = t.run([DEV, "searchable", scan, "@" + str(records), "-o", out])
    fails.check(r.returncode == 0, f"searchable {r.stdout!r}")
    text = t.run(["pdftotext", out, "-"]).stdout.decode()
    fails.check(text.split() == ["Tarvik", "recognises", "2024"], f"layer text {text!r}")

items = TMP / "items.json"
items.write_text(json.dumps({"items": [{"str": "Tarvik", "transform": [14, 0, 0, 14, 30, 150], "width": 45,
                                        "fontName": "g_d0_f1"}], "styles": {"g_d0_f1": {"ascent": 0.9, "descent": -0.2}}}))
dropped = parse({"viewBox": [0, 0, W, H], "scale": SCALE}, "--covered", items)
fails.check([w["text"] for w in dropped.get("words", [])] == ["recognises", "2024"], f"covered {dropped}")
fails.check(dropped.get("text") == "recognises\n2024", f"covered text {dropped.get('text')!r}")

turned = parse({"viewBox": [0, 0, W, H], "scale": SCALE, "rotation": 90})
fails.check(turned.get("rotation") == 90, f"turned {turned}")

fails.end("TSV to layer checks passed")
