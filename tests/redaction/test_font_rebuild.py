"""TrueType programs rebuilt by `tarvik-dev font-rebuild truetype` are valid fonts to an
outside reader: for every TrueType file of fonts-liberation2 and fonts-dejavu-core, a
fixed-seed random third of its Unicode map's code points is kept; python3-fonttools loads
the result, saves it again and draws every glyph; the glyph count never grows; every kept
character draws the original's outline (components decomposed) with the original's advance,
and only kept characters stay in the map.

The Type 1 programs of fonts-urw-base35 likewise, with a third of the codes of their own
encoding: `t1disasm` decodes the result, python3-fonttools' t1Lib reads it and draws every
glyph, the encoding holds only the kept codes and each draws the original's outline."""
import io
import json
import random
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

WASM_TOOL = Path(__file__).resolve().parents[1] / "wasm" / "wasm_tool.mjs"
sys.path.insert(0, str(WASM_TOOL.parent))

DIRS = ["/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/dejavu"]

CHECK = r"""
import io, json, sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import DecomposingRecordingPen
original, rebuilt, kept = sys.argv[1], sys.argv[2], set(json.loads(sys.argv[3]))
o, r = TTFont(original), TTFont(rebuilt)
buffer = io.BytesIO()
r.save(buffer)
again = TTFont(io.BytesIO(buffer.getvalue()))
gs = again.getGlyphSet()
for name in again.getGlyphOrder():
    gs[name].draw(DecomposingRecordingPen(gs))
assert len(again.getGlyphOrder()) <= len(o.getGlyphOrder()), "more glyphs"
ocmap, ncmap = o.getBestCmap(), again.getBestCmap()
assert set(ncmap) <= kept, sorted(set(ncmap) - kept)[:10]
og = o.getGlyphSet()
for cp in kept:
    if cp not in ocmap or ocmap[cp] == ".notdef":
        continue
    assert cp in ncmap, ("lost", cp)
    a, b = DecomposingRecordingPen(og), DecomposingRecordingPen(gs)
    og[ocmap[cp]].draw(a)
    gs[ncmap[cp]].draw(b)
    assert a.value == b.value, ("outline", cp)
    assert og[ocmap[cp]].width == gs[ncmap[cp]].width, ("advance", cp)
print(len(again.getGlyphOrder()))
"""


T1_DIR = Path("/usr/share/fonts/type1/urw-base35")

T1_CODES = r"""
import json, sys
from fontTools import t1Lib
f = t1Lib.T1Font(sys.argv[1])
f.parse()
print(json.dumps([c for c, n in enumerate(f["Encoding"]) if n != ".notdef" and n in f["CharStrings"]]))
"""

T1_CHECK = r"""
import json, sys
from fontTools import t1Lib
from fontTools.pens.recordingPen import RecordingPen
original, rebuilt, kept = sys.argv[1], sys.argv[2], set(json.loads(sys.argv[3]))
o, r = t1Lib.T1Font(original), t1Lib.T1Font(rebuilt)
o.parse()
r.parse()
og, rg = o.getGlyphSet(), r.getGlyphSet()
for name in r["CharStrings"].keys():
    rg[name].draw(RecordingPen())
assert len(r["CharStrings"]) <= len(o["CharStrings"]), "more glyphs"
encoded = {c for c, n in enumerate(r["Encoding"]) if n != ".notdef"}
assert encoded == kept, sorted(encoded ^ kept)[:10]
for c in kept:
    name = o["Encoding"][c]
    assert r["Encoding"][c] == name, (c, r["Encoding"][c], name)
    a, b = RecordingPen(), RecordingPen()
    og[name].draw(a)
    rg[name].draw(b)
    assert a.value == b.value, ("outline", name)
print(len(r["CharStrings"]))
"""


