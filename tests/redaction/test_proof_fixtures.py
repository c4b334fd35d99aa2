"""The redaction proof on small files of our own: true and fake redactions, hidden places,
earlier revisions, images, pixels, pages, the report, rasterised pages, the time limit and the
size limits. Each case runs `tarvik-dev prove`; outside tools (qpdf, pdftotext, xmllint)
build the fakes and read the report."""
import json
import re
import subprocess
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import proof_fixtures as fx  # noqa: E402
import tarvik_test as t  # noqa: E402

FONTS = "/usr/share/fonts/truetype/liberation2"
DATE = "2026-12-28"


def prove(work, original, redacted, marks=None, extra=(), fonts=True):
    a, b, m = work / "a.pdf", work / "b.pdf", work / "marks.json"
    a.write_bytes(original)
    b.write_bytes(redacted)
    m.write_text(json.dumps(fx.MARKS if marks is None else marks))
    args = [t.tool("tarvik-dev"), "prove", a, b, m, "--date", DATE, *extra]
    if fonts:
        args += ["--fonts", FONTS]
    r = t.run(args)
    assert r.returncode == 0, (r.returncode, r.stderr)
    return json.loads(r.stdout)


def check(result, cid):
    found = [c for c in result["checks"] if c["id"] == cid]
    assert found, (cid, result)
    return found[0]


def expect(name, result, verdict, failing=(), passing=()):
    assert result["verdict"] == verdict, (name, result["verdict"], result["reasons"])
    for cid in failing:
        assert check(result, cid)["status"] == "fail", (name, cid, check(result, cid))
    for cid in passing:
        assert check(result, cid)["status"] == "pass", (name, cid, check(result, cid))


def qpdf_overlay(work, base, overlay):
    (work / "base.pdf").write_bytes(base)
    (work / "over.pdf").write_bytes(overlay)
    r = t.run(["qpdf", work / "base.pdf", "--overlay", work / "over.pdf", "--", work / "fake.pdf"])
    assert r.returncode in (0, 3), r.stderr
    return (work / "fake.pdf").read_bytes()


def png_free_image(width, height, pixels, extra=b""):
    return (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
            b"/BitsPerComponent 8%s" % (width, height, extra), pixels)


def test_true_and_fake(work):
    original = fx.original()
    expect("true redaction", prove(work, original, fx.true_redaction()), "verified",
           passing=["marked-text", "marked-text-gone", "readable-text-search", "hidden-places", "pixels-blank",
                    "text-kept", "unmarked-pages", "page-count"])
    # The compressed page content must not change the answer.
    expect("true redaction, compressed", prove(work, fx.original(True), fx.true_redaction(True)), "verified")
    expect("original as its own redaction", prove(work, original, original), "failed", failing=["marked-text-gone"])
    box = fx.assemble(fx.page_objects(fx.BOX))
    fake = qpdf_overlay(work, original, box)
    (work / "fake.pdf").write_bytes(fake)
    assert b"Secretword" in t.run(["pdftotext", work / "fake.pdf", "-"]).stdout
    expect("black box laid over", prove(work, original, fake), "failed", failing=["marked-text-gone"],
           passing=["pixels-blank"])
    # The text-kept check: a word outside the mark that went missing.
    lost = fx.assemble(fx.page_objects(fx.HEAD + fx.BOX))
    r = prove(work, original, lost)
    expect("word outside lost", r, "failed", failing=["text-kept"])
    assert check(r, "text-kept")["detail"] == "4 word(s) outside the marks disappeared from the redacted file."


