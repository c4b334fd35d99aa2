"""Text the file gives no Unicode for: debian/chinese.pdf (CID-keyed CFF fonts without a
ToUnicode map) reports unmappedCharacters on every page, and its characters keep the
positions of their glyphs: each character's origin is the origin of a character of
`mutool draw -F stext` within 0.01 pt."""
import re

import text_oracles as o
from text_oracles import t

FILE = "debian/chinese.pdf"
CHAR = re.compile(rb'<char quad="[^"]*" x="([^"]*)" y="([^"]*)"')


def mutool_origins(path):
    r = t.run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", path], timeout=600)
    return [[(float(x), float(y)) for x, y in CHAR.findall(chunk)] for chunk in r.stdout.split(b"<page ")[1:]]


def main():
    t.need("mutool")
    if not t.CORPUS.is_dir():
        t.skip(f"the shared corpus is absent ({t.CORPUS})")
    path = str(t.CORPUS / FILE)
    failures = t.Failures()
    report, status = o.job("extractText", path, {"includeWords": False})
    failures.check(status == 0, f"{FILE}: {report}")
    if status == 0:
        flags = [p["flags"]["unmappedCharacters"] for p in report["pages"]]
        failures.check(flags and all(flags) and report["flags"]["unmappedCharacters"], f"{FILE}: flags {flags}")
    theirs = mutool_origins(path)
    checked = placed = 0
    for i, page in enumerate(o.stext_pages(path)):
        grid = {(round(x / 0.01), round(y / 0.01)) for x, y in theirs[i]} if i < len(theirs) else set()
        for line in page.get("lines", []):
            for c in line["chars"]:
                if c["c"].isspace():
                    continue  # inserted spaces have no glyph
                checked += 1
                kx, ky = round(c["x"] / 0.01), round(c["y"] / 0.01)
                placed += any((kx + dx, ky + dy) in grid for dx in (-1, 0, 1) for dy in (-1, 0, 1))
    print(f"{FILE}: {placed}/{checked} characters at a glyph of mutool's")
    failures.check(checked > 0 and placed == checked, f"{FILE}: {checked - placed} characters elsewhere")
    failures.finish(2)


if __name__ == "__main__":
    main()
