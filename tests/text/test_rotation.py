"""Page rotation: the four pages of py-pdf's habibi-rotated (one text at four rotations)
read the same lines; `qpdf --rotate` copies (+90, +180, +270) of simh_faq.pdf and
cmunti.pdf read the unrotated lines, with width and height swapped for 90 and 270, and
word boxes that are the unrotated boxes under the page's rotation within 0.01 pt."""
import text_oracles as o
from text_oracles import t

ROTATED = "py-pdf/015-arabic__habibi-rotated.pdf"
FILES = ["debian/simh_faq.pdf", "debian/cmunti.pdf"]


def rotate_box(box, turn, width, height):
    """A display-space box of the unrotated page on the page turned clockwise by `turn`."""
    def point(x, y):
        return {90: (height - y, x), 180: (width - x, height - y), 270: (y, width - x)}[turn]

    xs, ys = zip(*(point(x, y) for x in (box[0], box[2]) for y in (box[1], box[3])))
    return [min(xs), min(ys), max(xs), max(ys)]


def main():
    t.need("qpdf")
    if not t.CORPUS.is_dir():
        t.skip(f"the shared corpus is absent ({t.CORPUS})")
    failures = t.Failures()
    checked = 0
    report, status = o.job("extractText", str(t.CORPUS / ROTATED))
    failures.check(status == 0, f"{ROTATED}: {report}")
    if status == 0:
        lines = [[line["text"] for line in page["lines"]] for page in report["pages"]]
        print(f"{ROTATED}: {len(lines)} pages, lines {lines[0]}")
        failures.check(len(lines) == 4 and lines[0] and all(x == lines[0] for x in lines), f"{ROTATED}: {lines}")
        checked += 1
    tmp = t.scratch()
    for name in FILES:
        base, status = o.job("extractText", str(t.CORPUS / name))
        if status != 0:
            failures.add(f"{name}: {base}")
            continue
        for turn in (90, 180, 270):
            copy = tmp / f"{turn}.pdf"
            r = t.run(["qpdf", f"--rotate=+{turn}", str(t.CORPUS / name), str(copy)], timeout=300)
            if r.returncode not in (0, 3):
                failures.add(f"{name}: qpdf --rotate failed")
                continue
            turned, status = o.job("extractText", str(copy))
            checked += 1
            if status != 0 or len(turned["pages"]) != len(base["pages"]):
                failures.add(f"{name} +{turn}: {str(turned)[:200]}")
                continue
            worst, problems = 0.0, []
            for a, b in zip(base["pages"], turned["pages"]):
                swap = turn in (90, 270)
                size = (a["height"], a["width"]) if swap else (a["width"], a["height"])
                if abs(b["width"] - size[0]) > 1e-9 or abs(b["height"] - size[1]) > 1e-9:
                    problems.append(f"page {a['page']}: size {b['width']}x{b['height']}")
                if [x["text"] for x in a["lines"]] != [x["text"] for x in b["lines"]]:
                    problems.append(f"page {a['page']}: lines differ")
                    continue
                for wa, wb in zip(a["words"], b["words"]):
                    want = rotate_box(wa["bbox"], turn, a["width"], a["height"])
                    worst = max(worst, max(abs(p - q) for p, q in zip(want, wb["bbox"])))
            print(f"{name} +{turn}: {len(base['pages'])} pages, largest word box difference {worst:.6f} pt")
            failures.check(not problems and worst <= 0.01, f"{name} +{turn}: {'; '.join(problems[:5])} {worst}")
    failures.finish(checked)


if __name__ == "__main__":
    main()
