"""`tarvik-dev embed-text` with the installed fonts: a one-page PDF whose TrueType font is
embedded as the engine embeds fonts for the text it writes, finished (subset, W,
ToUnicode), checked against outside tools.

- `qpdf --check` is clean; `pdffonts` shows a CID TrueType font, Identity-H, embedded,
  with a ToUnicode map; `pdftotext -raw` prints the text exactly, and so does the
  engine's own font loader through the ToUnicode map (glyph by glyph);
- the FontFile2 data opens in Debian's fontTools with right checksums and holds exactly the
  subset's tables, the source's glyph count, a long loca and post format 3; kept glyphs
  (used ones and their components) have the source's outlines, all others are empty;
- W holds the hmtx advances scaled to 1000 units; the ToUnicode stream is the expected
  CMap text byte for byte (characters beyond the BMP as surrogate pairs);
- `pdftoppm -r 150 -gray` renders the subset file and its `--whole` twin identically,
  and mutool draws both; DejaVuSans' 20-glyph subset is under a fifth of the program;
- an OpenType CFF font is embedded unchanged, and a character the font lacks fails.
"""
import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

DEBIAN_PYTHON = "/usr/bin/python3"
ORACLE = Path(__file__).resolve().parent / "embed_oracle.py"
LIB2 = Path("/usr/share/fonts/truetype/liberation2")
NOTO = Path("/usr/share/fonts/truetype/noto")
DEJAVU = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
CFF = Path("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf")

CASES = [
    (LIB2 / "LiberationSans-Regular.ttf", "Grüße aus Köln: Ça coûte 12,50 € (ñ, ø, å)!"),
    (LIB2 / "LiberationSerif-BoldItalic.ttf", "Καλημέρα κόσμε; Привет, мир — 2024?"),
    (LIB2 / "LiberationMono-Regular.ttf", "Žluťoučký kůň [0-9] {x=42} #&*"),
    (DEJAVU, "Ångström ĉœur Ǻǽ ḱṕ ẞ ą ę ő"),
    (NOTO / "NotoSans-Regular.ttf", "Ελληνικά, Русский язык, Čeština & Français 1234567890."),
    (NOTO / "NotoSansMath-Regular.ttf", "𝐀𝐁𝐂 + 𝑥 = 𝒚 ∑ 𝟙"),
]

CMAP_HEAD = ("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
             "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
             "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
             "endcodespacerange\n")
CMAP_TAIL = "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend"


def expected_cmap(glyph_chars):
    entries = []
    for g in sorted(glyph_chars):
        if g == 0:
            continue
        units = glyph_chars[g].encode("utf-16-be").hex().upper()
        entries.append(f"<{g:04X}> <{units}>")
    text = CMAP_HEAD
    for i in range(0, len(entries), 100):
        block = entries[i:i + 100]
        text += f"{len(block)} beginbfchar\n" + "".join(e + "\n" for e in block) + "endbfchar\n"
    return (text + CMAP_TAIL).encode()


def embed(font, text, out, *extra):
    r = t.run([t.tool("tarvik-dev"), "embed-text", font, text, out, *extra])
    if r.returncode != 0:
        raise RuntimeError(f"embed-text failed: {r.stderr.decode().strip()}")
    return json.loads(r.stdout)


def object_text(pdf, num):
    return t.run(["qpdf", f"--show-object={num}", pdf]).stdout.decode("latin-1")


def stream_data(pdf, num):
    return t.run(["qpdf", f"--show-object={num}", "--filtered-stream-data", pdf]).stdout


def qpdf_clean(pdf):
    r = t.run(["qpdf", "--check", pdf])
    return r.returncode == 0 and b"No syntax or stream encoding errors" in r.stdout


