"""Lines of the structured page text (`tarvik-dev stext`) against the lines of
`mutool draw -F stext`, page by page: the share of our non-blank lines (white space
collapsed) that equal one of mutool's, one to one, or are a piece of one (page text
starts a line where the content goes back along it; mutool orders by position).

Most files agree on every line. Where they do not, the difference is what the two programs
know of the fonts, not the lines: glyph names outside the glyph list (Computer Modern's
symbol and math fonts: angle brackets read as the ASCII letters of their codes, h and i),
mutool's own character collections for CID fonts without a ToUnicode map (our U+FFFD
stands for any one character of theirs), ActualText (microtype's logos: we read LaTeX,
mutool the glyphs L A T E X) and a ToUnicode map's flags that mutool reads as private-use
characters. Those files have floors of their own."""
from concurrent.futures import ThreadPoolExecutor

import text_oracles as o
from text_oracles import t

SHARE = 0.97
TOTAL = 0.93
FILES = {
    "debian/simh_faq.pdf": SHARE,
    "debian/cmunti.pdf": SHARE,
    "debian/sverb.pdf": SHARE,
    "debian/psnfss2e.pdf": 0.96,  # cmsy's angle brackets
    "debian/architecture18b.pdf": SHARE,
    "debian/refcard-gl-a4.pdf": SHARE,
    "debian/live-manual.portrait.it.a4.pdf": SHARE,
    "debian/sample-bxjaprnind.pdf": SHARE,
    "debian/ucode_bugs.pdf": SHARE,
    "debian/nimbus15-doc.pdf": SHARE,
    "debian/universa.pdf": 0.895,  # Type 3 glyph names, cmsy's angle brackets
    "debian/schulschriften.pdf": SHARE,
    "debian/l3pdfmeta.pdf": SHARE,
    "debian/microtype-code.pdf": 0.89,  # ActualText logos, angle brackets in listings
    "py-pdf/002-trivial-libre-office-writer__002-trivial-libre-office-writer.pdf": SHARE,
    "py-pdf/004-pdflatex-4-pages__pdflatex-4-pages.pdf": SHARE,
    "py-pdf/009-pdflatex-geotopo__GeoTopo-komprimiert.pdf": 0.88,  # TeX math glyph names
    "py-pdf/011-google-doc-document__google-doc-document.pdf": 0.91,  # flags of a ToUnicode map
}


def compare(name):
    path = str(t.CORPUS / name)
    ours = o.stext_pages(path)
    theirs = o.mutool_lines(path)
    checked = agreed = equal = 0
    misses = []
    for i, page in enumerate(ours):
        if "error" in page:
            misses.append(f"page {page['page']}: {page['error']}")
            continue
        c, e, p, missed = o.line_agreement([line["text"] for line in page["lines"]], theirs[i] if i < len(theirs) else [])
        checked += c
        equal += e
        agreed += e + p
        misses += [f"page {i + 1}: {m!r}" for m in missed[: max(0, 5 - len(misses))]]
    return checked, equal, agreed, misses


def main():
    t.need("mutool")
    if not t.CORPUS.is_dir():
        t.skip(f"the shared corpus is absent ({t.CORPUS})")
    failures = t.Failures()
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda n: (n, compare(n)), FILES))
    all_checked = all_agreed = 0
    for name, (checked, equal, agreed, misses) in results:
        share = agreed / checked if checked else 0
        all_checked += checked
        all_agreed += agreed
        print(f"{name}: {agreed}/{checked} lines ({share:.4f}; equal {equal / max(checked, 1):.4f})")
        failures.check(checked > 0 and share >= FILES[name], f"{name}: {share:.4f}; {'; '.join(misses)}")
    total = all_agreed / max(all_checked, 1)
    print(f"all files: {all_agreed}/{all_checked} lines ({total:.4f})")
    failures.check(total >= TOTAL, f"all files: {total:.4f}")
    failures.finish(len(results))


if __name__ == "__main__":
    main()
