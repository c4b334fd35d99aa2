"""Glyph origins of the content walk (`tarvik-dev glyphs`, display space) against the
characters of `mutool draw -F stext` on every page of chosen corpus files and of rotated
copies made with qpdf: at least 99.9% of our glyphs that are not white space and lie on
the page have a mutool character within 0.01 pt in x and y, and at least 99.9% of mutool's
non-space characters of non-zero width lie that close to one of ours.

mutool rounds font widths to whole numbers, so along a line set in a font whose widths
have fractions its positions drift: a glyph of such a font that mutool shows with the same
text on the same baseline less than half a point away is counted as drift, not as a
miss (the pdftotext test, test_walk_words_pdftotext.py, checks those files' positions).
"""
from concurrent.futures import ThreadPoolExecutor

import walk_oracles as w
from walk_oracles import t

FILES = [
    "debian/simh_faq.pdf", "debian/cmunti.pdf", "debian/sverb.pdf", "debian/psnfss2e.pdf",
    "debian/architecture18b.pdf", "debian/ucode_bugs.pdf", "debian/refcard-gl-a4.pdf",
    "debian/texnegar-xetex-bidi-leaders-glyph.pdf", "debian/live-manual.portrait.it.a4.pdf",
    "debian/chinese.pdf", "debian/microtype-code.pdf", "debian/MintSpirit-Cat.pdf",
    "debian/librefranklin-samples.pdf", "debian/schulschriften.pdf", "debian/bls-4.pdf", "debian/yinit.pdf",
    "py-pdf/002-trivial-libre-office-writer__002-trivial-libre-office-writer.pdf",
    "py-pdf/011-google-doc-document__google-doc-document.pdf",
    "py-pdf/015-arabic__habibi-rotated.pdf",
]
ROTATED = ["debian/simh_faq.pdf", "debian/cmunti.pdf"]
SHARE = 0.999


def rounded_font(name, fractional):
    return any(f.startswith(name) for f in fractional) if name else False


def baseline_index(points):
    """(x, text) by baseline, for the drift test."""
    index = {}
    for x, y, text in points:
        index.setdefault(round(y / 0.01), []).append((x, y, text))
    return index


def drifted(index, x, y, text):
    key = round(y / 0.01)
    for k in (key - 1, key, key + 1):
        for px, py, ptext in index.get(k, ()):
            if ptext == text and abs(py - y) <= 0.01 and abs(px - x) < 0.5:
                return True
    return False


def compare(path):
    """(our glyphs checked, matched, mutool characters checked, matched, drifts, first misses)."""
    ours = w.dev_pages("glyphs", path)
    theirs = w.mutool_chars(path)
    fractional = w.fractional_width_fonts(path)
    counts = [0, 0, 0, 0, 0]
    misses = []
    for i, page in enumerate(ours):
        if "error" in page:
            misses.append(f"page {page['page']}: {page['error']}")
            continue
        chars = [c for c in (theirs[i] if i < len(theirs) else []) if not w.is_space(c[2])]
        width, height = page["width"], page["height"]
        glyphs = page["glyphs"]
        their_grid = w.Grid([(x, y) for x, y, _, _, _ in chars])
        their_lines = baseline_index([(x, y, text) for x, y, text, _, _ in chars])
        my_grid = w.Grid([(g["x"], g["y"]) for g in glyphs])
        my_lines = baseline_index([(g["x"], g["y"], g["text"]) for g in glyphs])
        for g in glyphs:
            x, y = g["x"], g["y"]
            if w.is_space(g["text"]) or not (0 <= x <= width and 0 <= y <= height):
                continue
            counts[0] += 1
            if their_grid.near(x, y):
                counts[1] += 1
            elif w.strip_subset(g["font"]) in fractional and drifted(their_lines, x, y, g["text"]):
                counts[1] += 1
                counts[4] += 1
            elif len(misses) < 5:
                misses.append(f"page {i + 1}: our glyph at ({x:.3f}, {y:.3f})")
        for x, y, text, zero, font in chars:
            if zero:
                continue
            counts[2] += 1
            if my_grid.near(x, y) or (rounded_font(font, fractional) and drifted(my_lines, x, y, text)):
                counts[3] += 1
            elif len(misses) < 5:
                misses.append(f"page {i + 1}: mutool's {text!r} at ({x:.3f}, {y:.3f})")
    return counts, misses


def main():
    t.need("mutool", "qpdf")
    corpus = t.CORPUS
    if not corpus.is_dir():
        t.skip(f"the shared corpus is absent ({corpus})")
    work = t.scratch()
    jobs = [(name, str(corpus / name)) for name in FILES]
    for name in ROTATED:
        for angle in (90, 180, 270):
            out = work / f"{angle}-{name.replace('/', '_')}"
            r = t.run(["qpdf", f"--rotate=+{angle}:1", str(corpus / name), str(out)])
            if r.returncode not in (0, 3):
                t.skip(f"qpdf could not rotate {name}")
            jobs.append((f"{name} rotated {angle}", str(out)))
    failures = t.Failures()
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda job: (job[0], compare(job[1])), jobs))
    for name, (counts, misses) in results:
        ours_share = counts[1] / counts[0] if counts[0] else 1
        theirs_share = counts[3] / counts[2] if counts[2] else 1
        print(f"{name}: ours {counts[1]}/{counts[0]} ({ours_share:.5f}, {counts[4]} by rounded widths), "
              f"mutool {counts[3]}/{counts[2]} ({theirs_share:.5f})")
        failures.check(counts[0] > 0 and counts[2] > 0, f"{name}: no glyphs to compare")
        failures.check(ours_share >= SHARE and theirs_share >= SHARE, f"{name}: {'; '.join(misses)}")
    failures.finish(len(results))


if __name__ == "__main__":
    main()
