"""The document clean-up through `tarvik-dev redact-clean`, read back with qpdf: what each pass
removes is gone from the written file and named by its notice, what it keeps is there, the
opening's refusals carry their codes and write nothing, and an owner-password-only original
is accepted and written unencrypted with the sentence saying so first."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

TOUCHED = "Characters touched by a mark are removed in full. Their visible strokes may extend outside the marked area."
OWNER = ("The original's owner password and permission restrictions were not carried over; the redacted copy is not "
         "encrypted.")
SCRIPTS = "Document scripts and automatic document actions were removed from the redacted copy."
PRIVATE = ("Private document metadata, article threads, associated files and job-ticket data were removed from the "
           "redacted copy.")
PRINT = "Automatic print actions were removed from the redacted copy."
ATTACHED = "Embedded file attachments were removed from the redacted copy."
IDS = "Source document identifiers were removed from the redacted copy."
BOOKKEEPING = ("The redacted copy corrects PDF index bookkeeping. All original objects and stream extents were "
               "validated before redaction.")
LANG = "Invalid document language metadata was removed from the redacted copy."


def assemble(catalog_extra, objects=(), content=b"BT /F1 12 Tf 100 700 Td (Hello world) Tj ET", trailer_extra=b"",
             page_extra=b""):
    """Catalog 1, Pages 2, Page 3, content 4, font 5, then `objects` from 6 on."""
    bodies = [b"<< /Type /Catalog /Pages 2 0 R" + catalog_extra + b" >>",
              b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> "
              b"/Contents 4 0 R" + page_extra + b" >>",
              b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
              b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>", *objects]
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(bodies):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(out)
    n = len(bodies) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % n + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (n, trailer_extra, xref)
    return bytes(out)


def numbered(bodies, trailer_extra=b""):
    """A file of `bodies` as objects 1, 2, … (the first the catalog), with its index."""
    data = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(bodies):
        offsets.append(len(data))
        data += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(data)
    n = len(bodies) + 1
    data += b"xref\n0 %d\n0000000000 65535 f \n" % n + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    data += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (n, trailer_extra, xref)
    return bytes(data)


def clean(pdf, out, *extra):
    r = t.run([t.tool("tarvik-dev"), "redact-clean", pdf, "-o", out, *extra])
    return r.returncode, json.loads(r.stdout)


def objects_of(path):
    return json.loads(t.run(["qpdf", "--json", path]).stdout)["qpdf"][1]


def catalog_of(path):
    doc = json.loads(t.run(["qpdf", "--json", path]).stdout)
    root = doc["qpdf"][1]["trailer"]["value"]["/Root"]
    return doc["qpdf"][1]["obj:" + root]["value"], doc["qpdf"][1]["trailer"]["value"]


def check(out):
    r = t.run(["qpdf", "--check", out])
    assert r.returncode == 0 and b"No syntax or stream encoding errors" in r.stdout, r.stdout


def text_of(path):
    return t.run(["pdftotext", "-raw", path, "-"]).stdout


def catalog_cases():
    """Each case: catalog entries, extra objects, the keys that must go, those that stay, and
    the notices (the last sentence always follows)."""
    return [
        ("a JavaScript open action", b" /OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >>", [],
         ["/OpenAction"], [], [SCRIPTS]),
        ("a script behind a GoTo", b" /OpenAction << /S /GoTo /D [3 0 R /Fit] /Next << /S /JavaScript /JS (x) >> >>",
         [], ["/OpenAction"], [], [SCRIPTS]),
        ("a plain GoTo open action stays", b" /OpenAction [3 0 R /Fit]", [], [], ["/OpenAction"], []),
        ("document actions", b" /AA << /WC << /S /JavaScript /JS (x) >> >>", [], ["/AA"], [], [SCRIPTS]),
        ("a Named Print action", b" /OpenAction << /S /Named /N /Print >>", [], ["/OpenAction"], [], [PRINT]),
        ("threads and private data", b" /Threads [6 0 R] /PieceInfo << /Maker << /Private (secret) >> >>",
         [b"<< /Type /Thread /F 7 0 R >>", b"<< /Type /Bead /T 6 0 R /N 7 0 R /V 7 0 R /P 3 0 R /R [0 0 10 10] >>"],
         ["/Threads", "/PieceInfo"], [], [PRIVATE]),
        ("names with destinations and scripts keep the destinations",
         b" /Names << /Dests 6 0 R /JavaScript 7 0 R >>",
         [b"<< /Names [(here) [3 0 R /Fit]] >>", b"<< /Names [(s) << /S /JavaScript /JS (x) >>] >>"], [],
         ["/Names"], [SCRIPTS, "The redacted copy omits named-destination labels."]),
        ("names with only attachments go whole",
         b" /Names 6 0 R", [b"<< /EmbeddedFiles 7 0 R >>", b"<< /Names [(a.txt) 8 0 R] >>",
                            b"<< /Type /Filespec /F (a.txt) /EF << /F 9 0 R >> >>",
                            b"<< /Type /EmbeddedFile /Length 6 >>\nstream\nsecret\nendstream"],
         ["/Names"], [], [ATTACHED]),
        ("a language tag stays", b" /Lang (en-US)", [], [], ["/Lang"], []),
        ("a UTF-16 language tag is kept as plain text", b" /Lang <FEFF00640065002D00430048>", [], [], ["/Lang"], []),
        ("a sentence is no language", b" /Lang (English please)", [], ["/Lang"], [], [LANG]),
        ("an empty form goes, its fonts staying with the page",
         b" /AcroForm << /Fields [] /DR << /Font << /F1 5 0 R >> >> /XFA 6 0 R >>",
         [b"<< /Length 9 >>\nstream\n<xdp:xdp/>\nendstream"], ["/AcroForm"], [],
         ["Empty interactive form data was removed from the redacted copy.",
          "XFA form data was removed from the redacted copy."]),
    ]


def catalog_passes(work):
    for name, extra, objects, gone, kept, notices in catalog_cases():
        pdf = work / "catalog.pdf"
        pdf.write_bytes(assemble(extra, objects))
        out = work / "catalog.out.pdf"
        rc, answer = clean(pdf, out)
        assert rc == 0, (name, answer)
        assert answer["notices"] == notices + [TOUCHED], (name, answer)
        check(out)
        catalog, _ = catalog_of(out)
        for key in gone:
            assert key not in catalog, (name, key, catalog)
        for key in kept:
            assert key in catalog, (name, key, catalog)
        assert text_of(out) == text_of(pdf), name
        unpacked = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
        if notices == [SCRIPTS] or notices == [PRINT]:
            assert b"JavaScript" not in unpacked and b"/Print" not in unpacked, name
        if notices == [ATTACHED]:
            assert b"secret" not in unpacked, name
            assert b"has no embedded files" in t.run(["qpdf", "--list-attachments", out]).stdout
    # The trailer's identifiers.
    pdf = work / "ids.pdf"
    pdf.write_bytes(assemble(b"", trailer_extra=b" /ID [<0011> <2233>]"))
    rc, answer = clean(pdf, work / "ids.out.pdf")
    assert rc == 0 and answer["notices"] == [IDS, TOUCHED], answer
    assert "/ID" not in catalog_of(work / "ids.out.pdf")[1]
    # Data the removed subtree shares with what stays refuses, naming where it is kept.
    pdf = work / "shared.pdf"
    pdf.write_bytes(assemble(b" /PieceInfo << /Maker 6 0 R >> /Kept 6 0 R", [b"<< /Private (secret) >>"]))
    rc, answer = clean(pdf, work / "shared.out.pdf")
    assert rc == 1 and answer["code"] == "PDF_UNSUPPORTED", answer
    assert answer["message"].startswith("This PDF shares discarded ancillary data with retained content (Root/Kept)")
    assert not (work / "shared.out.pdf").exists()
    # An empty form's default resources may share fonts and plain drawings, not text.
    for body, ok in ((b"0 0 1 1 re f", True), (b"BT /F1 1 Tf (x) Tj ET", False)):
        form = b"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length %d >>\nstream\n%s\nendstream" % (len(body), body)
        pdf.write_bytes(assemble(b" /AcroForm << /Fields [] /DR << /XObject << /X 6 0 R >> >> >> /Kept 6 0 R", [form]))
        rc, answer = clean(pdf, work / "shared.out.pdf")
        if ok:
            assert rc == 0 and "/AcroForm" not in catalog_of(work / "shared.out.pdf")[0], answer
        else:
            assert rc == 1 and answer["message"] == ("This PDF shares empty form data with retained document content. "
                                                     "No redacted copy was created."), answer


def opening(work):
    plain = work / "plain.pdf"
    plain.write_bytes(assemble(b""))
    owner = work / "owner.pdf"
    assert t.run(["qpdf", "--encrypt", "", "OWNER", "256", "--print=none", "--", plain, owner]).returncode == 0
    rc, answer = clean(owner, work / "owner.out.pdf")
    assert rc == 0 and answer["notices"][0] == OWNER, answer
    assert t.run(["qpdf", "--is-encrypted", work / "owner.out.pdf"]).returncode != 0
    check(work / "owner.out.pdf")
    assert b"Hello world" in text_of(work / "owner.out.pdf")
    rc, answer = clean(owner, work / "owner.raster.pdf", "--rasterised", "1", "--removed-text", "Hello")
    assert rc == 0 and answer["notices"][0] == OWNER, answer
    assert t.run(["qpdf", "--is-encrypted", work / "owner.raster.pdf"]).returncode != 0
    user = work / "user.pdf"
    assert t.run(["qpdf", "--encrypt", "USER", "OWNER", "256", "--", plain, user]).returncode == 0
    empty_tree = work / "notree.pdf"
    empty_tree.write_bytes(assemble(b"").replace(b"/Kids [3 0 R] /Count 1", b"/Kids [3 0 R] /Count 2"))
    no_parent = work / "noparent.pdf"
    no_parent.write_bytes(assemble(b"").replace(b"/Type /Page /Parent 2 0 R", b"/Type /Page /Parent 1 0 R"))
    tiny = work / "tiny.pdf"
    tiny.write_bytes(b"%PDF-1")
    junk = work / "junk.pdf"
    junk.write_bytes(b"this is not a PDF at all")
    # 2,001 pages: too many for the exact path (not a damaged tree), fine for the rasterise one.
    many = work / "many.pdf"
    n = 2001
    kids = b" ".join(b"%d 0 R" % (10 + i) for i in range(n))
    bodies = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % n,
              3: b"<< /Length 0 >>\nstream\n\nendstream"}
    for i in range(n):
        bodies[10 + i] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"
    data = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for number in sorted(bodies):
        offsets[number] = len(data)
        data += b"%d 0 obj\n%s\nendobj\n" % (number, bodies[number])
    xref = len(data)
    size = 10 + n
    data += b"xref\n0 %d\n" % size
    for number in range(size):
        data += (b"%010d 00000 n \n" % offsets[number]) if number in offsets else b"0000000000 65535 f \n"
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    many.write_bytes(bytes(data))
    rc, answer = clean(many, work / "many.out.pdf", "--rasterised", "1", "--removed-text", "x")
    assert rc == 0, answer
    for path, code, message in [
        (many, "PDF_UNSUPPORTED", "This PDF is too complex for this tool."),
        (user, "PDF_PASSWORD", "Open an unprotected original PDF to use this tool."),
        (empty_tree, "PDF_UNSUPPORTED", "This PDF has a damaged or cyclic page tree. No redacted copy was created."),
        (no_parent, "PDF_UNSUPPORTED", "This PDF has a damaged or cyclic page tree. No redacted copy was created."),
        (tiny, "INVALID_PDF", "Choose a valid PDF no larger than 300 MB."),
        (junk, "INVALID_PDF", "This file could not be opened as a PDF."),
    ]:
        out = work / "refused.out.pdf"
        rc, answer = clean(path, out)
        assert rc == 1 and answer == {"ok": False, "code": code, "message": message}, (path.name, answer)
        assert not out.exists()


def index_repair(work):
    """Only a wrong trailer Size and startxref are repaired; the notice says so and the copy is
    sound. Two sections, or a wrong object offset besides, are not repaired."""
    good = assemble(b"")
    xref = good.rindex(b"\nxref\n") + 1
    broken = good.replace(b"/Size 6", b"/Size 3").replace(b"startxref\n%d" % xref, b"startxref\n%d" % (xref - 7))
    assert broken != good and len(broken) == len(good)
    repairable = work / "index.pdf"
    repairable.write_bytes(broken)
    out = work / "index.out.pdf"
    rc, answer = clean(repairable, out)
    assert rc == 0 and answer["indexRepaired"] is True, answer
    assert answer["notices"] == [BOOKKEEPING, TOUCHED], answer
    check(out)
    assert text_of(out) == text_of(work / "plain.pdf")
    # Sound files are not touched by the repair.
    rc, answer = clean(work / "plain.pdf", work / "plain.out.pdf")
    assert rc == 0 and answer["indexRepaired"] is False
    # An update section after the first: two sections are never repaired.
    update = b"5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>\nendobj\n"
    at = len(broken)
    second = b"xref\n0 1\n0000000000 65535 f \n5 1\n%010d 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R >>\n" \
             b"startxref\n%d\n%%%%EOF\n" % (at, at + len(update) - 9)
    two = work / "two.pdf"
    two.write_bytes(broken + update + second)
    # An object that is not where its entry says.
    first_object = broken.index(b"1 0 obj")
    moved = work / "moved.pdf"
    moved.write_bytes(broken[:first_object] + b" " + broken[first_object:])
    for path in (two, moved):
        rc, answer = clean(path, work / "refused.out.pdf")
        assert rc == 1 and answer == {"ok": False, "code": "PDF_UNSUPPORTED",
                                      "message": "This PDF needs repair before it can be changed safely."}, answer


CHECKS = "Check marks of unticked checkboxes drawn without a named font were removed from the redacted copy."
PAGE_PROVENANCE = ("Page modification dates, preferred zoom and source page-number metadata were removed from the "
                   "redacted copy.")
ORPHANS = "Orphaned form widgets without a document form dictionary were removed from the redacted copy."
BROKEN_LINKS = "Broken internal link actions targeting absent pages were removed from the redacted copy."
ACCESSIBILITY = ("Accessibility tags and their alternate document text were removed from the redacted copy; page content "
                 "remains subject to verification.")
PROVENANCE = "Private image and form provenance, modification dates and metadata were removed from the redacted copy."
SIGNATURES = ("Digital signatures, their fields and the document's permission and security-store data were removed from "
              "the redacted copy at the caller's request; the copy is not signed.")


def stream(data, extra=b""):
    return b"<< /Length %d%s >>\nstream\n%s\nendstream" % (len(data), extra, data)


def checkbox(value):
    """A checkbox field (object 6) on the page, its Off and Yes appearances 7 and 8."""
    glyph = b"BT 0 0 0 rg / 12 Tf 1 1 Td (4) Tj ET"
    box = b"q 0 0 1 RG 1 1 10 10 re S Q"
    widget = (b"<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /%s /DV /Off /AS /%s /Rect [100 600 112 612] "
              b"/P 3 0 R /AP << /N << /Off 7 0 R /Yes 8 0 R >> >> >>" % (value, value))
    return assemble(b" /AcroForm << /Fields [6 0 R] >>",
                    [widget, stream(box, b" /Type /XObject /Subtype /Form /BBox [0 0 12 12]"),
                     stream(glyph + b"\n" + box, b" /Type /XObject /Subtype /Form /BBox [0 0 12 12]")],
                    page_extra=b" /Annots [6 0 R]")


def object_passes(work):
    """Checkboxes, page provenance, broken links, XObject provenance and metadata."""
    for value, notices in ((b"Off", [CHECKS]), (b"Yes", [])):
        pdf = work / "box.pdf"
        pdf.write_bytes(checkbox(value))
        out = work / "box.out.pdf"
        rc, answer = clean(pdf, out)
        assert rc == 0 and answer["notices"] == notices + [TOUCHED], (value, answer)
        check(out)
        unpacked = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
        assert (b"(4) Tj" in unpacked) == (value == b"Yes"), value
        assert unpacked.count(b"1 1 10 10 re S") == 2, value  # the box stays in both appearances
    cases = [
        ("page provenance", b" /PZ 1.5 /LastModified (D:20200101) /pdftk_PageNum 3", [],
         [PAGE_PROVENANCE], [b"/PZ", b"/LastModified", b"pdftk_PageNum"]),
        ("a link to an absent page", b" /Annots [6 0 R]",
         [b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /GoTo /D [99 0 R /Fit] >> >>"],
         [BROKEN_LINKS], [b"/GoTo"]),
        ("a widget without a form whose Parent is its page", b" /Annots [6 0 R]",
         [b"<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /Parent 3 0 R /T (secretfield) /P 3 0 R >>"],
         [ORPHANS], [b"/Widget", b"secretfield", b"/Annots"]),
        ("XObject provenance and metadata", b" /Metadata 7 0 R",
         [stream(b"0 0 1 1 re f", b" /Type /XObject /Subtype /Form /BBox [0 0 1 1] /PTEX.FileName (secret.pdf) "
                                  b"/LastModified (D:2020) /PieceInfo << /A << /Private (x) >> >>"),
          stream(b"<x:xmpmeta>secret</x:xmpmeta>", b" /Type /Metadata /Subtype /XML")],
         [PROVENANCE], [b"PTEX", b"LastModified", b"PieceInfo", b"/Metadata", b"secret"]),
    ]
    for name, page_entries, objects, notices, gone in cases:
        pdf = work / "objects.pdf"
        pdf.write_bytes(assemble(b"", objects, page_extra=page_entries))
        out = work / "objects.out.pdf"
        rc, answer = clean(pdf, out)
        assert rc == 0 and answer["notices"] == notices + [TOUCHED], (name, answer)
        check(out)
        unpacked = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
        for word in gone:
            assert word not in unpacked, (name, word)
        assert text_of(out) == text_of(pdf), name


def header_footer_layer(work):
    """A drawn form marked as a header or footer by a lone optional-content group, in a file
    with no layers, loses the mark (its drawing stays); other marks are kept."""
    def ocmd(groups):
        return b"<< /Type /OCMD /OCGs %s >>" % groups
    hf = b"<< /Type /OCG /Name (Header) /Usage << /PageElement << /Subtype /HF >> >> >>"
    background = b"<< /Type /OCG /Name (Back) /Usage << /PageElement << /Subtype /BG >> >> >>"
    cases = [("a lone header group", ocmd(b"7 0 R"), True),
             ("a lone header group in an array", ocmd(b"[7 0 R]"), True),
             ("two groups", ocmd(b"[7 0 R 8 0 R]"), False),
             ("a background group", ocmd(b"[8 0 R]"), False),
             ("a group itself, not a membership dictionary", b"7 0 R", False)]
    for name, oc, removed in cases:
        form = stream(b"0 0 1 rg 0 0 50 10 re f",
                      b" /Type /XObject /Subtype /Form /BBox [0 0 50 10] /OC " + oc)
        pdf = assemble(b"", [form, hf, background], content=b"q 1 0 0 1 100 750 cm /Fm0 Do Q").replace(
            b"/Resources << /Font << /F1 5 0 R >> >>", b"/Resources << /XObject << /Fm0 6 0 R >> >>")
        raw = work / "layer.raw.pdf"
        raw.write_bytes(pdf)
        fixed = work / "layer.pdf"
        assert t.run(["qpdf", raw, fixed]).returncode in (0, 3)
        out = work / "layer.out.pdf"
        rc, answer = clean(fixed, out)
        assert rc == 0, (name, answer)
        assert (PROVENANCE in answer["notices"]) == removed, (name, answer)
        check(out)
        forms = [v["stream"]["dict"] for v in objects_of(out).values()
                 if "stream" in v and v["stream"]["dict"].get("/Subtype") == "/Form"]
        assert len(forms) == 1 and ("/OC" in forms[0]) != removed, (name, forms)
        assert b"0 0 1 rg" in t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout, name
        assert render(out) == render(fixed), name


JOINED = "Page content stored as several streams was joined into one stream at token boundaries."
INLINE = ("Canonical unfiltered inline page images were normalized for verified pixel redaction; unsupported inline "
          "formats remain refused.")
MARKED = ("Marked-content properties and alternate text were removed from all pages and appearances in the redacted "
          "copy; optional-content layers remain unsupported.")


def render(path):
    return t.run(["pdftoppm", "-r", "50", path]).stdout


def content_passes(work):
    """Joined contents, inline images and marked content: the render never changes."""
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    rgb = bytes(range(48))  # a 4 x 4 RGB image, 8 bits
    inline = b"q 100 0 0 100 50 500 cm BI /W 4 /H 4 /BPC 8 /CS /RGB ID\n" + rgb + b"\nEI Q"
    filtered = b"q 100 0 0 100 50 500 cm BI /W 4 /H 4 /BPC 8 /CS /RGB /F /AHx ID\n" + rgb.hex().encode() + b">\nEI Q"
    cases = [
        ("two streams meeting at white space", [b"BT /F1 12 Tf 100 700 Td (Hello", b" world) Tj ET"], None, None),
        ("two streams meeting at white space", [b"BT /F1 12 Tf 100 700 Td ", b"(Hello world) Tj ET"], [JOINED], None),
        ("two streams split inside a token", [b"BT /F1 12 Tf 100 70", b"0 Td (Hello world) Tj ET"], None,
         "This PDF has malformed content that cannot be redacted safely."),
        ("an unfiltered RGB inline image", [inline], [INLINE], None),
        ("a filtered inline image", [filtered], None, "This PDF has an inline image that cannot be normalized safely."),
        ("an inline image inside text", [b"BT " + inline + b" ET"], None,
         "This PDF has inline images that cannot be normalized safely."),
        ("marked content", [b"/P <</MCID 0>> BDC BT /F1 12 Tf 100 700 Td (Hello world) Tj ET EMC "
                            b"/Span <</ActualText <FEFF2060>>> BDC EMC /X MP"], [MARKED], None),
        ("optional content", [b"/OC /L1 BDC BT /F1 12 Tf 100 700 Td (Hello world) Tj ET EMC"], None,
         "Optional-content layers cannot be removed safely during redaction."),
        ("an unbalanced EMC", [b"EMC BT /F1 12 Tf 100 700 Td (Hello world) Tj ET"], None,
         "This PDF has marked content that cannot be removed safely."),
    ]
    cases[0] = ("a string split across streams", cases[0][1], None, "This PDF has malformed content that cannot be "
                                                                      "redacted safely.")
    for name, parts, notices, refusal in cases:
        objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 4 0 R >> >> "
                   b"/Contents [" + b" ".join(b"%d 0 R" % (5 + i) for i in range(len(parts))) + b"] >>", font]
        objects += [b"<< /Length %d >>\nstream\n%s\nendstream" % (len(p), p) for p in parts]
        data = bytearray(b"%PDF-1.7\n")
        offsets = []
        for i, body in enumerate(objects):
            offsets.append(len(data))
            data += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
        xref = len(data)
        n = len(objects) + 1
        data += b"xref\n0 %d\n0000000000 65535 f \n" % n + b"".join(b"%010d 00000 n \n" % o for o in offsets)
        data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n, xref)
        pdf = work / "content.pdf"
        pdf.write_bytes(bytes(data))
        out = work / "content.out.pdf"
        out.unlink(missing_ok=True)
        rc, answer = clean(pdf, out)
        if refusal:
            assert rc == 1 and answer == {"ok": False, "code": "PDF_UNSUPPORTED", "message": refusal}, (name, answer)
            assert not out.exists()
            continue
        assert rc == 0 and answer["notices"] == notices + [TOUCHED], (name, answer)
        check(out)
        assert render(out) == render(pdf), name
        assert text_of(out) == text_of(pdf), name
        unpacked = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
        if notices == [INLINE]:
            assert b"/QuenlowInline0 Do" in unpacked and b"BI" not in unpacked, name
            listed = t.run(["pdfimages", "-list", out]).stdout.splitlines()[2:]
            assert len(listed) == 1 and listed[0].split()[2:5] == [b"image", b"4", b"4"], listed
        if notices == [MARKED]:
            # qpdf --qdf writes hex strings in lower case.
            assert b"/span <</actualtext <feff2060>>> bdc" in unpacked.lower() and b"MCID" not in unpacked, name
            assert b" MP" not in unpacked, name
        if notices == [JOINED]:
            pages = json.loads(t.run(["qpdf", "--json", "--json-key=pages", out]).stdout)["pages"]
            assert len(pages[0]["contents"]) == 1, pages


def shared_inline_pdf():
    """Two pages drawing one content stream with an inline image."""
    rgb = bytes(range(48))
    content = b"q 100 0 0 100 50 500 cm BI /W 4 /H 4 /BPC 8 /CS /RGB ID\n" + rgb + b"\nEI Q"
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << >> /Contents 5 0 R >>"
    return numbered([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page,
                     page, stream(content)])


def shared_inline_image(work):
    """Two pages drawing one content stream with an inline image: both pages paint the image
    XObject it becomes."""
    pdf = work / "shared-inline.pdf"
    pdf.write_bytes(shared_inline_pdf())
    out = work / "shared-inline.out.pdf"
    rc, answer = clean(pdf, out)
    assert rc == 0 and INLINE in answer["notices"], answer
    check(out)
    assert render(out) == render(pdf)
    listed = t.run(["pdfimages", "-list", out]).stdout.splitlines()[2:]
    assert [line.split()[0] for line in listed] == [b"1", b"2"], listed


def final_removal(work):
    """--final: named destinations made explicit, then the document-level data goes; the
    omissions notice names what, in its order."""
    objects = [b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (here) >>",
               b"<< /Names [(here) [3 0 R /XYZ 0 800 0]] >>",
               b"<< /Title (Secret outline) /Parent 9 0 R /Dest [3 0 R /Fit] >>",
               b"<< /Type /Outlines /First 8 0 R /Last 8 0 R /Count 1 >>",
               b"<< /Title (Secret title) /Author (Someone) >>",
               b"<< /Type /ExtGState /AAPL:AA false /HT << /Type /Halftone /HalftoneType 1 /Frequency 60 "
               b"/Angle 45 /SpotFunction /Round >> >>"]
    pdf = work / "final.pdf"
    pdf.write_bytes(assemble(b" /Names << /Dests 7 0 R >> /Outlines 9 0 R /PageMode /UseOutlines", objects,
                             trailer_extra=b" /Info 10 0 R",
                             page_extra=b" /Annots [6 0 R]").replace(
        b"/Font << /F1 5 0 R >> >>", b"/Font << /F1 5 0 R >> /ExtGState << /G 11 0 R >> >>"))
    # The replacement moved the offsets: rebuild the file so that it is sound.
    fixed = work / "final.fixed.pdf"
    assert t.run(["qpdf", pdf, fixed]).returncode in (0, 3)
    out = work / "final.out.pdf"
    rc, answer = clean(fixed, out, "--final")
    assert rc == 0, answer
    assert "The redacted copy omits document information, bookmarks, named-destination labels." in answer["notices"]
    assert "Producer graphics-state flags and halftone screens were removed from the redacted copy." in answer["notices"]
    check(out)
    catalog, trailer = catalog_of(out)
    for key in ("/Outlines", "/Names", "/PageMode", "/Info"):
        assert key not in catalog, (key, catalog)
    assert "/Info" not in trailer and "/ID" not in trailer, trailer
    unpacked = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
    for word in (b"Secret", b"Someone", b"AAPL", b"/HT"):
        assert word not in unpacked, word
    links = [v["value"] for v in objects_of(out).values()
             if isinstance(v.get("value"), dict) and v["value"].get("/Subtype") == "/Link"]
    assert len(links) == 1 and isinstance(links[0]["/Dest"], list) and links[0]["/Dest"][1] == "/XYZ", links
    # Without --final the outline stays; the notice says what a final copy leaves out.
    rc, answer = clean(fixed, work / "kept.out.pdf")
    assert rc == 0 and "/Outlines" in catalog_of(work / "kept.out.pdf")[0]
    outline = Path(t.CORPUS) / "py-pdf" / "006-pdflatex-outline__pdflatex-outline.pdf"
    if outline.is_file():
        rc, answer = clean(outline, work / "outline.out.pdf", "--final")
        assert rc == 0 and any(n.startswith("The redacted copy omits document information, bookmarks")
                               for n in answer["notices"]), answer
        catalog, trailer = catalog_of(work / "outline.out.pdf")
        assert "/Outlines" not in catalog and "/Info" not in trailer and "/ID" not in trailer
        assert text_of(work / "outline.out.pdf") == text_of(outline)


RASTER_FIELDS = "Interactive form fields that repeated marked text or belonged to a page image were removed."
RASTER_ANNOTS = "Annotations containing marked text or embedded files were removed from other pages."


def raster_pdf():
    """Two pages with fields, notes, page labels and document data; page 1 says "Codeword"."""
    def page(n, annots):
        return (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> "
                b"/Contents %d 0 R /Annots [%s] >>" % (n, annots))
    first = b"BT /F1 12 Tf 100 700 Td (Codeword on the first page) Tj ET"
    second = b"BT /F1 12 Tf 100 700 Td (Second page) Tj ET"
    bodies = [b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R 9 0 R 10 0 R] >> /Lang (en-GB) "
              b"/Outlines << /Count 0 >> /PageMode /UseOutlines /Names << >> /StructTreeRoot << >> "
              b"/PageLabels << /Nums [0 << /S /D /P (Appendix-) >> 1 13 0 R] >> >>",
              b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
              page(6, b"8 0 R"), page(7, b"9 0 R 10 0 R 11 0 R 12 0 R"),
              b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
              stream(first), stream(second),
              b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (one) /V (x) /Rect [0 0 9 9] /P 3 0 R >>",
              b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (two) /V (the Codeword again) /Rect [0 0 9 9] /P 4 0 R >>",
              b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (three) /V (kept) /Rect [0 20 9 29] /P 4 0 R "
              b"/AA << /K << /S /JavaScript /JS (x) >> >> >>",
              b"<< /Type /Annot /Subtype /Text /Rect [0 40 9 49] /Contents (about Codeword) >>",
              b"<< /Type /Annot /Subtype /Text /Rect [0 60 9 69] /Contents (harmless) >>",
              b"<< /S /r /P (Annex-) >>"]
    return numbered(bodies, b" /Info << /Title (Codeword) >>")


def rasterised(work):
    """Page 1 became an image: its widget, a field on page 2 repeating the removed word, a note
    repeating it and an attachment go; the catalog keeps only the listed keys; nothing reaches
    page 1's original content."""
    data = raster_pdf()
    pdf = work / "raster.pdf"
    pdf.write_bytes(data)
    out = work / "raster.out.pdf"
    rc, answer = clean(pdf, out, "--rasterised", "1", "--removed-text", "Codeword")
    assert rc == 0, answer
    assert answer["notices"] == [RASTER_FIELDS, RASTER_ANNOTS, ACCESSIBILITY], answer
    check(out)
    catalog, trailer = catalog_of(out)
    assert sorted(catalog) == ["/AcroForm", "/Lang", "/PageLabels", "/Pages", "/Type"], catalog
    assert "/Info" not in trailer
    unpacked = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
    assert b"Codeword" not in unpacked and b"JavaScript" not in unpacked
    # Page labels keep their numbering and lose their prefixes, direct or not.
    assert b"Appendix" not in unpacked and b"Annex" not in unpacked
    labels = json.loads(t.run(["qpdf", "--json", "--json-key=pagelabels", out]).stdout)["pagelabels"]
    assert [label["label"].get("/S") for label in labels] == ["/D", "/r"], labels
    assert not any("/P" in label["label"] for label in labels), labels
    assert b"(three)" in unpacked and b"harmless" in unpacked and b"Second page" in unpacked
    assert text_of(out).split() == [b"Second", b"page"], text_of(out)
    # Original content still reached from retained data refuses.
    shared = data.replace(b"/Contents (harmless)", b"/Contents (harmles) /X 6 0 R")
    (work / "shared.pdf").write_bytes(shared)
    rc, answer = clean(work / "shared.pdf", work / "shared.out.pdf", "--rasterised", "1", "--removed-text", "Codeword")
    assert rc == 1 and answer["message"] == "Original content from a page image is still shared with retained PDF data."
    # An annotation list naming an object that is not there: the rest is cleaned as before.
    dangling = data.replace(b"/Annots [9 0 R 10 0 R 11 0 R 12 0 R]", b"/Annots [9 0 R 10 0 R 11 0 R 99 0 R]")
    assert dangling != data
    (work / "dangling.pdf").write_bytes(dangling)
    rc, answer = clean(work / "dangling.pdf", out, "--rasterised", "1", "--removed-text", "Codeword")
    assert rc == 0 and answer["notices"] == [RASTER_FIELDS, RASTER_ANNOTS, ACCESSIBILITY], answer
    check(out)


