"""Glyph origins of the content walk against the words of `pdftotext -cropbox -bbox`,
for files set in fonts whose widths have fractions (pdfTeX's Type 1 fonts and others),
where mutool's rounded widths make it drift: the xMin of at least 99.5% of the words is
the origin x of one of our glyphs within 0.01 pt, on that word's line (the glyph's origin
between the word's yMin and yMax)."""
import bisect
from concurrent.futures import ThreadPoolExecutor

import walk_oracles as w
from walk_oracles import t

FILES = [
    "py-pdf/004-pdflatex-4-pages__pdflatex-4-pages.pdf",
    "py-pdf/026-latex-multicolumn__multicolumn.pdf",
    "py-pdf/009-pdflatex-geotopo__GeoTopo-komprimiert.pdf",
    "debian/l3pdfmeta.pdf", "debian/universa.pdf", "debian/rviewport.pdf", "debian/microtype-code.pdf",
]
SHARE = 0.995


def compare(path):
    ours = w.dev_pages("glyphs", path)
    words = w.pdftotext_words(path)
    checked = matched = 0
    misses = []
    for i, page in enumerate(ours):
        if "error" in page:
            misses.append(f"page {page['page']}: {page['error']}")
            continue
        origins = sorted((g["x"], g["y"]) for g in page["glyphs"])
        xs = [x for x, _ in origins]
        for x_min, y_min, _, y_max in words[i] if i < len(words) else []:
            checked += 1
            lo = bisect.bisect_left(xs, x_min - 0.01)
            hi = bisect.bisect_right(xs, x_min + 0.01)
            if any(y_min <= y <= y_max for _, y in origins[lo:hi]):
                matched += 1
            elif len(misses) < 5:
                misses.append(f"page {i + 1}: word at ({x_min:.3f}, {y_min:.3f})")
    return checked, matched, misses


def main():
    t.need("pdftotext")
    if not t.CORPUS.is_dir():
        t.skip(f"the shared corpus is absent ({t.CORPUS})")
    failures = t.Failures()
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda name: (name, compare(str(t.CORPUS / name))), FILES))
    for name, (checked, matched, misses) in results:
        share = matched / checked if checked else 0
        print(f"{name}: {matched}/{checked} words ({share:.5f})")
        failures.check(checked > 0 and share >= SHARE, f"{name}: {'; '.join(misses)}")
    failures.finish(len(results))


if __name__ == "__main__":
    main()
