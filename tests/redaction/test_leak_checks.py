"""The leak checks after a redaction's pages (`apply-redactions --leak-checks`): hand-made
files where retained data repeats the marked word (an annotation that goes whole, a field
value and kerning numbers that refuse the copy), the rewriter's kinds read back with qpdf,
and the page engine's twins (`wasm_tool.mjs leak-test` and `apply-redactions --leak-checks`)
answering byte for byte what tarvik-dev answers (skipped when the page engine is not built)."""
import json
import re
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[0] / "wasm"))
sys.path.insert(0, str(HERE.parents[0] / "support"))
import rewrite_kinds as k  # noqa: E402
import tarvik_test as t  # noqa: E402

WASM_TOOL = HERE.parents[0] / "wasm" / "wasm_tool.mjs"
REFUSAL = "repeats marked text and cannot be rewritten with verified rendering. No redacted copy was created."
FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def pdf_file(path, content, catalog_extra=b"", annots=b"", objects=(), font=FONT):
    """One page of text in FONT (Helvetica); objects from 6 on."""
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> " \
           b"/Contents 4 0 R" + (b" /Annots [" + annots + b"]" if annots else b"") + b" >>"
    bodies = [b"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + b" >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              page, b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content), font, *objects]
    data = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(bodies):
        offsets.append(len(data))
        data += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(bodies) + 1)
    data += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(bodies) + 1, xref)
    path.write_bytes(bytes(data))
    return path


def mark_word(work, pdf, word):
    """MARKS.json over the first place pdftotext puts WORD."""
    ws, _ = k.words(pdf, "1")
    crop, _ = k.page_box(pdf, "1")
    box = next(b for w, b in ws if w == word)
    marks = work / (pdf.stem + ".marks.json")
    shrunk = [box[0] + 0.3, box[1] + 0.5, box[2] - 0.3, box[3] - 0.5]
    marks.write_text(json.dumps([{"page": 1, "rect": k.to_user(shrunk, crop)}]))
    return marks


def apply(pdf, marks, out):
    r = t.run([t.tool("tarvik-dev"), "apply-redactions", pdf, marks, "-o", out, "--leak-checks"], timeout=600)
    return r.returncode, json.loads(r.stdout.decode())


def qpdf_check(pdf):
    r = t.run(["qpdf", "--check", pdf])
    assert r.returncode == 0, (pdf, r.stdout[-500:], r.stderr[-500:])


def unpacked_count(pdf, word):
    qdf = t.run(["qpdf", "--qdf", "--object-streams=disable", pdf, "-"]).stdout
    return qdf.lower().count(word.lower().encode())


def hand_made(work):
    text = b"BT /F1 12 Tf 100 700 Td (John Smith) Tj 0 -20 Td (Another line) Tj ET"
    out = work / "out.pdf"

    # A retained annotation that repeats the word goes whole; nothing of the word stays.
    note = b"<< /Type /Annot /Subtype /Text /Rect [300 300 320 320] /Contents (Dear Mr SMITH) >>"
    link = b"<< /Type /Annot /Subtype /Link /Rect [300 400 320 420] /A << /S /URI /URI (https://example.org/a) >> >>"
    pdf = pdf_file(work / "note.pdf", text, annots=b"6 0 R 7 0 R", objects=[note, link])
    code, answer = apply(pdf, mark_word(work, pdf, "Smith"), out)
    assert code == 0, answer
    assert [o["reason"] for o in answer["removedBeyondMarks"]] == [
        "An annotation whose text or address repeated the marked text was removed whole."], answer
    qpdf_check(out)
    assert unpacked_count(out, "smith") == 0
    assert "Another line" in t.run(["pdftotext", out, "-"]).stdout.decode()

    # A retained field value refuses the copy, and nothing is written.
    field = b"<< /FT /Tx /T (file) /V (see smith.pdf) >>"
    pdf = pdf_file(work / "field.pdf", text, catalog_extra=b"/AcroForm << /Fields [6 0 R] >>", objects=[field])
    out.unlink()
    code, answer = apply(pdf, mark_word(work, pdf, "Smith"), out)
    assert code == 1 and answer["message"] == f"Retained PDF data (string) {REFUSAL}", answer
    assert not out.exists()

    # Kerning numbers elsewhere that spell the removed word.
    kerned = b"BT /F1 12 Tf 100 700 Td (Smiths here) Tj 0 -20 Td " \
             b"[(a) 83 (b) 109 (c) 105 (d) 116 (e) 104 (f) 115] TJ ET"
    pdf = pdf_file(work / "kerned.pdf", kerned)
    marks = mark_word(work, pdf, "Smiths")
    code, answer = apply(pdf, marks, out)
    assert code == 1 and answer["message"] == f"Retained PDF data (numeric paint) {REFUSAL}", answer
    return [(pdf, marks) for pdf, marks in [(work / "note.pdf", work / "note.marks.json"),
                                            (work / "field.pdf", work / "field.marks.json"), (pdf, marks)]]