def test_hidden_places(work):
    original = fx.original()
    title = fx.page_objects(fx.HEAD + fx.BOX + fx.TAIL, extra_objects={6: b"<< /Title (A Secretword report) >>"})
    r = prove(work, original, fx.assemble(title, info=6))
    expect("title", r, "failed", failing=["hidden-places"], passing=["readable-text-search"])
    assert any(e.startswith("document metadata (object 6): Secretword") for e in check(r, "hidden-places")["evidence"])

    attached = fx.page_objects(fx.HEAD + fx.BOX + fx.TAIL, extra_objects={
        1: b"<< /Type /Catalog /Pages 2 0 R /Names << /EmbeddedFiles << /Names [(notes.txt) 6 0 R] >> >> >>",
        6: b"<< /Type /Filespec /F (notes.txt) /EF << /F 7 0 R >> >>",
        7: fx.stream(b"the Secretword again\n", b" /Type /EmbeddedFile", compress=True),
    })
    r = prove(work, original, fx.assemble(attached))
    expect("attachment", r, "failed", failing=["readable-text-search"])
    assert check(r, "readable-text-search")["detail"].startswith("1 hit(s) in readable places outside shown page text")

    # The word as part of a longer one is no hit; in a Lang that is not a language code the
    # catalog check fails.
    near = fx.page_objects(fx.HEAD + fx.BOX + fx.TAIL, extra_objects={
        1: b"<< /Type /Catalog /Pages 2 0 R /Lang (Secretwords are kept here) >>",
        6: b"<< /Title (Secretwords) /Subject (Secretword_x) >>"})
    r = prove(work, original, fx.assemble(near, info=6))
    expect("near misses", r, "failed", failing=["catalog-language"], passing=["hidden-places"])
    good_lang = fx.page_objects(fx.HEAD + fx.BOX + fx.TAIL, extra_objects={
        1: b"<< /Type /Catalog /Pages 2 0 R /Lang <FEFF00640065002D00410054> >>"})
    expect("language code", prove(work, original, fx.assemble(good_lang)), "verified", passing=["catalog-language"])


def test_earlier_revisions(work):
    original_plain, original_packed = fx.original(), fx.original(True)
    for name, base in (("plain", original_plain), ("compressed", original_packed)):
        updated = fx.append_update(base, {4: fx.stream(fx.HEAD + fx.BOX + fx.TAIL)})
        if name == "compressed":
            assert updated.count(b"Secretword") == 0
        (work / "updated.pdf").write_bytes(updated)
        r = t.run(["qpdf", "--check", work / "updated.pdf"])
        assert r.returncode == 0, r.stdout
        result = prove(work, base, updated)
        expect(name, result, "failed", failing=["readable-text-search"], passing=["marked-text-gone"])
        assert "hit(s) in bytes left over from an earlier revision of the file" in \
            check(result, "readable-text-search")["detail"], result


def test_images_and_pixels(work):
    original_photo = fx.page_objects(fx.HEAD + b"q 80 0 0 40 68 630 cm /Im1 Do Q\n" + fx.TAIL,
                                     resources=b" /XObject << /Im1 6 0 R >>",
                                     extra_objects={6: png_free_image(4, 2, bytes(range(24)))})
    original = fx.assemble(original_photo)
    marks = [{"page": 1, "rect": [68, 630, 148, 670]}]
    # The image kept with its pixels, hidden under a box.
    kept = fx.assemble(fx.page_objects(fx.HEAD + b"q 80 0 0 40 68 630 cm /Im1 Do Q\n0 0 0 rg 68 630 80 40 re f\n"
                                       + fx.TAIL, resources=b" /XObject << /Im1 6 0 R >>",
                                       extra_objects={6: png_free_image(4, 2, bytes(range(24)))}))
    r = prove(work, original, kept, marks)
    expect("image kept", r, "failed", failing=["images"], passing=["pixels-blank"])
    assert check(r, "images")["detail"] == "1 image(s) in the redacted file are pixel-identical to an image that " \
                                           "touched a mark."
    cleared = fx.assemble(fx.page_objects(fx.HEAD + b"q 80 0 0 40 68 630 cm /Im1 Do Q\n" + fx.TAIL,
                                          resources=b" /XObject << /Im1 6 0 R >>",
                                          extra_objects={6: png_free_image(4, 2, bytes(24))}))
    r = prove(work, original, cleared, marks)
    expect("image cleared", r, "verified", passing=["images", "pixels-blank"])
    assert check(r, "images")["detail"] == "All 1 marked image(s) lost their original pixel data."
    # An inline image under the mark, its pixels kept in an image object of the copy.
    inline = b"q 80 0 0 40 68 630 cm BI /W 4 /H 2 /CS /RGB /BPC 8 ID\n" + bytes(range(24)) + b"\nEI Q\n"
    r = prove(work, fx.assemble(fx.page_objects(fx.HEAD + inline + fx.TAIL)), kept, marks)
    expect("inline image kept", r, "failed", failing=["images"], passing=["pixels-blank"])
    # A mark half over a retained picture: the picture still shows inside it.
    half = [{"page": 1, "rect": [20, 630, 108, 670]}]
    r = prove(work, original, original, half)
    expect("half-covered", r, "failed", failing=["pixels-blank", "images"])
    # One page removed.
    two = fx.page_objects(fx.HEAD + fx.SECRET + fx.TAIL, extra_objects={
        2: b"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
        6: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R "
           b"/Resources << /Font << /F1 5 0 R >> >> >>",
        7: fx.stream(fx.TAIL)})
    r = prove(work, fx.assemble(two), fx.true_redaction())
    expect("page removed", r, "failed", failing=["page-count"])
    assert check(r, "page-count")["detail"] == "The original has 2 pages but the redacted file has 1."
    # Without the standard fonts the pixel checks cannot complete: never verified.
    r = prove(work, fx.original(), fx.true_redaction(), fonts=False)
    assert r["verdict"] == "could-not-verify", r
    assert check(r, "pixels-blank")["status"] == "not-checked"


