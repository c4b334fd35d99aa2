"""Image events of the content walk (`tarvik-dev walk`) against `mutool trace`: per page
the same number of image and inline-image events as mutool's fill_image and
fill_image_mask, each placing the unit square at the same display-space box within 0.01 pt
(matched one to one)."""
import walk_oracles as w
from walk_oracles import t

FILES = [
    "py-pdf/003-pdflatex-image__pdflatex-image.pdf",
    "py-pdf/007-imagemagick-images__imagemagick-ASCII85Decode.pdf",
    "py-pdf/007-imagemagick-images__imagemagick-CCITTFaxDecode.pdf",
    "py-pdf/007-imagemagick-images__imagemagick-images.pdf",
    "py-pdf/007-imagemagick-images__imagemagick-lzw.pdf",
    "py-pdf/008-reportlab-inline-image__inline-image.pdf",
    "py-pdf/018-base64-image__base64image.pdf",
    "py-pdf/019-grayscale-image__grayscale-image.pdf",
    "py-pdf/023-cmyk-image__cmyk-image.pdf",
    "debian/felsen-wasser-small.pdf", "debian/pubfig0.pdf", "debian/MintSpirit-Cat.pdf",
    "pdf20/PDF-2.0-image-with-BPC.pdf",
]


def our_boxes(page):
    return [w.unit_box(e["ctm"]) for e in page["images"] + page["inlineImages"]]


def close(a, b):
    return all(abs(p - q) <= 0.01 for p, q in zip(a, b))


def main():
    t.need("mutool")
    if not t.CORPUS.is_dir():
        t.skip(f"the shared corpus is absent ({t.CORPUS})")
    failures = t.Failures()
    events = 0
    for name in FILES:
        path = str(t.CORPUS / name)
        ours = w.dev_pages("walk", path)
        theirs = w.trace_images(path)
        failures.check(len(ours) == len(theirs), f"{name}: {len(ours)} pages, mutool {len(theirs)}")
        for page, boxes in zip(ours, theirs):
            if "error" in page:
                failures.add(f"{name} page {page['page']}: {page['error']}")
                continue
            mine = our_boxes(page)
            events += len(mine)
            if len(mine) != len(boxes):
                failures.add(f"{name} page {page['page']}: {len(mine)} images, mutool {len(boxes)}")
                continue
            left = list(boxes)
            for k, a in enumerate(mine):
                hit = next((b for b in left if close(a, b)), None)
                if hit is None:
                    failures.add(f"{name} page {page['page']} image {k + 1}: {a} not among mutool's {left}")
                else:
                    left.remove(hit)
        print(f"{name}: {sum(len(b) for b in theirs)} images")
    failures.check(events > 0, "no image events at all")
    failures.finish(len(FILES))


if __name__ == "__main__":
    main()