def fonts_listed(pdf):
    """pdffonts' fonts by name without subset tag: (emb, uni)."""
    lines = t.run(["pdffonts", pdf]).stdout.decode("latin-1").splitlines()[2:]
    out = {}
    for line in lines:
        parts = line.split()
        if len(parts) >= 7:
            name = parts[0]
            if len(name) > 7 and name[6] == "+" and name[:6].isupper():
                name = name[7:]  # the subset tag is derived anew
            out[name] = (parts[-5], parts[-3])
    return out


TTF_CHECK = r"""
import glob, io, sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import DecomposingRecordingPen
for path in glob.glob(sys.argv[1] + "/*.ttf"):
    font = TTFont(path)
    buffer = io.BytesIO()
    font.save(buffer)
    again = TTFont(io.BytesIO(buffer.getvalue()))
    glyphs = again.getGlyphSet()
    for name in again.getGlyphOrder():
        glyphs[name].draw(DecomposingRecordingPen(glyphs))
"""

# Bare CFF (rebuilt: no subroutines left) and OpenType CFF programs.
CFF_CHECK = r"""
import glob, io, sys
from fontTools.cffLib import CFFFontSet
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import RecordingPen
def check(cff):
    top = cff.topDictIndex[0]
    assert len(cff.GlobalSubrs) == 0
    for p in [fd.Private for fd in top.FDArray] if hasattr(top, "FDArray") else [top.Private]:
        assert not hasattr(p, "Subrs") or len(p.Subrs) == 0
    for name in top.charset:
        top.CharStrings[name].draw(RecordingPen())
for path in glob.glob(sys.argv[1] + "/*.cff"):
    c = CFFFontSet()
    c.decompile(io.BytesIO(open(path, "rb").read()), None)
    check(c)
for path in glob.glob(sys.argv[1] + "/*.otf"):
    font = TTFont(path)
    buffer = io.BytesIO()
    font.save(buffer)
    check(TTFont(io.BytesIO(buffer.getvalue()))["CFF "].cff)
"""


def check_truetype_programs(work, pdf):
    """mutool extract's TrueType and CFF programs load, save and draw in python3-fonttools."""
    if subprocess.run(["/usr/bin/python3", "-c", "import fontTools"], capture_output=True).returncode != 0:
        return
    folder = work / "extracted"
    if folder.exists():
        for f in folder.iterdir():
            f.unlink()
    folder.mkdir(exist_ok=True)
    subprocess.run(["mutool", "extract", pdf.resolve()], cwd=folder, capture_output=True, timeout=300)
    r = subprocess.run(["/usr/bin/python3", "-c", TTF_CHECK, folder], capture_output=True, timeout=300)
    assert r.returncode == 0, (pdf, r.stderr.decode()[-1000:])
    r = subprocess.run(["/usr/bin/python3", "-c", CFF_CHECK, folder], capture_output=True, timeout=300)
    assert r.returncode == 0, (pdf, r.stderr.decode()[-1000:])


WIDTHS = r"""
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
cmap, hmtx, upem = f.getBestCmap(), f["hmtx"], f["head"].unitsPerEm
print(" ".join(str(round(hmtx[cmap[c]][0] * 1000 / upem)) for c in range(32, 127)))
"""

