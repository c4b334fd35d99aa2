"""Shared by the rewriter's kind tests: marks over words that pdftotext places, and the
checks of a redacted copy against its original (words, pixels, qpdf, the proof)."""
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

FONTS = "/usr/share/fonts/truetype/liberation2"
WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>')
LINE = re.compile(r"<line[^>]*>(.*?)</line>", re.S)


def page_box(pdf, page):
    r = t.run(["pdfinfo", "-f", page, "-l", page, "-box", pdf])
    text = r.stdout.decode("latin-1")
    crop = re.search(rf"Page\s+{page} CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)", text)
    rot = re.search(rf"Page\s+{page} rot:\s+(\d+)", text)
    return [float(v) for v in crop.groups()], int(rot.group(1))


def words(pdf, page):
    """Words of the page as (text, display box), and lines as lists of word indices."""
    r = t.run(["pdftotext", "-bbox-layout", "-f", page, "-l", page, pdf, "-"])
    text = r.stdout.decode("utf-8", "replace")
    out, lines = [], []
    for line in LINE.finditer(text):
        ids = []
        for m in WORD.finditer(line.group(1)):
            ids.append(len(out))
            out.append((m.group(5), [float(v) for v in m.groups()[:4]]))
        lines.append(ids)
    return out, lines


def to_user(box, crop):
    x0, y0, x1, y1 = crop
    return [x0 + box[0], y1 - box[3], x0 + box[2], y1 - box[1]]


def pick_marks(pdf, page):
    """One mark over one word and one over three words of another line (display boxes),
    words of at least three letters, on lines of at least four words."""
    ws, lines = words(pdf, page)
    good = [ids for ids in lines if len(ids) >= 4 and all(sum(c.isalnum() for c in ws[i][0]) >= 1 for i in ids)]
    assert len(good) >= 2, (pdf, "too few lines")
    one = next(i for i in good[0] if sum(c.isalnum() for c in ws[i][0]) >= 3)
    a, c = good[1][1], good[1][3]
    first = ws[one][1]
    three = [ws[a][1][0], min(ws[i][1][1] for i in good[1][1:4]), ws[c][1][2], max(ws[i][1][3] for i in good[1][1:4])]
    # Shrunk a little across, so that the neighbours' boxes are not touched.
    marks = []
    for box in (first, three):
        marks.append([box[0] + 0.3, box[1] + 0.5, box[2] - 0.3, box[3] - 0.5])
    return marks, ws


def overlaps(a, b):
    return min(a[2], b[2]) - max(a[0], b[0]) > 0.001 and min(a[3], b[3]) - max(a[1], b[1]) > 0.001


def ppm(path):
    data = Path(path).read_bytes()
    parts = data.split(maxsplit=4)
    assert parts[0] == b"P6"
    w, h = int(parts[1]), int(parts[2])
    return w, h, parts[4][: w * h * 3]


def render(pdf, page, out):
    r = t.run(["pdftoppm", "-r", "72", "-f", page, "-l", page, "-singlefile", pdf, out])
    assert r.returncode == 0, r.stderr
    return ppm(str(out) + ".ppm")


def check_copy(work, src, out, page, marks_display, marks_path, failures, label):
    """The checks every kind must pass; marks in display space (points, top-left)."""
    crop, _ = page_box(src, page)
    before, _ = words(src, page)
    after, _ = words(out, page)
    for text, box in after:
        for m in marks_display:
            failures.check(not overlaps(box, m), f"{label}: word {text!r} {box} overlaps mark {m}")
    kept = [(text, box) for text, box in before if not any(overlaps(box, m) for m in marks_display)]
    touched = [box for text, box in before if any(overlaps(box, m) for m in marks_display)]
    remaining = list(after)
    for text, box in kept:
        hit = next((w for w in remaining if w[0] == text and abs(w[1][0] - box[0]) <= 0.01), None)
        failures.check(hit is not None, f"{label}: word {text!r} at {box[0]} was lost")
        if hit:
            remaining.remove(hit)
    q = t.run(["qpdf", "--check", out])
    failures.check(q.returncode == 0 and b"WARNING" not in q.stdout + q.stderr, f"{label}: qpdf --check {q.stdout[-300:]}")
    w1, h1, a = render(src, page, work / "a")
    w2, h2, b = render(out, page, work / "b")
    failures.check((w1, h1) == (w2, h2), f"{label}: page size changed")
    if (w1, h1) == (w2, h2):
        allowed = [m for m in marks_display] + touched
        grown = [[x0 - 2, y0 - 2, x1 + 2, y1 + 2] for x0, y0, x1, y1 in allowed]
        bad = 0
        for y in range(h1):
            row = y * w1 * 3
            if a[row:row + w1 * 3] == b[row:row + w1 * 3]:
                continue
            for x in range(w1):
                i = row + x * 3
                if a[i:i + 3] != b[i:i + 3] and not any(g[0] <= x + 0.5 <= g[2] and g[1] <= y + 0.5 <= g[3] for g in grown):
                    bad += 1
        failures.check(bad == 0, f"{label}: {bad} pixels changed outside the marks")
        for x0, y0, x1, y1 in marks_display:
            dark = all(b[(y * w1 + x) * 3:(y * w1 + x) * 3 + 3] == b"\0\0\0"
                       for y in range(int(y0) + 2, int(y1) - 1) for x in range(int(x0) + 2, int(x1) - 1))
            failures.check(dark, f"{label}: the mark {[x0, y0, x1, y1]} is not black inside")
    r = t.run([t.tool("tarvik-dev"), "prove", src, out, marks_path, "--fonts", FONTS], timeout=300)
    failures.check(r.returncode == 0, f"{label}: prove failed to run {r.stderr}")
    if r.returncode == 0:
        result = json.loads(r.stdout)
        status = {c["id"]: c["status"] for c in result["checks"]}
        for cid in ("marked-text-gone", "text-kept", "pixels-blank", "unmarked-pages"):
            failures.check(status.get(cid) == "pass", f"{label}: proof {cid} {status.get(cid)} {result['reasons']}")