def test_hidden_text(work):
    """Text no reader sees on a marked page: a hidden copy of the marked word, and hidden text
    beside the trace of removed text, fail; invisible text the file had unmarked is noted."""
    original = fx.original()
    # Extraction leaves out clipped and off-page text; the content still holds it.
    hidden = b"q 0 0 1 1 re W n BT /F1 12 Tf 72 500 Td (Secretword) Tj ET Q\n"
    beside = b"BT /F1 12 Tf 72 650 Td [-2000] TJ -900 0 Td (Leftover) Tj ET\n"
    noted = b"q 0 0 1 1 re W n BT /F1 12 Tf 300 400 Td (Searchable layer) Tj ET Q\n"
    table = [
        ("hidden copy", fx.HEAD + fx.BOX + fx.TAIL + hidden, "failed", "hidden copy of a marked word"),
        ("beside removed text", fx.HEAD + fx.BOX + beside + fx.TAIL, "failed",
         "hidden text beside redacted text in the same block"),
    ]
    for name, content, verdict, place in table:
        r = prove(work, original, fx.assemble(fx.page_objects(content)))
        expect(name, r, verdict, failing=["hidden-text"], passing=["marked-text-gone"])
        assert check(r, "hidden-text")["detail"].startswith("1 place(s) on marked pages still show text"), r
        assert check(r, "hidden-text")["evidence"] == ["page 1: " + place], r
    with_layer = fx.assemble(fx.page_objects(fx.HEAD + fx.SECRET + fx.TAIL + noted))
    r = prove(work, with_layer, fx.assemble(fx.page_objects(fx.HEAD + fx.BOX + fx.TAIL + noted)))
    expect("noted", r, "verified", passing=["hidden-text"])
    assert check(r, "hidden-text")["detail"] == (
        "Nothing the redaction touched was left hidden from the reader. 1 invisible string(s) the file already had "
        "and the user never marked were left untouched and only noted here."), r


def test_whole_words(work):
    """A marked word elsewhere counts only as a whole word: one table of texts on page 2."""
    table = [
        (b"cat", b"category concat cat_x", 0),
        (b"cat", b"(cat) cat, category", 2),
        (b"12", b"12.5 3.12 112 x12", 0),
        (b"12", b"12 (12) 12-13", 3),
        (b"snake_case", b"snake_case snake_cases", 1),
    ]
    for word, elsewhere, count in table:
        first = fx.HEAD + b"BT /F1 12 Tf 72 650 Td (" + word + b") Tj ET\n" + fx.TAIL
        kept = fx.HEAD + fx.BOX + fx.TAIL

        def doc(content):
            return fx.assemble(fx.page_objects(content, extra_objects={
                2: b"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
                6: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R "
                   b"/Resources << /Font << /F1 5 0 R >> >> >>",
                7: fx.stream(b"BT /F1 12 Tf 72 700 Td (" + elsewhere + b") Tj ET\n")}))

        r = prove(work, doc(first), doc(kept))
        assert r["verdict"] == "verified", (word, elsewhere, r["reasons"])
        detail = check(r, "marked-text-elsewhere")["detail"]
        expected = ("No marked word appears anywhere else in the redacted file." if count == 0 else
                    f"{count} occurrence(s) of marked words appear outside the marks elsewhere in the document; "
                    "these are reported, not removed.")
        assert detail == expected, (word, elsewhere, detail)
        if count:
            assert r["summary"].endswith(f"elsewhere in the document (2), checked on 28 December 2026."), r["summary"]