NAMES = r"""
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
print(f["name"].getDebugName(6), f["name"].getDebugName(4), len(f.getGlyphOrder()))
"""


def renamed_truetype(work):
    """An embedded TrueType program named ABCDEF+Smith-Regular: marking Smith renames it R1 in
    BaseFont, FontName and the program; the rebuilt program keeps fewer glyphs."""
    source = Path(k.FONTS) / "LiberationSans-Regular.ttf"
    if not source.exists() or subprocess.run(["/usr/bin/python3", "-c", "import fontTools"]).returncode != 0:
        print("fonts-liberation2 or python3-fonttools missing: renaming not checked")
        return
    program = source.read_bytes()
    widths = subprocess.run(["/usr/bin/python3", "-c", WIDTHS, source], capture_output=True, check=True).stdout.strip()
    font = b"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Smith-Regular /FirstChar 32 /LastChar 126 " \
           b"/Widths [" + widths + b"] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>"
    descriptor = b"<< /Type /FontDescriptor /FontName /ABCDEF+Smith-Regular /Flags 32 /FontBBox [-544 -303 1302 980] " \
                 b"/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 729 /StemV 80 /FontFile2 7 0 R >>"
    stream = b"<< /Length %d /Length1 %d >>\nstream\n" % (len(program), len(program)) + program + b"\nendstream"
    text = b"BT /F1 12 Tf 100 700 Td (John Smith) Tj 0 -20 Td (Another line) Tj ET"
    pdf = pdf_file(work / "renamed.pdf", text, objects=[descriptor, stream], font=font)
    out = work / "renamed.out.pdf"
    code, answer = apply(pdf, mark_word(work, pdf, "Smith"), out)
    assert code == 0, answer
    fonts = answer["fonts"]
    assert len(fonts) == 1 and fonts[0]["baseFont"] == "R1" and fonts[0]["renamed"], fonts
    assert fonts[0]["glyphsAfter"] < fonts[0]["glyphsBefore"], fonts
    qpdf_check(out)
    assert unpacked_count(out, "smith") == 0
    listed = t.run(["pdffonts", out]).stdout.decode()
    assert "R1" in listed and "yes" in listed, listed
    folder = work / "renamed-fonts"
    folder.mkdir()
    subprocess.run(["mutool", "extract", out.resolve()], cwd=folder, capture_output=True, timeout=300)
    extracted = list(folder.glob("*.ttf"))
    assert len(extracted) == 1, list(folder.iterdir())
    names = subprocess.run(["/usr/bin/python3", "-c", NAMES, extracted[0]], capture_output=True, check=True).stdout
    assert names.split()[:2] == [b"R1", b"R1"], names
    assert "Another line" in t.run(["pdftotext", out, "-"]).stdout.decode()


T1_DIR = Path("/usr/share/fonts/type1/urw-base35")

T1_READ = r"""
import sys
from fontTools import t1Lib
from fontTools.pens.recordingPen import RecordingPen
f = t1Lib.T1Font(sys.argv[1])
f.parse()
glyphs = f.getGlyphSet()
for name in f["CharStrings"].keys():
    glyphs[name].draw(RecordingPen())
print(f["FontName"], " ".join(sorted(f["CharStrings"].keys())))
"""


def mutool_pixels(pdf, out):
    r = t.run(["mutool", "draw", "-q", "-r", "150", "-c", "rgb", "-o", out, pdf, "1"])
    assert r.returncode == 0, r.stderr
    return k.ppm(out)


def check_type1_programs(work):
    """The Type 1 programs check_truetype_programs extracted: t1disasm decodes them and
    python3-fonttools' t1Lib reads them and draws every glyph."""
    folder = work / "extracted"
    if not folder.is_dir() or not shutil.which("t1disasm"):
        return
    for path in folder.glob("*.pfa"):
        assert subprocess.run(["t1disasm", path], capture_output=True).returncode == 0, path
        r = subprocess.run(["/usr/bin/python3", "-c", T1_READ, path], capture_output=True)
        assert r.returncode == 0, (path, r.stderr.decode()[-1000:])