def unused_xobjects(work):
    """An image and a form the page never paints leave its resources; the painted ones stay;
    resources a form shares keep every name."""
    image = b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 " \
            b"/Length 1 >>\nstream\n\x80\nendstream"
    form = b"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Length 12 >>\nstream\n0 0 1 1 re f\nendstream"
    content = b"BT /F1 12 Tf 100 700 Td (Hello world) Tj ET q 50 0 0 50 100 500 cm /Im1 Do Q"
    for shared, gone in ((False, True), (True, False)):
        resources = b"<< /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R /Im2 7 0 R /Fm9 8 0 R >> >>"
        extra = [image, image.replace(b"\x80", b"\x10"), form]
        pdf = assemble(b"", extra, content=content).replace(b"/Resources << /Font << /F1 5 0 R >> >>",
                                                            b"/Resources 9 0 R")
        pdf = pdf.replace(b"xref\n", b"9 0 obj\n" + resources + b"\nendobj\nxref\n", 1)
        if shared:
            pdf = pdf.replace(b"/BBox [0 0 1 1] /Length 12", b"/BBox [0 0 1 1] /Resources 9 0 R /Length 12")
        raw = work / "unused.raw.pdf"
        raw.write_bytes(pdf)
        fixed = work / "unused.pdf"
        assert t.run(["qpdf", raw, fixed]).returncode in (0, 3)
        out = work / "unused.out.pdf"
        rc, answer = clean(fixed, out)
        assert rc == 0, answer
        notice = "Image and form resources that no page paints were removed from the redacted copy."
        assert (notice in answer["notices"]) == gone, (shared, answer)
        check(out)
        assert render(out) == render(fixed)
        listed = t.run(["pdfimages", "-list", out]).stdout.splitlines()[2:]
        assert len(listed) == 1, listed
        objects = objects_of(out)
        names = [set(v["value"]["/XObject"]) for v in objects.values()
                 if isinstance(v.get("value"), dict) and "/XObject" in v["value"]]
        assert names == [{"/Im1"} if gone else {"/Im1", "/Im2", "/Fm9"}], (shared, names)


