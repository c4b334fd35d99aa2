"""Form fixtures of our own, written object by object: a two-page form with text fields
(single line, multiline, comb, a field under a parent), a check box with its own
appearances, a radio group of three, a combo box whose options are pairs, a list box and a
read-only field; a rotated page; and flat forms written with ghostscript from PostScript
for detectFormFields. None sets NeedAppearances, so other readers draw what the engine
writes.

    python3 tests/forms/form_fixtures.py OUT_DIR
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "annotations"))
from make_fixtures import assemble  # noqa: E402

HELV = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def stream(entries, data):
    return (entries, data)


def check_appearances(on, first):
    """Objects for an on and an off appearance of a 14 x 14 box, numbered from `first`."""
    return {
        first: stream(b"/Type /XObject /Subtype /Form /BBox [0 0 14 14]", b"q 0 g 3 3 8 8 re f Q"),
        first + 1: stream(b"/Type /XObject /Subtype /Form /BBox [0 0 14 14]", b"q 0 G 0.5 0.5 13 13 re S Q"),
    }, b"<< /N << /%s %d 0 R /Off %d 0 R >> >>" % (on, first, first + 1)


def text_form(rotate=0):
    """Page 3 (612 x 792, rotated by `rotate`) and page 4; fields as listed in FIELDS."""
    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate %d /Contents 6 0 R "
           b"/Resources << /Font << /F1 7 0 R >> >> /Annots [10 0 R 11 0 R 12 0 R 13 0 R 20 0 R 21 0 R 22 0 R "
           b"23 0 R 24 0 R 25 0 R 27 0 R] >>" % rotate,
        4: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R "
           b"/Resources << /Font << /F1 7 0 R >> >> /Annots [30 0 R] >>",
        5: b"<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 24 0 R 25 0 R 26 0 R 27 0 R 30 0 R] "
           b"/DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 7 0 R >> >> >>",
        6: stream(b"", b"BT /F1 12 Tf 72 760 Td (Application form) Tj ET"),
        7: HELV,
        8: stream(b"", b"BT /F1 12 Tf 72 760 Td (Second page) Tj ET"),
        10: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /TU (Your name) /Rect [150 700 400 722] "
            b"/DA (/Helv 12 Tf 0 g) /F 4 /P 3 0 R >>",
        11: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (comments) /Ff 4096 /Rect [150 560 400 680] "
            b"/DA (/Helv 10 Tf 0 0 1 rg) /F 4 /P 3 0 R /MK << /BC [0 0 0] >> >>",
        12: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (code) /Ff 16777216 /MaxLen 6 /Rect [150 520 270 542] "
            b"/DA (/Cour 14 Tf 0 g) /F 4 /P 3 0 R /Q 1 >>",
        13: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (locked) /Ff 1 /V (fixed) /Rect [150 480 300 500] "
            b"/DA (/Helv 11 Tf 0 g) /F 4 /P 3 0 R >>",
        14: b"<< /T (applicant) /Kids [20 0 R] >>",
        20: b"<< /Type /Annot /Subtype /Widget /Parent 14 0 R /FT /Tx /T (email) /Rect [150 440 400 462] "
            b"/DA (/Helv 0 Tf 0 g) /F 4 /P 3 0 R >>",
        21: b"<< /Type /Annot /Subtype /Widget /Parent 26 0 R /Rect [150 400 164 414] /AS /Off /F 4 /P 3 0 R "
            b"/AP %s >>",
        22: b"<< /Type /Annot /Subtype /Widget /Parent 26 0 R /Rect [200 400 214 414] /AS /green /F 4 /P 3 0 R "
            b"/AP %s >>",
        23: b"<< /Type /Annot /Subtype /Widget /Parent 26 0 R /Rect [250 400 264 414] /AS /Off /F 4 /P 3 0 R "
            b"/AP %s >>",
        24: b"<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Off /AS /Off /Rect [150 360 164 374] "
            b"/F 4 /P 3 0 R /AP %s >>",
        25: b"<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (fruit) /V (a) "
            b"/Opt [[(a) (Apple)] [(b) (Banana)] (Cherry)] /Rect [150 320 300 342] /DA (/Helv 11 Tf 0 g) "
            b"/F 4 /P 3 0 R >>",
        26: b"<< /FT /Btn /Ff 49152 /T (colour) /V /green /Kids [21 0 R 22 0 R 23 0 R] >>",
        27: b"<< /Type /Annot /Subtype /Widget /FT /Ch /T (sizes) /Opt [(Small) (Medium) (Large)] /V (Small) "
            b"/Rect [150 220 300 300] /DA (/Helv 12 Tf 0 g) /F 4 /P 3 0 R >>",
        30: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (city) /Rect [72 600 300 622] /DA (/Helv 12 Tf 0 g) "
            b"/F 4 /P 4 0 R >>",
    }
    n = 40
    for num, on in ((21, b"red"), (22, b"green"), (23, b"blue"), (24, b"Yes")):
        more, ap = check_appearances(on, n)
        objects.update(more)
        objects[num] = objects[num] % ap
        n += 2
    return assemble(objects)


# name -> (type, first page, widget count)
FIELDS = {
    "name": ("text", 1, 1), "comments": ("text", 1, 1), "code": ("text", 1, 1), "locked": ("text", 1, 1),
    "applicant.email": ("text", 1, 1), "colour": ("radio", 1, 3), "agree": ("checkbox", 1, 1),
    "fruit": ("dropdown", 1, 1), "sizes": ("dropdown", 1, 1), "city": ("text", 2, 1),
}

# Lines of the flat form: text, x, baseline y (PostScript space, 612 x 792), page.
FLAT_LINES = [
    ("Name: ________", 72, 700, 1),
    ("( ) I agree", 72, 660, 1),
    ("Date of birth:", 300, 620, 1),
    ("[ ] Option one", 72, 580, 1),
    ("Phone number: ____________", 72, 540, 2),
    ("Signature:", 72, 500, 2),
]


def ps_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def flat_form_postscript():
    out = ["%!PS", "<< /PageSize [612 792] >> setpagedevice"]
    for page in (1, 2):
        out.append("/Helvetica findfont 12 scalefont setfont")
        for text, x, y, p in FLAT_LINES:
            if p == page:
                out.append(f"{x} {y} moveto {ps_string(text)} show")
        out.append("showpage")
    return "\n".join(out) + "\n"


def write_all(folder):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "form.pdf").write_bytes(text_form())
    (folder / "form-rot90.pdf").write_bytes(text_form(90))
    (folder / "flat.ps").write_text(flat_form_postscript())


if __name__ == "__main__":
    write_all(sys.argv[1])