def renamed_type1(work):
    """An embedded Type 1 program (fonts-urw-base35, with wrong Length1/2/3) named
    ABCDEF+Smith-Regular: marking Smith rebuilds it to the glyphs still shown, renamed R1 in
    BaseFont, FontName and the program, with its lengths written anew; outside readers
    decode it and both renderers draw the page as before outside the mark."""
    source = T1_DIR / "NimbusSans-Regular.t1"
    afm = T1_DIR / "NimbusSans-Regular.afm"
    if not source.exists() or subprocess.run(["/usr/bin/python3", "-c", "import fontTools"]).returncode != 0:
        print("fonts-urw-base35 or python3-fonttools missing: Type 1 rebuild not checked")
        return []
    t.need("t1disasm")
    program = source.read_bytes().replace(b"/FontName /NimbusSans-Regular", b"/FontName /ABCDEF+Smith-Regular")
    widths = {}
    for line in afm.read_text(encoding="latin-1").splitlines():
        if line.startswith("C "):
            fields = dict(f.strip().split(" ", 1) for f in line.split(";") if f.strip())
            widths[int(fields["C"])] = fields["WX"]
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Smith-Regular /FirstChar 32 /LastChar 126 " \
           b"/Widths [" + " ".join(widths.get(c, "0") for c in range(32, 127)).encode() + b"] /FontDescriptor 6 0 R >>"
    descriptor = b"<< /Type /FontDescriptor /FontName /ABCDEF+Smith-Regular /Flags 32 /FontBBox [-210 -299 1032 1075] " \
                 b"/ItalicAngle 0 /Ascent 729 /Descent -218 /CapHeight 729 /StemV 93 /FontFile 7 0 R >>"
    stream = b"<< /Length %d /Length1 17 /Length2 5 /Length3 0 >>\nstream\n" % len(program) + program + \
             b"\nendstream"
    text = b"BT /F1 24 Tf 100 700 Td (John Smith) Tj 0 -40 Td (Another line) Tj ET"
    pdf = pdf_file(work / "type1.pdf", text, objects=[descriptor, stream], font=font)
    marks = mark_word(work, pdf, "Smith")
    out = work / "type1.out.pdf"
    code, answer = apply(pdf, marks, out)
    assert code == 0, answer
    fonts = answer["fonts"]
    assert len(fonts) == 1 and fonts[0]["kind"] == "type1" and fonts[0]["baseFont"] == "R1", fonts
    assert fonts[0]["glyphsAfter"] < fonts[0]["glyphsBefore"], fonts
    qpdf_check(out)
    assert unpacked_count(out, "smith") == 0
    # The program: its lengths, an outside decoder and reader, the glyphs still shown.
    qdf = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
    m = re.search(rb"/Length1 (\d+)\s*/Length2 (\d+)\s*/Length3 (\d+)", qdf)
    assert m, "no lengths"
    l1, l2, l3 = map(int, m.groups())
    folder = work / "type1-fonts"
    folder.mkdir()
    subprocess.run(["mutool", "extract", out.resolve()], cwd=folder, capture_output=True, timeout=300)
    extracted = list(folder.glob("*.pfa"))
    assert len(extracted) == 1, list(folder.iterdir())
    data = extracted[0].read_bytes()
    assert len(data) == l1 + l2 + l3 and data[:l1].endswith(b"eexec\n"), (len(data), l1, l2, l3)
    assert data[l1 + l2:].startswith(b"0" * 64) and data.endswith(b"cleartomark\n")
    assert subprocess.run(["t1disasm", extracted[0]], capture_output=True).returncode == 0
    r = subprocess.run(["/usr/bin/python3", "-c", T1_READ, extracted[0]], capture_output=True, check=True)
    name, *glyphs = r.stdout.decode().split()
    assert name == "R1", name
    shown = {"J", "o", "h", "n", "A", "t", "e", "r", "l", "i", "space"}
    assert set(glyphs) == shown | {".notdef"}, glyphs
    listed = t.run(["pdffonts", out]).stdout.decode()
    assert "R1" in listed and "Type 1" in listed, listed
    # Both renderers draw the page as before outside the mark and the word it touches.
    ws, _ = k.words(pdf, "1")
    box = next(b for w, b in ws if w == "Smith")
    failures = t.Failures()
    k.check_copy(work, pdf, out, "1", [box], marks, failures, "type1")
    failures.end("the Type 1 copy held")
    w1, h1, a = mutool_pixels(pdf, work / "ma.ppm")
    w2, h2, b = mutool_pixels(out, work / "mb.ppm")
    assert (w1, h1) == (w2, h2)
    scale = 150 / 72
    g = [box[0] * scale - 2, box[1] * scale - 2, box[2] * scale + 2, box[3] * scale + 2]
    bad = sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3] and
              not (g[0] <= (i // 3) % w1 + 0.5 <= g[2] and g[1] <= (i // 3) // w1 + 0.5 <= g[3]))
    assert bad == 0, f"mutool: {bad} pixels changed outside the mark"
    assert "Another line" in t.run(["pdftotext", out, "-"]).stdout.decode()
    return [(pdf, marks)]


def neutral_type3(work):
    """A Type 3 font whose procedures carry glyph names, one of them (unused) repeating the
    word: marking Smith renames the procedures still drawn g1, g2, … in the order first met,
    drops the others, and gives the font a Unicode map of its own, so the kept words still
    read back, nothing of the word stays, and the page draws as before outside the mark."""
    names = {32: "space", 65: "A", 74: "J", 83: "S", 101: "e", 104: "h", 105: "i", 108: "l", 109: "m", 110: "n",
             111: "o", 114: "r", 116: "t", 200: "Smithsonian"}
    objects, procs, widths = [], [], []
    for i, (code, name) in enumerate(sorted(names.items())):
        # Each glyph a bar of its own width, so that a wrong procedure shows in the render.
        w = 300 if name == "space" else 400 + 20 * (i % 7)
        body = b"%d 0 0 0 %d 700 d1 40 0 %d 700 re f" % (w, w - 40, w - 80) if name != "space" else b"300 0 d0"
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(body), body))
        procs.append(b"/%s %d 0 R" % (name.encode(), 6 + i))
        widths.append((code, w))
    by_code = dict(widths)
    diffs, last = [], None
    for code, name in sorted(names.items()):
        if code != last:
            diffs.append(b"%d" % code)
        diffs.append(b"/" + name.encode())
        last = code + 1
    font = b"<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 600 700] " \
           b"/FirstChar 32 /LastChar 200 /Widths [" + b" ".join(b"%d" % by_code.get(c, 0) for c in range(32, 201)) + \
           b"] /CharProcs << " + b" ".join(procs) + b" >> /Encoding << /Type /Encoding /Differences [" + \
           b" ".join(diffs) + b"] >> /Resources << >> >>"
    text = b"BT /F1 24 Tf 100 700 Td (John Smith) Tj 0 -40 Td (Another line) Tj ET"
    pdf = pdf_file(work / "type3.pdf", text, objects=objects, font=font)
    assert unpacked_count(pdf, "smith") > 1
    marks = mark_word(work, pdf, "Smith")
    out = work / "type3.out.pdf"
    code, answer = apply(pdf, marks, out)
    assert code == 0, answer
    fonts = answer["fonts"]
    assert len(fonts) == 1 and fonts[0]["kind"] == "type3", fonts
    assert (fonts[0]["glyphsBefore"], fonts[0]["glyphsAfter"]) == (14, 11), fonts
    qpdf_check(out)
    assert unpacked_count(out, "smith") == 0
    qdf = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
    procs = re.search(rb"/CharProcs <<(.*?)>>", qdf, re.S).group(1)
    kept = sorted(re.findall(rb"/([^\s/]+) \d+ 0 R", procs))
    # J o h n space, then A t e r l i of the second line; S and m only in the word.
    assert kept == sorted(b"g%d" % i for i in range(1, 12)), kept
    diffs = re.search(rb"/Differences \[(.*?)\]", qdf, re.S).group(1).split()
    assert diffs == b"32 /g5 65 /g6 74 /g1 101 /g8 104 /g3 /g11 108 /g10 110 /g4 /g2 114 /g9 116 /g7".split(), diffs
    assert "QuenlowUnicodeMap" in qdf.decode("latin-1")
    ws, _ = k.words(pdf, "1")
    box = next(b for w, b in ws if w == "Smith")
    failures = t.Failures()
    k.check_copy(work, pdf, out, "1", [box], marks, failures, "type3")
    failures.end("the Type 3 copy held")
    assert t.run(["pdftotext", out, "-"]).stdout.decode().split() == ["John", "Another", "line"]
    return [(pdf, marks)]


