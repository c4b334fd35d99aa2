"""CFF programs rebuilt by `tarvik-dev font-rebuild otf|cff` are valid fonts to an outside
reader: for every OpenType file of fonts-urw-base35 a fixed-seed random third of its Unicode
map's code points is kept (otf), and of its CFF table as a bare program a third of the codes
its Encoding gives (cff); for a few, a third of the glyph numbers as CIDs (the result is
CID-keyed) and that result rebuilt again as a CID-keyed input. python3-fonttools loads and
saves every OpenType result, decompiles every CFF and draws every charstring; glyph counts
never grow, no subroutines remain, and every kept glyph draws the original's outline with its
advance.

Then two redactions with a CFF program named ABCDEF+Smith-Regular, as a simple font (Type1C)
and as a CID font (CIDFontType0C, CID-keyed): marking Smith renames the font R1 in BaseFont,
FontName and the program's Name INDEX, the program keeps fewer glyphs (none of S or m), the
copy keeps every other word and pixel (the page engine's twin writes the same bytes), and a
retained glyph calling a self-calling subroutine ends the redaction; the embedded programs of
the rewriter's kinds (Type 1C from ps2pdf, CID Type 0C from the corpus) are rebuilt and read
back the same way."""
import json
import random
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

WASM_TOOL = Path(__file__).resolve().parents[1] / "wasm" / "wasm_tool.mjs"
sys.path.insert(0, str(WASM_TOOL.parent))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import rewrite_kinds as k  # noqa: E402
import test_leak_checks as lc  # noqa: E402

DIR = Path("/usr/share/fonts/opentype/urw-base35")

# One process for every check: JOBS is a JSON list of [kind, original, rebuilt, kept].
CHECK = r"""
import io, json, sys
from fontTools.ttLib import TTFont
from fontTools.cffLib import CFFFontSet
from fontTools.pens.recordingPen import RecordingPen

def cff_of(path):
    c = CFFFontSet()
    c.decompile(io.BytesIO(open(path, "rb").read()), None)
    return c

def draw(glyphs, name):
    pen = RecordingPen()
    glyphs[name].draw(pen)
    return pen.value, glyphs[name].width

def check_cff(c):
    top = c.topDictIndex[0]
    assert len(c.GlobalSubrs) == 0, "global subroutines remain"
    privates = [fd.Private for fd in top.FDArray] if hasattr(top, "FDArray") else [top.Private]
    for p in privates:
        assert not hasattr(p, "Subrs") or len(p.Subrs) == 0, "local subroutines remain"
    for name in top.charset:
        top.CharStrings[name].draw(RecordingPen())
    return top

for kind, original, rebuilt, kept in json.loads(sys.argv[1]):
    if kind == "otf":
        o, r = TTFont(original), TTFont(rebuilt)
        buffer = io.BytesIO()
        r.save(buffer)
        again = TTFont(io.BytesIO(buffer.getvalue()))
        check_cff(again["CFF "].cff)
        assert len(again.getGlyphOrder()) <= len(o.getGlyphOrder()), "more glyphs"
        og, ng = o.getGlyphSet(), again.getGlyphSet()
        ocmap, ncmap = o.getBestCmap(), again.getBestCmap()
        assert set(ncmap) <= set(kept), (original, sorted(set(ncmap) - set(kept))[:10])
        assert again["maxp"].numGlyphs == len(again.getGlyphOrder())
        for cp in kept:
            if cp in ocmap:
                assert cp in ncmap, (original, "lost", cp)
                assert draw(og, ocmap[cp]) == draw(ng, ncmap[cp]), (original, "outline", cp)
                assert o["hmtx"][ocmap[cp]] == again["hmtx"][ncmap[cp]], (original, "metrics", cp)
    elif kind == "cff":
        o, r = cff_of(original).topDictIndex[0], check_cff(cff_of(rebuilt))
        assert len(r.charset) <= len(o.charset), "more glyphs"
        for name in r.charset:
            assert draw(o.CharStrings, name) == draw(r.CharStrings, name), (original, "outline", name)
        encoded = {code for code, name in enumerate(r.Encoding) if name != ".notdef"}
        assert encoded <= set(kept), (original, sorted(encoded - set(kept)))
    else:  # cid: CIDs are the original glyph numbers, or the CIDs of a CID-keyed original
        oc, r = cff_of(original), check_cff(cff_of(rebuilt))
        o = oc.topDictIndex[0]
        assert r.ROS[0] == "Adobe", r.ROS
        order = o.charset
        cid_keyed = hasattr(o, "ROS")
        for name in r.charset[1:]:
            cid = int(name[3:])
            assert cid in kept, (original, cid)
            source = name if cid_keyed else order[cid]
            assert draw(o.CharStrings, source) == draw(r.CharStrings, name), (original, "outline", cid)
        assert len(r.charset) <= len(o.charset)
print("checked")
"""

