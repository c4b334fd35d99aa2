"""`tarvik-dev fonts` on a PDF of our own with one font of each kind: a standard font, a
style-named alias, an embedded TrueType font and the same program as a CID font (Liberation
Sans from fonts-liberation2), a Type 3 font, a font only a form XObject uses and one only
an annotation's appearance uses, and a font whose character map the engine does not carry.

- the file passes `qpdf --check`, and the page's fonts agree with `pdffonts`;
- widths and text of the embedded program agree with Debian's fontTools (advances through
  the character map; text of CIDs through the reverse character map);
- standard widths, alias widths, ToUnicode text, the Type 3 widths and the load failure.
"""
import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
from pdffonts_compare import compare_page, parse_pdffonts  # noqa: E402

FONT = Path("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf")
REFERENCE = t.SOURCE / "tests" / "fontdata" / "fonttools_reference.py"


def build_pdf(program, w_entries):
    objects = {}

    def stream(dict_text, data):
        return b"<< " + dict_text.encode() + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"

    content = b"BT /F1 12 Tf 72 700 Td (Hello) Tj /F4 12 Tf <0024> Tj /F5 12 Tf (a) Tj ET /X1 Do"
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>"
    objects[3] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Annots [30 0 R] "
                  b"/Resources << /Font << /F1 10 0 R /F2 11 0 R /F3 12 0 R /F4 13 0 R /F5 14 0 R >> "
                  b"/XObject << /X1 20 0 R >> >> >>")
    objects[4] = stream("", content)
    objects[5] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R "
                  b"/Resources << /Font << /F9 40 0 R >> >> >>")
    objects[6] = stream("", b"BT /F9 12 Tf <0041> Tj ET")
    objects[10] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    objects[11] = b"<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding >>"
    objects[12] = (b"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+LiberationSans /Encoding /WinAnsiEncoding "
                   b"/FontDescriptor 15 0 R >>")
    objects[13] = (b"<< /Type /Font /Subtype /Type0 /BaseFont /GHIJKL+LiberationSans /Encoding /Identity-H "
                   b"/DescendantFonts [17 0 R] >>")
    objects[14] = (b"<< /Type /Font /Subtype /Type3 /Name /T3 /FontMatrix [0.01 0 0 0.01 0 0] "
                   b"/FontBBox [0 -20 100 80] /CharProcs << /a 19 0 R >> /Encoding << /Differences [97 /a] >> "
                   b"/FirstChar 97 /LastChar 97 /Widths [50] /Resources << >> >>")
    objects[15] = (b"<< /Type /FontDescriptor /FontName /ABCDEF+LiberationSans /Flags 32 /Ascent 905 /Descent -212 "
                   b"/CapHeight 716 /ItalicAngle 0 /StemV 80 /FontBBox [-203 -303 1050 910] /FontFile2 16 0 R >>")
    objects[16] = stream("", program)
    objects[17] = (b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GHIJKL+LiberationSans "
                   b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                   b"/FontDescriptor 18 0 R /CIDToGIDMap /Identity /DW 1000 /W [" + w_entries.encode() + b"] >>")
    objects[18] = objects[15].replace(b"ABCDEF", b"GHIJKL")
    objects[19] = stream("", b"50 0 0 -20 100 80 d1 0 0 100 60 re f")
    objects[20] = stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F6 21 0 R >> >>",
                         b"BT /F6 10 Tf (A) Tj ET")
    objects[21] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier /ToUnicode 22 0 R >>"
    objects[22] = stream("", b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                             b"1 begincodespacerange <00> <FF> endcodespacerange\n"
                             b"1 beginbfchar <41> <005A> endbfchar\nendcmap end end")
    objects[30] = (b"<< /Type /Annot /Subtype /FreeText /Rect [100 100 200 150] /Contents (note) /DA (/F7 10 Tf) "
                   b"/AP << /N 31 0 R >> >>")
    objects[31] = stream("/Type /XObject /Subtype /Form /BBox [0 0 100 50] /Resources << /Font << /F7 32 0 R >> >>",
                         b"BT /F7 10 Tf 2 20 Td (note) Tj ET")
    objects[32] = b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"
    objects[40] = b"<< /Type /Font /Subtype /Type0 /BaseFont /Foo /Encoding /UniJIS-UCS2-H /DescendantFonts [41 0 R] >>"
    objects[41] = b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Foo >>"

    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objects):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for num in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[num]) if num in offsets else b"0000000000 00000 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def main():
    t.need("qpdf", "pdffonts")
    if not FONT.is_file():
        t.skip(f"{FONT} is absent (fonts-liberation2)")
    if subprocess.run(["/usr/bin/python3", "-c", "import fontTools"], capture_output=True).returncode != 0:
        t.skip("Debian's python3 with python3-fonttools is needed for the reference values")
    ref = json.loads(t.run(["/usr/bin/python3", REFERENCE, FONT]).stdout)
    cmap = dict(ref["cmap"]["mappings"])
    units = ref["unitsPerEm"]
    advances = ref["advances"]

    def advance(gid):
        return advances[min(gid, len(advances) - 1)] * 1000 / units

    gid_a, gid_euro = cmap[ord("A")], cmap[0x20AC]
    work = t.scratch()
    pdf = work / "fonts.pdf"
    pdf.write_bytes(build_pdf(FONT.read_bytes(), f"{gid_a} [{advance(gid_a):.0f}]"))
    failures = t.Failures()

    r = t.run(["qpdf", "--check", pdf])
    if r.returncode != 0:
        failures.add(f"qpdf --check fails on the fixture: {r.stdout.decode()[-300:]}")

    r = t.run([t.tool("tarvik-dev"), "fonts", pdf, "1", "--codes", "--annots"])
    if r.returncode != 0:
        failures.add(f"fonts fails: {r.stderr.decode()}")
        failures.finish(1)
    page = json.loads(r.stdout)
    theirs = parse_pdffonts(t.run(["pdffonts", "-f", "1", "-l", "1", pdf]).stdout.decode())
    problems = []
    compared = compare_page("page 1", page["fonts"], theirs, problems)
    for p in problems:
        failures.add(p)
    if compared != 7:
        failures.add(f"{compared} of the fixture's 7 fonts compared with pdffonts")

    fonts = {f["resource"]: f for f in page["fonts"]}
    if sorted(fonts) != ["F1", "F2", "F3", "F4", "F5", "F6", "F7"]:
        failures.add(f"fonts listed: {sorted(fonts)}")
        failures.finish(1)

    def code(resource, c):
        return next((x for x in fonts[resource]["codes"] if x["code"] == c), None)

    def expect(what, got, want):
        if isinstance(want, float) and isinstance(got, (int, float)):
            ok = abs(got - want) < 1e-9
        else:
            ok = got == want
        if not ok:
            failures.add(f"{what}: {got!r}, expected {want!r}")

    expect("F1 from", fonts["F1"]["from"], "page")
    expect("F6 from", fonts["F6"]["from"], "form")
    expect("F7 from", fonts["F7"]["from"], "annotation")
    expect("F1 code 65", (code("F1", 65)["text"], code("F1", 65)["width"]), ("A", 667))
    expect("F1 ascent, descent", (fonts["F1"]["ascent"], fonts["F1"]["descent"]), (0.931, -0.225))
    expect("F2 standard name", fonts["F2"]["standardName"], "Helvetica-Bold")
    expect("F2 code 65 width", code("F2", 65)["width"], 722)
    expect("F3 code 65 width", code("F3", 65)["width"], advance(gid_a))
    expect("F3 code 0x80 (Euro)", (code("F3", 0x80)["text"], code("F3", 0x80)["width"]), ("\u20ac", advance(gid_euro)))
    expect("F3 ascent, descent", (fonts["F3"]["ascent"], fonts["F3"]["descent"]), (0.905, -0.212))
    expect("F4 composite", (fonts["F4"]["composite"], fonts["F4"]["descendant"], fonts["F4"]["vertical"]),
           (True, "CIDFontType2", False))
    c = code("F4", gid_a)
    expect("F4 CID of A", c and (c["cid"], c["text"], c["width"]), (gid_a, "A", round(advance(gid_a))))
    expect("F5 Type 3 code 97", (code("F5", 97)["text"], code("F5", 97)["width"]), ("a", 50))
    expect("F5 Type 3 ascent, descent", (fonts["F5"]["ascent"], fonts["F5"]["descent"]), (0.8, -0.2))
    expect("F6 ToUnicode text of code 65", code("F6", 65)["text"], "Z")
    expect("F6 ToUnicode", fonts["F6"]["toUnicode"], "map")

    r = t.run([t.tool("tarvik-dev"), "fonts", pdf, "2"])
    page2 = json.loads(r.stdout) if r.returncode == 0 else {"fonts": []}
    expect("page 2 font F9", [f.get("error") for f in page2["fonts"]],
           ["This PDF uses a character map that is not available."])
    failures.finish(1)


if __name__ == "__main__":
    main()