def kinds(work):
    """Each kind with its two marks: a copy that passes qpdf and keeps nothing of a word that
    occurs once, or a leak refusal (a marked word retained elsewhere in the file)."""
    runs = []
    failures = t.Failures()
    for pdf, page, word in k.kinds(work):
        marks_display, marks = k.marks_file(work, pdf, page)
        out = work / "kind.pdf"
        if out.exists():
            out.unlink()
        r = t.run([t.tool("tarvik-dev"), "apply-redactions", pdf, marks, "-o", out, "--leak-checks", "--fonts",
                   k.FONTS], timeout=600)
        code, answer = r.returncode, json.loads(r.stdout.decode())
        if code != 0:
            assert answer["message"].endswith(REFUSAL), (pdf, answer)
            continue
        qpdf_check(out)
        # Words, pixels and the proof as the rewriter's kinds check them, and the fonts
        # read back by an outside reader with no more glyphs than before.
        k.check_copy(work, pdf, out, page, marks_display, marks, failures, Path(pdf).name)
        for font in answer["fonts"]:
            assert font["glyphsAfter"] <= font["glyphsBefore"], (pdf, font)
        check_truetype_programs(work, out)
        check_type1_programs(work)
        before, after = fonts_listed(pdf), fonts_listed(out)
        assert set(after) <= set(before), (pdf, before, after)
        for name, (emb, uni) in after.items():
            assert (emb, uni) == before[name], (pdf, name, before[name], (emb, uni))
        if word:
            assert unpacked_count(out, word) == 0, (pdf, word)
        runs.append((pdf, marks))
    failures.end("the kinds held")
    return runs