ENCODED = r"""
import io, json, sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
open(sys.argv[2], "wb").write(f.getTableData("CFF "))
top = f["CFF "].cff.topDictIndex[0]
encoding = top.Encoding
if isinstance(encoding, str):
    from fontTools.encodings.StandardEncoding import StandardEncoding as encoding
codes = [c for c, name in enumerate(encoding) if name != ".notdef" and name in top.CharStrings]
print(json.dumps({"cmap": sorted(f.getBestCmap()), "codes": codes, "glyphs": len(f.getGlyphOrder())}))
"""


def rebuild(kind, font, kept, out, cids=False):
    args = [t.tool("tarvik-dev"), "font-rebuild", kind, font, "--codes", ",".join(map(str, kept)), "-o", out]
    if cids:
        args.append("--cids")
    r = t.run(args, timeout=300)
    assert r.returncode == 0, (font, r.stdout, r.stderr[-500:])
    answer = json.loads(r.stdout)
    assert answer["ok"] and answer["glyphs"] >= 1, (font, kind, answer)
    return answer


def main():
    t.need("/usr/bin/python3")
    fonts = sorted(DIR.glob("*.otf")) if DIR.is_dir() else []
    if not fonts:
        t.skip("fonts-urw-base35 is not installed")
    if subprocess.run(["/usr/bin/python3", "-c", "import fontTools"], capture_output=True).returncode != 0:
        t.skip("python3-fonttools is not installed")
    work = t.scratch()
    rng = random.Random(56)
    jobs = []
    for i, font in enumerate(fonts):
        bare = work / f"{font.stem}.cff"
        info = json.loads(subprocess.run(["/usr/bin/python3", "-c", ENCODED, font, bare], capture_output=True,
                                         check=True).stdout)
        kept = sorted(rng.sample(info["cmap"], max(1, len(info["cmap"]) // 3)))
        out = work / f"{font.stem}.rebuilt.otf"
        rebuild("otf", font, kept, out)
        jobs.append(["otf", str(font), str(out), kept])
        codes = sorted(rng.sample(info["codes"], len(info["codes"]) // 3))
        out = work / f"{font.stem}.rebuilt.cff"
        rebuild("cff", bare, codes, out)
        jobs.append(["cff", str(bare), str(out), codes])
        if i < 3:
            twins(work, "otf", font, kept)
            twins(work, "cff", bare, codes)
        if i % 8 == 0:
            cids = sorted(rng.sample(range(1, info["glyphs"]), info["glyphs"] // 3))
            first = work / f"{font.stem}.cid.cff"
            rebuild("cff", bare, cids, first, cids=True)
            jobs.append(["cid", str(bare), str(first), cids])
            again = sorted(rng.sample(cids, max(1, len(cids) // 2)))
            second = work / f"{font.stem}.cid2.cff"
            rebuild("cff", first, again, second, cids=True)
            jobs.append(["cid", str(first), str(second), again])
    jobs += kinds_programs(work, rng)
    c = subprocess.run(["/usr/bin/python3", "-c", CHECK, json.dumps(jobs)], capture_output=True, timeout=900)
    assert c.returncode == 0, c.stderr.decode()[-2000:]
    print(f"{len(jobs)} CFF programs rebuilt from {len(fonts)} fonts and the kinds, and read back")
    runs = [renamed(work, DIR / "NimbusRoman-Regular.otf", cid=False),
            renamed(work, DIR / "NimbusRoman-Regular.otf", cid=True), hostile(work)]
    # The page engine answers the same and writes the same bytes (when it is built).
    print(f"{lc.parity(work, runs)} twin runs compared")


def tiny_cff(glyphs, subrs):
    """A name-keyed CFF: .notdef, then glyphs named A, B, ... (charstrings as bytes), with
    local subroutines."""
    def index(items):
        if not items:
            return b"\0\0"
        out = len(items).to_bytes(2, "big") + b"\4"
        at = 1
        offsets = [at]
        for i in items:
            at += len(i)
            offsets.append(at)
        return out + b"".join(o.to_bytes(4, "big") for o in offsets) + b"".join(items)

    def offset(v):
        return b"\x1d" + v.to_bytes(4, "big")
    charstrings = [b"\x0e"] + glyphs
    charset = b"\0" + b"".join((34 + i).to_bytes(2, "big") for i in range(len(glyphs)))
    private = b"\x8b\x14" + offset(8) + b"\x13"

    def top(charset_at, charstrings_at, private_at):
        return offset(charset_at) + b"\x0f" + offset(charstrings_at) + b"\x11" + offset(len(private)) + \
            offset(private_at) + b"\x12"
    head = b"\1\0\4\4" + index([b"Hostile"])
    at = len(head) + len(index([top(0, 0, 0)])) + len(index([])) * 2
    charstrings_at = at + len(charset)
    private_at = charstrings_at + len(index(charstrings))
    return head + index([top(at, charstrings_at, private_at)]) + index([]) + index([]) + charset + \
        index(charstrings) + private + index(subrs)


def hostile(work):
    """A Type1C font whose retained glyph calls a subroutine that calls itself: the redaction
    ends at once with the sentence, and nothing is written."""
    square = bytes([139 + 10, 139 + 10, 21, 139 + 50, 6, 139 + 50, 7, 139 - 50, 6])
    call0 = bytes([139 - 107, 10])
    program = tiny_cff([square + b"\x0e", call0 + b"\x0e"], [call0 + b"\x0b"])
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Hostile /FirstChar 65 /LastChar 66 /Widths [600 600] " \
           b"/FontDescriptor 6 0 R >>"
    descriptor = b"<< /Type /FontDescriptor /FontName /Hostile /Flags 34 /FontBBox [0 0 600 700] /ItalicAngle 0 " \
                 b"/Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile3 7 0 R >>"
    stream = b"<< /Length %d /Subtype /Type1C >>\nstream\n" % len(program) + program + b"\nendstream"
    pdf = lc.pdf_file(work / "hostile.pdf", b"BT /F1 12 Tf 100 700 Td (AB) Tj ET 100 650 m 300 650 l S",
                      objects=[descriptor, stream], font=font)
    marks = work / "hostile.marks.json"
    marks.write_text(json.dumps([{"page": 1, "rect": [90, 600, 310, 660]}]))  # the line only
    out = work / "hostile.out.pdf"
    code, answer = lc.apply(pdf, marks, out)
    assert code != 0 and answer["message"] == ("An embedded CFF font has a recursive or excessively nested retained "
                                               "subroutine. No redacted copy was created."), answer
    assert not out.exists()
    return pdf, marks


def kinds_programs(work, rng):
    """The CFF programs embedded in the rewriter's kinds (mutool extract), each kept to a third."""
    jobs = []
    folder = work / "kinds"
    folder.mkdir()
    sources = [k.ps2pdf_file(work)]
    manual = t.CORPUS / "debian" / "live-manual.portrait.it.a4.pdf"
    if manual.exists():
        sources.append(manual)
    for pdf in sources:
        for f in folder.iterdir():
            f.unlink()
        subprocess.run(["mutool", "extract", Path(pdf).resolve()], cwd=folder, capture_output=True, timeout=300)
        for program in sorted(folder.glob("*.cff")) + sorted(folder.glob("*.cid")):
            kept = work / f"{Path(pdf).stem}-{program.name}"
            kept.write_bytes(program.read_bytes())
            info = json.loads(subprocess.run(["/usr/bin/python3", "-c", PROGRAM_INFO, kept], capture_output=True,
                                             check=True).stdout)
            out = work / f"{kept.name}.rebuilt"
            if info["cids"] is not None:
                cids = sorted(rng.sample(info["cids"], len(info["cids"]) // 3))
                rebuild("cff", kept, cids, out, cids=True)
                jobs.append(["cid", str(kept), str(out), cids])
            else:
                codes = sorted(rng.sample(info["codes"], len(info["codes"]) // 3))
                rebuild("cff", kept, codes, out)
                jobs.append(["cff", str(kept), str(out), codes])
    assert jobs, "no CFF program in the kinds"
    return jobs


PROGRAM_INFO = r"""
import io, json, sys
from fontTools.cffLib import CFFFontSet
c = CFFFontSet()
c.decompile(io.BytesIO(open(sys.argv[1], "rb").read()), None)
top = c.topDictIndex[0]
if hasattr(top, "ROS"):
    print(json.dumps({"cids": [int(n[3:]) for n in top.charset[1:]], "codes": []}))
else:
    encoding = top.Encoding
    if isinstance(encoding, str):
        from fontTools.encodings.StandardEncoding import StandardEncoding as encoding
    codes = [c for c, name in enumerate(encoding) if name != ".notdef" and name in top.CharStrings]
    print(json.dumps({"cids": None, "codes": codes}))
"""

# The program's glyphs for the text: widths by code (simple) or glyph numbers with widths and
# Unicode values (CID, CID = glyph number).
METRICS = r"""
import json, sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
cmap, hmtx, order = f.getBestCmap(), f["hmtx"], f.getGlyphOrder()
glyphs = {ch: order.index(cmap[ord(ch)]) for ch in sys.argv[2] if ord(ch) in cmap}
print(json.dumps({"widths": [hmtx[cmap[c]][0] if c in cmap else 0 for c in range(32, 127)],
                  "glyphs": glyphs, "advances": {ch: hmtx[cmap[ord(ch)]][0] for ch in glyphs}}))
"""

NAME_AND_GLYPHS = r"""
import glob, io, json, sys
from fontTools.cffLib import CFFFontSet
out = []
for path in sorted(glob.glob(sys.argv[1] + "/*.cff") + glob.glob(sys.argv[1] + "/*.cid")):
    c = CFFFontSet()
    c.decompile(io.BytesIO(open(path, "rb").read()), None)
    out.append([c.fontNames[0], list(c.topDictIndex[0].charset)])
print(json.dumps(out))
"""


def renamed(work, otf, cid):
    """A CFF program named ABCDEF+Smith-Regular, simple or CID-keyed: marking Smith renames it."""
    label = "cid" if cid else "simple"
    bare = work / f"{label}.cff"
    lines = ["John Smith", "Another line"]
    m = json.loads(subprocess.run(["/usr/bin/python3", "-c", METRICS, otf, "".join(lines)], capture_output=True,
                                  check=True).stdout)
    if cid:
        # CID-keyed, every glyph kept: CID = the OpenType glyph number.
        program_path = work / "cid-keyed.cff"
        glyph_count = json.loads(subprocess.run(["/usr/bin/python3", "-c", ENCODED, otf, bare], capture_output=True,
                                                check=True).stdout)["glyphs"]
        rebuild("cff", bare, list(range(1, glyph_count)), program_path, cids=True)
        program = program_path.read_bytes()
        text = b"BT /F1 12 Tf 100 700 Td <" + "".join("%04X" % m["glyphs"][ch] for ch in lines[0]).encode() + \
               b"> Tj 0 -20 Td <" + "".join("%04X" % m["glyphs"][ch] for ch in lines[1]).encode() + b"> Tj ET"
        widths = " ".join("%d [%d]" % (m["glyphs"][ch], m["advances"][ch]) for ch in sorted(set("".join(lines))))
        pairs = "".join("<%04X> <%04X>\n" % (m["glyphs"][ch], ord(ch)) for ch in sorted(set("".join(lines))))
        cmap = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def /CMapType 2 def\n"
                "1 begincodespacerange <0000> <FFFF> endcodespacerange\n%d beginbfchar\n%sendbfchar\n"
                "endcmap CMapName currentdict /CMap defineresource pop end end" %
                (len(set("".join(lines))), pairs)).encode()
        font = b"<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Smith-Regular /Encoding /Identity-H " \
               b"/DescendantFonts [9 0 R] /ToUnicode 8 0 R >>"
        descendant = b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /ABCDEF+Smith-Regular /CIDSystemInfo " \
                     b"<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 0 /W [" + widths.encode() + \
                     b"] /FontDescriptor 6 0 R >>"
        subtype = b"/CIDFontType0C"
        extra = [b"<< /Length %d >>\nstream\n" % len(cmap) + cmap + b"\nendstream", descendant]
    else:
        subprocess.run(["/usr/bin/python3", "-c", ENCODED, otf, bare], capture_output=True, check=True)
        program = bare.read_bytes()
        text = b"BT /F1 12 Tf 100 700 Td (John Smith) Tj 0 -20 Td (Another line) Tj ET"
        font = b"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Smith-Regular /FirstChar 32 /LastChar 126 " \
               b"/Widths [" + " ".join(map(str, m["widths"])).encode() + b"] /FontDescriptor 6 0 R >>"
        subtype = b"/Type1C"
        extra = []
    descriptor = b"<< /Type /FontDescriptor /FontName /ABCDEF+Smith-Regular /Flags 34 /FontBBox [-168 -281 1000 924] " \
                 b"/ItalicAngle 0 /Ascent 683 /Descent -217 /CapHeight 662 /StemV 84 /FontFile3 7 0 R >>"
    stream = b"<< /Length %d /Subtype %s >>\nstream\n" % (len(program), subtype) + program + b"\nendstream"
    pdf = lc.pdf_file(work / f"renamed-{label}.pdf", text, objects=[descriptor, stream, *extra], font=font)
    ws, _ = k.words(pdf, "1")
    box = next(b for w, b in ws if w == "Smith")
    shrunk = [box[0] + 0.3, box[1] + 0.5, box[2] - 0.3, box[3] - 0.5]
    out = work / f"renamed-{label}.out.pdf"
    marks = lc.mark_word(work, pdf, "Smith")
    code, answer = lc.apply(pdf, marks, out)
    assert code == 0, (label, answer)
    fonts = answer["fonts"]
    assert len(fonts) == 1 and fonts[0]["baseFont"] == "R1" and fonts[0]["kind"] == "cff", (label, fonts)
    assert fonts[0]["glyphsAfter"] < fonts[0]["glyphsBefore"], (label, fonts)
    assert lc.unpacked_count(out, "smith") == 0, label
    failures = t.Failures()
    k.check_copy(work, pdf, out, "1", [shrunk], marks, failures, label)
    failures.end(f"the {label} CFF copy held")
    folder = work / f"renamed-{label}"
    folder.mkdir()
    subprocess.run(["mutool", "extract", out.resolve()], cwd=folder, capture_output=True, timeout=300)
    found = json.loads(subprocess.run(["/usr/bin/python3", "-c", NAME_AND_GLYPHS, folder], capture_output=True,
                                      check=True).stdout)
    assert len(found) == 1 and found[0][0] == "R1", (label, found)
    names = found[0][1]
    if cid:
        kept = {int(n[3:]) for n in names[1:]}
        assert kept == {m["glyphs"][ch] for ch in "John Another line"}, (label, sorted(kept))
    else:
        assert set(names) == {".notdef", "space"} | set("JohnAnotherli"), (label, names)
    r = subprocess.run(["/usr/bin/python3", "-c", lc.CFF_CHECK, folder], capture_output=True, timeout=300)
    assert r.returncode == 0, (label, r.stderr.decode()[-1000:])
    listed = t.run(["pdffonts", out]).stdout.decode()
    assert "R1" in listed, listed
    return pdf, marks


def twins(work, kind, font, kept):
    """The page engine's font-rebuild writes the same program (skipped when it is not built)."""
    try:
        import test_wasm_parity
        env = test_wasm_parity.environment()
    except SystemExit:
        return
    native, out = work / "native.bin", work / "wasm.bin"
    codes = ",".join(map(str, kept))
    a = t.run([t.tool("tarvik-dev"), "font-rebuild", kind, font, "--codes", codes, "-o", native], timeout=300)
    b = subprocess.run(["node", WASM_TOOL, "font-rebuild", kind, font, "--codes", codes, "-o", out],
                       capture_output=True, env=env, timeout=300)
    assert (a.returncode, a.stdout) == (b.returncode, b.stdout), (font, a.stdout, b.stdout, b.stderr[-300:])
    assert native.read_bytes() == out.read_bytes(), (font, "the twins wrote different programs")


if __name__ == "__main__":
    main()