def check_case(font, text, work):
    name = font.stem
    problems = []
    add = problems.append
    pdf, whole = work / f"{name}.pdf", work / f"{name}-whole.pdf"
    try:
        info = embed(font, text, pdf)
        whole_info = embed(font, text, whole, "--whole")
    except RuntimeError as e:
        return [f"{name}: {e}"]

    for f in (pdf, whole):
        if not qpdf_clean(f):
            add(f"{name}: qpdf --check of {f.name} is not clean")
    fonts = t.run(["pdffonts", pdf]).stdout.decode().splitlines()[2:]
    if len(fonts) != 1 or not re.search(r"CID TrueType\s+Identity-H\s+yes\s+no\s+yes", fonts[0]):
        add(f"{name}: pdffonts shows {fonts}")
    got = t.run(["pdftotext", "-raw", pdf, "-"]).stdout.decode()
    if got.rstrip("\f\n") != text:
        add(f"{name}: pdftotext gives {got!r}")

    # The engine's own reading: each shown glyph's text through the ToUnicode map.
    r = t.run([t.tool("tarvik-dev"), "fonts", pdf, "1", "--codes"])
    codes = {c["cid"]: c.get("text") for c in json.loads(r.stdout)["fonts"][0]["codes"]} if r.returncode == 0 else {}

    subset_file = work / f"{name}.subset.ttf"
    subset_file.write_bytes(stream_data(pdf, info["fontFile"]))
    r = t.run([DEBIAN_PYTHON, ORACLE, font, subset_file, text])
    if r.returncode != 0:
        return problems + [f"{name}: oracle failed: {r.stderr.decode()[-400:]}"]
    ref = json.loads(r.stdout)
    problems += [f"{name}: subset: {p}" for p in ref["problems"]]
    shown = ref["glyphs"]
    chars = [c for c in text if c not in "\r\n"]
    if sorted(set(shown)) != info["usedGlyphs"]:
        add(f"{name}: used glyphs {info['usedGlyphs']}, fontTools maps the text to {sorted(set(shown))}")
    if "".join(codes.get(g) or "?" for g in shown) != "".join(chars):
        add(f"{name}: the engine reads the text back as {''.join(codes.get(g) or '?' for g in shown)!r}")
    if not info["subset"] or info["fontBytes"] != subset_file.stat().st_size:
        add(f"{name}: subset {info['subset']}, fontBytes {info['fontBytes']} for {subset_file.stat().st_size} bytes")
    length1 = re.search(r"/Length1 (\d+)", object_text(pdf, info["fontFile"]))
    if not length1 or int(length1.group(1)) != info["fontBytes"]:
        add(f"{name}: Length1 {length1 and length1.group(1)}, font file {info['fontBytes']} bytes")

    w = re.search(r"/W \[(.*)\] >>", object_text(pdf, info["cidFont"]))
    widths = [int(n) for n in re.findall(r"-?\d+", w.group(1))] if w else None
    want = []
    for g in info["usedGlyphs"]:
        if g:
            want += [g, ref["widths"][str(g)]]
    if widths != want:
        add(f"{name}: W {widths}, expected {want}")
    glyph_chars = {}
    for g, c in zip(shown, chars):
        glyph_chars.setdefault(g, c)
    cmap = stream_data(pdf, info["toUnicode"])
    if cmap != expected_cmap(glyph_chars):
        add(f"{name}: ToUnicode differs: {cmap[-300:]!r}")
    if stream_data(whole, whole_info["toUnicode"]) != cmap or whole_info["fontBytes"] != font.stat().st_size:
        add(f"{name}: the --whole twin differs beyond its font file")

    pages = []
    for f in (pdf, whole):
        prefix = work / f.stem
        r = t.run(["pdftoppm", "-r", "150", "-gray", f, prefix])
        pgm = Path(f"{prefix}-1.pgm")
        pages.append(pgm.read_bytes() if r.returncode == 0 and pgm.exists() else None)
        r = t.run(["mutool", "draw", "-q", "-o", work / f"{f.stem}.png", f])
        if r.returncode != 0 or b"error" in r.stderr.lower():
            add(f"{name}: mutool draw {f.name}: {r.stderr.decode().strip()}")
    if pages[0] is None or pages[0] != pages[1]:
        add(f"{name}: pdftoppm renders the subset and the whole program differently")
    if font == DEJAVU:
        if len(info["usedGlyphs"]) != 20 or info["fontBytes"] * 5 >= font.stat().st_size:
            add(f"{name}: {len(info['usedGlyphs'])} glyphs take {info['fontBytes']} of {font.stat().st_size} bytes")
        if not ref["composites"]:
            add(f"{name}: the text uses no composite glyph")
    return problems


def check_cff(work):
    """An OpenType font with CFF outlines is embedded as it is."""
    if not CFF.exists():
        return [], False
    pdf = work / "cff.pdf"
    info = embed(CFF, "Hello, CFF", pdf)
    problems = []
    size = CFF.stat().st_size
    if info["subset"] or info["fontBytes"] != size:
        problems.append(f"CFF font: subset {info['subset']}, {info['fontBytes']} bytes of {size}")
    if stream_data(pdf, info["fontFile"]) != CFF.read_bytes():
        problems.append("CFF font: the font file is not the program")
    if not re.search(rf"/Length1 {size}\b", object_text(pdf, info["fontFile"])):
        problems.append("CFF font: Length1 is not the program's length")
    if not qpdf_clean(pdf):
        problems.append("CFF font: qpdf --check is not clean")
    return problems, True


def main():
    t.need("qpdf", "pdffonts", "pdftotext", "pdftoppm", "mutool")
    if not os.path.exists(DEBIAN_PYTHON) or subprocess.run(
            [DEBIAN_PYTHON, "-c", "import fontTools"], capture_output=True).returncode != 0:
        t.skip("Debian's python3-fonttools is not installed")
    missing = [str(f) for f, _ in CASES if not f.exists()]
    if missing:
        t.skip(f"fonts not installed: {missing}")
    work = t.scratch()
    failures = t.Failures()
    with ThreadPoolExecutor(max_workers=min(6, len(os.sched_getaffinity(0)) or 2)) as pool:
        for problems in pool.map(lambda c: check_case(c[0], c[1], work), CASES):
            for p in problems:
                failures.add(p)
    problems, ran = check_cff(work)
    for p in problems:
        failures.add(p)
    if not ran:
        print(f"note: {CFF} is absent; the CFF case did not run")

    r = t.run([t.tool("tarvik-dev"), "embed-text", LIB2 / "LiberationSans-Regular.ttf", "a漢b", work / "x.pdf"])
    failures.check(r.returncode == 1 and b"no glyph for U+6F22" in r.stderr and not (work / "x.pdf").exists(),
                   f"a missing character: exit {r.returncode}, {r.stderr!r}")
    failures.finish(len(CASES) + 2)


if __name__ == "__main__":
    main()