def shared_appearance(work):
    """A removed widget's appearance that the page also paints: removing the widget would take
    what the page still draws, so the copy is refused, naming where the page keeps it. The
    same widget with an appearance of its own goes."""
    form = stream(b"0 0 1 RG 0 0 10 10 re S", b" /Type /XObject /Subtype /Form /BBox [0 0 10 10]")
    own = stream(b"1 0 0 RG 0 0 10 10 re S", b" /Type /XObject /Subtype /Form /BBox [0 0 10 10]")
    content = b"BT /F1 12 Tf 100 700 Td (Hello world) Tj ET q /Fm0 Do Q"
    orphan = b"<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /Parent 3 0 R /P 3 0 R /AP << /N %d 0 R >> >>"
    signature = (b"<< /Type /Annot /Subtype /Widget /FT /Sig /T (s) /V 9 0 R /Rect [0 0 10 10] /P 3 0 R "
                 b"/AP << /N %d 0 R >> >>")
    cases = [("an orphaned widget", b"", orphan, ORPHANS),
             ("a signature widget", b" /AcroForm << /Fields [6 0 R] /SigFlags 3 >>", signature, SIGNATURES)]
    for name, catalog, widget in ((n, c, w) for n, c, w, _ in cases):
        for appearance, shared in ((7, True), (8, False)):
            pdf = assemble(catalog, [widget % appearance, form, own, b"<< /Type /Sig /Contents <00> >>"],
                           content=content, page_extra=b" /Annots [6 0 R]").replace(
                b"/Font << /F1 5 0 R >> >>", b"/Font << /F1 5 0 R >> /XObject << /Fm0 7 0 R >> >>")
            raw = work / "appearance.raw.pdf"
            raw.write_bytes(pdf)
            fixed = work / "appearance.pdf"
            assert t.run(["qpdf", raw, fixed]).returncode in (0, 3)
            out = work / "appearance.out.pdf"
            out.unlink(missing_ok=True)
            rc, answer = clean(fixed, out, "--allow-signature-removal")
            if shared:
                assert rc == 1 and answer == {"ok": False, "code": "PDF_UNSUPPORTED", "message": (
                    "This PDF shares discarded ancillary data with retained content "
                    "(Root/Pages/Kids/0/Resources/XObject/Fm0). No redacted copy was created.")}, (name, answer)
                assert not out.exists(), name
                continue
            notice = next(n for c, _, _, n in cases if c == name)
            assert rc == 0 and notice in answer["notices"], (name, answer)
            check(out)
            page = ["pdftoppm", "-r", "50", "-hide-annotations"]
            assert t.run(page + [out]).stdout == t.run(page + [fixed]).stdout, name
            unpacked = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
            assert b"/Widget" not in unpacked and b"1 0 0 RG" not in unpacked and b"0 0 1 RG" in unpacked, name