def test_report(work):
    original = fx.original()
    title = fx.page_objects(fx.HEAD + fx.BOX + fx.TAIL, extra_objects={
        1: b"<< /Type /Catalog /Pages 2 0 R /Outlines 7 0 R >>",
        6: b"<< /Title (<b>&\"' Secretword) >>"})
    cases = {
        "verified": (fx.true_redaction(), "#e3f6e8", "&#10003; Pass"),
        "failed": (fx.assemble(title, info=6), "#fde5e5", "&#10007; Fail"),
        "could-not-verify": (fx.true_redaction(), "#fff3d6", "&#8211; Not checked"),
    }
    for verdict, (redacted, colour, row) in cases.items():
        html = work / f"{verdict}.html"
        r = prove(work, original, redacted, extra=["--html", html], fonts=verdict != "could-not-verify")
        assert r["verdict"] == verdict, (verdict, r["reasons"])
        text = html.read_text()
        lint = t.run(["xmllint", "--html", "--noout", html])
        assert lint.returncode == 0 and not lint.stderr, lint.stderr
        grep = t.run(["grep", "-ci", "secretword", html])
        assert grep.stdout.strip() == b"0", grep.stdout
        assert colour in text and row in text, verdict
        assert "<script" not in text.lower() and "http" not in text.lower() and "src=" not in text.lower()
        assert "Produced by the Tarvik redaction proof on 28 December 2026" in text
        assert r["summary"] in text.replace("&#39;", "'")
    # A value from the file never reaches the report unescaped.
    tagged = fx.page_objects(fx.HEAD + fx.BOX + fx.TAIL, extra_objects={6: b"<< /Title (<b>&\"') >>"})
    html = work / "escaped.html"
    prove(work, original, fx.assemble(tagged, info=6), extra=["--html", html])
    assert "<b>" not in html.read_text()