NAMED = [
    ("py-pdf/004-pdflatex-4-pages__pdflatex-4-pages.pdf", 1),  # pdflatex, Type 1
    ("debian/schulschriften.pdf", 1),  # ghostscript, Type 3
    ("py-pdf/002-trivial-libre-office-writer__002-trivial-libre-office-writer.pdf", 1),  # TrueType
    ("debian/live-manual.portrait.it.a4.pdf", 3),  # CID Type 0C, Identity-H
]


def ps2pdf_file(work):
    """A ghostscript file with Type 1C fonts; its marked word occurs once, as one string."""
    ps = work / "type1c.ps"
    ps.write_text("%!PS\n/Times-Roman findfont 14 scalefont setfont 72 700 moveto (Confidential) show "
                  "( figures for review) show 72 680 moveto (Another ordinary line of text) show showpage\n")
    pdf = work / "type1c.pdf"
    r = t.run(["ps2pdf", "-dPDFSETTINGS=/prepress", ps, pdf])
    assert r.returncode == 0, r.stderr
    assert b"Type 1C" in t.run(["pdffonts", pdf]).stdout
    return pdf


def helvetica_file(work):
    """A hand-written file in unembedded Helvetica; its marked word occurs once."""
    content = (b"BT /F1 12 Tf 72 700 Td (Zanzibar) Tj ( is a word here) Tj ET\n"
               b"BT /F1 12 Tf 72 680 Td (These four words stay and so do these) Tj ET\n")
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
               b"/Contents 4 0 R >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(out)
    out += b"xref\n0 6\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    pdf = work / "helvetica.pdf"
    pdf.write_bytes(bytes(out))
    return pdf


def lualatex_file(work):
    """A LuaLaTeX file (CID fonts through luaotfload), where lualatex is installed."""
    import shutil
    if not shutil.which("lualatex"):
        return None
    tex = work / "lua.tex"
    tex.write_text("\\documentclass{article}\\begin{document}\n"
                   "Several ordinary words stand on this first line of text.\n\n"
                   "Another line follows with more ordinary words in it.\n\\end{document}\n")
    r = t.run(["lualatex", "-interaction=nonstopmode", "-output-directory", work, tex], timeout=600)
    pdf = work / "lua.pdf"
    return pdf if r.returncode == 0 and pdf.exists() else None


def kinds(work):
    """(file, page, word that must vanish from the unpacked file or None) of every kind here."""
    out = [(t.CORPUS / name, page, None) for name, page in NAMED if (t.CORPUS / name).exists()]
    out.append((ps2pdf_file(work), 1, "Confidential"))
    out.append((helvetica_file(work), 1, "Zanzibar"))
    lua = lualatex_file(work)
    if lua:
        out.append((lua, 1, None))
    return out


def marks_file(work, pdf, page):
    """The two marks of the kind (display space) and their MARKS.json."""
    marks, _ = pick_marks(pdf, page)
    crop, _ = page_box(pdf, page)
    path = work / f"{Path(pdf).stem}.marks.json"
    path.write_text(json.dumps([{"page": page, "rect": to_user(m, crop)} for m in marks]))
    return marks, path
