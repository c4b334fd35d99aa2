"""CFF programs rebuilt by `tarvik-dev font-rebuild otf|cff` are valid fonts to an outside
reader: for every OpenType file of fonts-urw-base35 a fixed-seed random third of its Unicode
map's code points is kept (otf), and of its CFF table as a bare program a third of the codes
its Encoding gives (cff); for a few, a third of the glyph numbers as CIDs (the result is
CID-keyed) and that result rebuilt again as a CID-keyed input. python3-fonttools loads and
saves every OpenType result, decompiles every CFF and draws every charstring; glyph counts
never grow, no subroutines remain, and every kept glyph draws the original's outline with its
advance."""
import json
import random
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

WASM_TOOL = Path(__file__).resolve().parents[1] / "wasm" / "wasm_tool.mjs"
sys.path.insert(0, str(WASM_TOOL.parent))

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
    c = subprocess.run(["/usr/bin/python3", "-c", CHECK, json.dumps(jobs)], capture_output=True, timeout=900)
    assert c.returncode == 0, c.stderr.decode()[-2000:]
    print(f"{len(jobs)} CFF programs rebuilt from {len(fonts)} fonts and read back")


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