def type1(work, rng):
    fonts = sorted(T1_DIR.glob("*.t1")) if T1_DIR.is_dir() else []
    if not fonts:
        print("fonts-urw-base35 is not installed: Type 1 rebuilds not checked")
        return
    t.need("t1disasm")
    checked = 0
    for font in fonts:
        codes = json.loads(subprocess.run(["/usr/bin/python3", "-c", T1_CODES, font], capture_output=True,
                                          check=True).stdout)
        kept = sorted(rng.sample(codes, max(1, len(codes) // 3)))
        out = work / "rebuilt.t1"
        r = t.run([t.tool("tarvik-dev"), "font-rebuild", "type1", font, "--codes", ",".join(map(str, kept)),
                   "-o", out], timeout=300)
        assert r.returncode == 0, (font, r.stdout, r.stderr[-500:])
        answer = json.loads(r.stdout)
        assert answer["ok"] and answer["glyphs"] >= 1, (font, answer)
        d = subprocess.run(["t1disasm", out], capture_output=True, timeout=60)
        assert d.returncode == 0 and b"/CharStrings" in d.stdout, (font, d.stderr[-500:])
        c = subprocess.run(["/usr/bin/python3", "-c", T1_CHECK, font, out, json.dumps(kept)], capture_output=True,
                           timeout=600)
        assert c.returncode == 0, (font, c.stderr.decode()[-1500:])
        assert int(c.stdout) == answer["glyphs"], (font, c.stdout, answer)
        checked += 1
        if checked <= 2:
            twins(work, font, kept, out, "type1")
    print(f"{checked} Type 1 programs rebuilt and read back")


def main():
    t.need("/usr/bin/python3")
    probe = subprocess.run(["/usr/bin/python3", "-c", "import fontTools"], capture_output=True)
    if probe.returncode != 0:
        t.skip("python3-fonttools is not installed")
    work = t.scratch()
    rng = random.Random(56)
    type1(work, random.Random(56))
    fonts = [p for d in DIRS for p in sorted(Path(d).glob("*.ttf"))] if all(Path(d).is_dir() for d in DIRS) else []
    if not fonts:
        print("fonts-liberation2 or fonts-dejavu-core is not installed: TrueType rebuilds not checked")
        return
    checked = 0
    for font in fonts:
        codes = subprocess.run(["/usr/bin/python3", "-c",
                                "import sys, json\nfrom fontTools.ttLib import TTFont\n"
                                "print(json.dumps(sorted(TTFont(sys.argv[1]).getBestCmap())))", font],
                               capture_output=True, check=True).stdout
        codes = json.loads(codes)
        kept = sorted(rng.sample(codes, max(1, len(codes) // 3)))
        out = work / "rebuilt.ttf"
        r = t.run([t.tool("tarvik-dev"), "font-rebuild", "truetype", font, "--codes", ",".join(map(str, kept)),
                   "-o", out], timeout=300)
        assert r.returncode == 0, (font, r.stdout, r.stderr[-500:])
        answer = json.loads(r.stdout)
        assert answer["ok"] and answer["glyphs"] >= 1, (font, answer)
        c = subprocess.run(["/usr/bin/python3", "-c", CHECK, font, out, json.dumps(kept)], capture_output=True,
                           timeout=600)
        assert c.returncode == 0, (font, c.stderr.decode()[-1500:])
        assert int(c.stdout) == answer["glyphs"], (font, c.stdout, answer)
        checked += 1
        if checked <= 3:
            twins(work, font, kept, out)
    print(f"{checked} TrueType programs rebuilt and read back")


def twins(work, font, kept, native, kind="truetype"):
    """The page engine's font-rebuild writes the same program (skipped when it is not built)."""
    try:
        import test_wasm_parity
        env = test_wasm_parity.environment()
    except SystemExit:
        return
    out = work / "wasm.font"
    a = t.run([t.tool("tarvik-dev"), "font-rebuild", kind, font, "--codes", ",".join(map(str, kept)),
               "-o", native], timeout=300)
    b = subprocess.run(["node", WASM_TOOL, "font-rebuild", kind, font, "--codes", ",".join(map(str, kept)),
                        "-o", out], capture_output=True, env=env, timeout=300)
    assert (a.returncode, a.stdout) == (b.returncode, b.stdout), (font, a.stdout, b.stdout, b.stderr[-300:])
    assert native.read_bytes() == out.read_bytes(), (font, "the twins wrote different programs")


if __name__ == "__main__":
    main()