def test_rasterised_pages(work):
    t.need("pdftoppm")
    original = fx.original()
    (work / "o.pdf").write_bytes(original)
    r = t.run([t.tool("tarvik-dev"), "render", work / "o.pdf", "1", "--dpi", "200", "--fonts", FONTS,
               "-o", work / "o.ppm"])
    assert r.returncode == 0, r.stderr
    data = (work / "o.ppm").read_bytes()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    width, height = int(m.group(1)), int(m.group(2))
    pixels = bytearray(data[m.end():])
    k = 200 / 72
    x0, x1 = int(fx.MARK[0] * k // 1), -int(-fx.MARK[2] * k // 1)
    y0, y1 = int((792 - fx.MARK[3]) * k // 1), -int(-(792 - fx.MARK[1]) * k // 1)
    for y in range(y0, y1):
        pixels[(y * width + x0) * 3:(y * width + x1) * 3] = bytes((x1 - x0) * 3)

    def page_image(px):
        objects = {
            1: b"<< /Type /Catalog /Pages 2 0 R >>",
            2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               b"/Resources << /XObject << /Im1 5 0 R >> >> >>",
            4: fx.stream(b"q 612 0 0 792 0 0 cm /Im1 Do Q"),
            5: fx.stream(bytes(px), b" /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                         b"/BitsPerComponent 8" % (width, height), compress=True),
        }
        return fx.assemble(objects)

    r = prove(work, original, page_image(pixels), extra=["--rasterised", "1"])
    expect("rasterised", r, "verified", passing=["raster-pages"])
    assert "Page 1 became an image; its text can no longer be selected." in check(r, "side-effects")["detail"]
    changed = bytearray(pixels)
    changed[(10 * width + 10) * 3] ^= 0x40
    r = prove(work, original, page_image(changed), extra=["--rasterised", "1"])
    expect("one pixel changed", r, "failed", failing=["raster-pages"])
    assert check(r, "raster-pages")["detail"] == "A reported page image did not match the original outside its marks."


def test_limits(work):
    original, redacted = fx.original(), fx.true_redaction()
    r = prove(work, original, redacted, extra=["--time-limit-ms", "1"])
    assert r["verdict"] == "could-not-verify", r
    assert r["reasons"] == ["The saved copy could not be fully checked before the time limit. It may still contain "
                            "marked content."], r
    # Marks the caller got wrong.
    table = [
        ([], "Pass between 1 and 1000 marks, each { page, rect }."),
        ([{"page": 2, "rect": fx.MARK}], "Mark 1 has an invalid page."),
        ([{"page": 1, "rect": fx.MARK}, {"page": 1, "rect": [10, 10, 5, 20]}], "Mark 2 has an invalid rectangle."),
        ([{"page": 1, "rect": [10, 10, 20]}], "Mark 1 has an invalid rectangle."),
        ([{"page": 1, "rect": [-50, -50, -20, -20]}], "Every mark lies outside its page."),
    ]
    for marks, sentence in table:
        r = prove(work, original, redacted, marks)
        assert r["verdict"] == "could-not-verify", (marks, r)
        assert check(r, "internal")["detail"] == "Verification stopped early: " + sentence, (marks, r)
        assert check(r, "internal")["severity"] == "blocker"

    # Generated files past the size limits.
    many_pages = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 3: fx.FONT}
    kids = b" ".join(b"%d 0 R" % (10 + i) for i in range(5001))
    many_pages[2] = b"<< /Type /Pages /Kids [" + kids + b"] /Count 5001 >>"
    many_pages[4] = fx.stream(fx.HEAD)
    for i in range(5001):
        many_pages[10 + i] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"
    r = prove(work, fx.assemble(many_pages), redacted)
    assert check(r, "opens")["detail"] == "One of the files is too large to verify with this tool.", r
    assert r["verdict"] == "could-not-verify"

    many_objects = fx.page_objects(fx.HEAD + fx.BOX + fx.TAIL, extra_objects={
        6 + i: b"%d" % i for i in range(200001)})
    r = prove(work, original, fx.assemble(many_objects))
    assert check(r, "opens")["detail"] == "One of the files is too large to verify with this tool.", r

    # Over 2,000,000 characters in all, spread over pages that each stay readable.
    line = b"(" + b"x" * 999 + b") Tj 0 -1 Td\n"
    text_page = fx.stream(b"BT /F1 1 Tf 0 790 Td\n" + line * 700 + b"ET\n")
    long_text = fx.page_objects(fx.HEAD + fx.SECRET, extra_objects={
        2: b"<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R 8 0 R] /Count 4 >>",
        9: text_page,
        **{n: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R "
              b"/Resources << /Font << /F1 5 0 R >> >> >>" for n in (6, 7, 8)}})
    r = prove(work, fx.assemble(long_text), redacted)
    assert check(r, "internal")["detail"] == "Verification stopped early: too many characters to verify", r


def test_unreadable_page(work):
    # A page tree whose only kid, in an object stream, reads as no dictionary (a fuzzed
    # file): the proof answers a verdict either way round instead of reading a null page.
    odd = (Path(__file__).resolve().parent / "fixtures" / "unreadable_page.pdf").read_bytes()
    for original, redacted, verdict in ((fx.original(), odd, "failed"), (odd, fx.original(), "could-not-verify")):
        result = prove(work, original, redacted)
        assert result["verdict"] == verdict, result["reasons"]
        assert any("a page that cannot be read" in r for r in result["reasons"]), result["reasons"]


def main():
    t.need("qpdf", "xmllint", "grep", "pdftotext")
    import os
    if not os.path.isdir(FONTS):
        t.skip("fonts-liberation2 is not installed")
    failures = []
    for test in (test_true_and_fake, test_hidden_places, test_hidden_text, test_whole_words, test_earlier_revisions, test_images_and_pixels, test_report,
                 test_rasterised_pages, test_limits, test_unreadable_page):
        try:
            test(t.scratch())
            print(f"ok {test.__name__}")
        except AssertionError as e:
            failures.append(test.__name__)
            print(f"FAIL {test.__name__}: {e}")
    if failures:
        sys.exit(1)


if __name__ == "__main__":
    main()