def parity(work, runs):
    try:
        import test_wasm_parity
        env = test_wasm_parity.environment()
    except SystemExit:
        print("page engine not built: twins not compared")
        return 0
    compared = 0
    tests = [["Dear Mr SMITH", "--removed", "Smith"], ["see al", "--removed", "Al"],
             ["see al", "--removed", "Al", "--mode", "name"], ["<536D697468>", "--removed", "Smith"],
             ["--numbers", "83,109,105,116,104,115", "--removed", "Smiths"],
             ["x", "--removed", "Smith", "--mode", "bogus"]]
    for args in tests:
        a = t.run([t.tool("tarvik-dev"), "leak-test", *args], check=False)
        b = subprocess.run(["node", WASM_TOOL, "leak-test", *args], capture_output=True, env=env, timeout=300)
        assert (a.returncode, a.stdout) == (b.returncode, b.stdout), (args, a.stdout, b.stdout, b.stderr[-300:])
        compared += 1
    for pdf, marks in runs:
        n, w = work / "native.pdf", work / "wasm.pdf"
        a = t.run([t.tool("tarvik-dev"), "apply-redactions", pdf, marks, "-o", n, "--leak-checks"], check=False,
                  timeout=600)
        b = subprocess.run(["node", WASM_TOOL, "apply-redactions", pdf, marks, "-o", w, "--leak-checks"],
                           capture_output=True, env=env, timeout=600)
        assert (a.returncode, a.stdout) == (b.returncode, b.stdout), (pdf, a.stdout[:300], b.stdout[:300])
        if a.returncode == 0:
            assert n.read_bytes() == w.read_bytes(), (pdf, "written files differ")
        compared += 1
    return compared


def main():
    t.need("qpdf", "pdftotext", "pdfinfo", "pdftoppm", "ps2pdf", "pdffonts", "mutool")
    work = t.scratch()
    runs = hand_made(work)
    renamed_truetype(work)
    runs += renamed_type1(work)
    runs += neutral_type3(work)
    runs += kinds(work)
    compared = parity(work, runs)
    print(f"{len(runs)} redactions checked, {compared} twin runs compared")


if __name__ == "__main__":
    main()