def sampled_function(work):
    """A compressed sampled function is stored again as its samples: the gradient is drawn the
    same."""
    import zlib
    samples = bytes(v for i in range(64) for v in (i * 4, 255 - i * 4, 128))
    packed = zlib.compress(samples)
    function = (b"<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [64] /BitsPerSample 8 "
                b"/Filter /FlateDecode /Length %d >>\nstream\n" % len(packed)) + packed + b"\nendstream"
    shading = b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 600 0] /Function 6 0 R >>"
    pdf = assemble(b"", [function, shading], content=b"q 0 0 600 400 re W n /Sh0 sh Q").replace(
        b"/Resources << /Font << /F1 5 0 R >> >>", b"/Resources << /Shading << /Sh0 7 0 R >> >>")
    raw = work / "sampled.raw.pdf"
    raw.write_bytes(pdf)
    fixed = work / "sampled.pdf"
    assert t.run(["qpdf", raw, fixed]).returncode in (0, 3)
    out = work / "sampled.out.pdf"
    rc, answer = clean(fixed, out)
    assert rc == 0, answer
    assert "Sampled gradient functions were stored again as their exact sample tables in the redacted copy." in \
        answer["notices"], answer
    check(out)
    assert render(out) == render(fixed)


def corpus_files(work):
    corpus = Path(t.CORPUS)
    if not corpus.is_dir():
        print(f"the shared corpus is absent ({t.CORPUS}); its files skipped")
        return
    xmp = corpus / "py-pdf" / "020-xmp__output_with_metadata_pymupdf.pdf"
    rc, answer = clean(xmp, work / "xmp.out.pdf")
    assert rc == 0, answer
    assert b"/Metadata" not in t.run(["qpdf", "--qdf", "--object-streams=disable", work / "xmp.out.pdf", "-"]).stdout
    attached = corpus / "py-pdf" / "025-attachment__with-attachment.pdf"
    rc, answer = clean(attached, work / "attached.out.pdf")
    assert rc == 0 and ATTACHED in answer["notices"], answer
    assert b"has no embedded files" in t.run(["qpdf", "--list-attachments", work / "attached.out.pdf"]).stdout
    tagged = corpus / "debian" / "simh_faq.pdf"
    rc, answer = clean(tagged, work / "tagged.out.pdf")
    assert rc == 0 and ACCESSIBILITY in answer["notices"], answer
    unpacked = t.run(["qpdf", "--qdf", "--object-streams=disable", work / "tagged.out.pdf", "-"]).stdout
    for word in (b"/StructTreeRoot", b"/MarkInfo", b"/StructParent", b" BDC"):
        assert word not in unpacked, word
    assert MARKED in answer["notices"], answer
    assert text_of(work / "tagged.out.pdf") == text_of(tagged)
    filtered = corpus / "py-pdf" / "008-reportlab-inline-image__inline-image.pdf"
    rc, answer = clean(filtered, work / "filtered.out.pdf")
    assert rc == 1 and answer["message"] == "This PDF has an inline image that cannot be normalized safely.", answer
    signed_pdf = corpus / "qpdf" / "qpdf__qtest__qpdf__digitally-signed.pdf"
    out = work / "unsigned.out.pdf"
    rc, answer = clean(signed_pdf, out, "--allow-signature-removal")
    assert rc == 0 and answer["signaturesRemoved"] is True and answer["notices"][0] == SIGNATURES, answer
    check(out)
    doc = objects_of(out)
    values = [v.get("value") for v in doc.values() if isinstance(v.get("value"), dict)]
    assert not any(v.get("/FT") == "/Sig" for v in values)
    assert not any("/Perms" in v or "/SigFlags" in v for v in values)
    # The page's own text stays; the signature's widget (and the text its appearance drew) went.
    assert text_of(out).split() == [b"Potato"], text_of(out)


def signed(work):
    pdf = Path(t.CORPUS) / "qpdf" / "qpdf__qtest__qpdf__digitally-signed.pdf"
    if not pdf.is_file():
        print(f"the signed file is absent ({t.CORPUS}); skipped")
        return
    rc, answer = clean(pdf, work / "signed.out.pdf")
    assert rc == 1 and answer == {"ok": False, "code": "PDF_SIGNED", "message": (
        "Changing this digitally signed PDF would invalidate its signature. Allow signature removal to redact an "
        "unsigned copy.")}, answer


def main():
    t.need("qpdf", "pdftotext", "pdftoppm", "pdfimages")
    work = t.scratch()
    catalog_passes(work)
    opening(work)
    index_repair(work)
    object_passes(work)
    header_footer_layer(work)
    content_passes(work)
    shared_inline_image(work)
    final_removal(work)
    rasterised(work)
    unused_xobjects(work)
    shared_appearance(work)
    sampled_function(work)
    signed(work)
    corpus_files(work)
    print("catalog passes, the opening and a signed file checked")


if __name__ == "__main__":
    main()
