"""Shared steps of the form tests: the jobs through tarvik-job, and what qpdf and pypdf
say of a form's fields."""
import json
import os
import sys
from pathlib import Path

# pypdf and PIL are Debian's (python3-pypdf, python3-pil): run under Debian's own python.
DEBIAN_PYTHON = "/usr/bin/python3"
if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and os.path.exists(DEBIAN_PYTHON) \
        and "TARVIK_FORMS_REEXEC" not in os.environ:
    os.environ["TARVIK_FORMS_REEXEC"] = "1"
    os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, sys.argv[0], *sys.argv[1:]])

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

FONTS = Path("/usr/share/fonts/truetype/liberation2")


def job(name, pdf, options=None, out=None, timeout=300):
    """(exit code, answer as JSON or None)."""
    args = [t.tool("tarvik-job"), name, pdf, json.dumps(options or {})]
    if out is not None:
        args += ["-o", out]
    args += ["--fonts", FONTS]
    r = t.run(args, timeout=timeout)
    try:
        answer = json.loads(r.stdout.decode())
    except ValueError:
        answer = None
    return r.returncode, answer


def qpdf_json(pdf, *keys):
    args = ["qpdf", "--json=2"] + [f"--json-key={k}" for k in keys] + [pdf]
    r = t.run(args, timeout=300)
    if r.returncode not in (0, 3):
        return None
    try:
        return json.loads(r.stdout.decode())
    except ValueError:
        return None


def qpdf_text(value):
    """A qpdf JSON (v2) string or name as text."""
    if isinstance(value, str):
        if value.startswith("u:"):
            return value[2:]
        if value.startswith("/"):
            return value[1:]
        if value.startswith("b:"):
            try:
                return bytes.fromhex(value[2:]).decode("latin-1")
            except ValueError:
                return value
    return value


def qpdf_check_clean(pdf):
    r = t.run(["qpdf", "--check", pdf], timeout=300)
    return r.returncode == 0 and b"WARNING" not in r.stdout + r.stderr, (r.stdout + r.stderr).decode(errors="replace")


def encrypted(pdf):
    r = t.run(["qpdf", "--is-encrypted", pdf])
    return r.returncode == 0


def qpdf_fields(pdf):
    """qpdf's widget list of the form: one entry per widget."""
    data = qpdf_json(pdf, "acroform")
    return None if data is None else data["acroform"].get("fields", [])


def view_rect(rect, box, rotation):
    """A rectangle of page space in view space: origin at the top-left corner of the
    visible box after the page's rotation, y downwards."""
    x0, y0, x1, y1 = box
    corners = [(rect[0], rect[1]), (rect[2], rect[1]), (rect[0], rect[3]), (rect[2], rect[3])]
    out = []
    for px, py in corners:
        if rotation == 90:
            out.append((py - y0, px - x0))
        elif rotation == 180:
            out.append((x1 - px, py - y0))
        elif rotation == 270:
            out.append((y1 - py, x1 - px))
        else:
            out.append((px - x0, y1 - py))
    xs, ys = [p[0] for p in out], [p[1] for p in out]
    return [min(xs), min(ys), max(xs), max(ys)]


def pypdf_reader(pdf):
    try:
        import pypdf  # noqa: F401
    except ImportError:
        return None
    import pypdf
    try:
        return pypdf.PdfReader(str(pdf))
    except Exception:  # pypdf raises many kinds on odd files
        return None


def pypdf_fields(pdf):
    reader = pypdf_reader(pdf)
    if reader is None:
        return None
    try:
        return reader.get_fields() or {}
    except Exception:
        return None


def pdftk_fields(pdf):
    """pdftk's field dump as name -> value, or None when pdftk is not installed."""
    import shutil
    if shutil.which("pdftk") is None:
        return None
    r = t.run(["pdftk", pdf, "dump_data_fields_utf8"], timeout=300)
    if r.returncode != 0:
        return None
    fields, name = {}, None
    for line in r.stdout.decode("utf-8", errors="replace").split("\n"):
        if line.startswith("FieldName: "):
            name = line[len("FieldName: "):]
            fields.setdefault(name, "")
        elif line.startswith("FieldValue: ") and name is not None:
            fields[name] = line[len("FieldValue: "):]
    return fields


def render(pdf, page, out_prefix, dpi=72):
    """The page as a PIL image (pdftoppm, crop box), or None."""
    from PIL import Image
    r = t.run(["pdftoppm", "-cropbox", "-r", str(dpi), "-f", str(page), "-l", str(page), "-png", "-singlefile",
               pdf, out_prefix], timeout=300)
    if r.returncode != 0:
        return None
    return Image.open(str(out_prefix) + ".png").convert("RGB")


def pdftotext(pdf, *extra):
    r = t.run(["pdftotext", *extra, pdf, "-"], timeout=300)
    return r.stdout.decode("utf-8", errors="replace") if r.returncode == 0 else None


# Forms checked on every run: filled by the window's form filling and by other programs.
HARD_FORMS = ["py-pdf/012-libreoffice-form__libreoffice-form.pdf", "py-pdf/010-pdflatex-forms__pdflatex-forms.pdf",
              "qpdf/qpdf__qtest__qpdf__form-filled-by-acrobat.pdf", "qpdf/qpdf__qtest__qpdf__field-types.pdf"]


def corpus_forms():
    """The corpus PDFs with form fields that open without a password, as qpdf lists them (the
    ones this run checks)."""
    if not t.CORPUS.is_dir():
        return []
    found = []
    for p in t.all_corpus_pdfs():
        data = p.read_bytes()
        if b"AcroForm" not in data and b"/ObjStm" not in data:
            continue
        if encrypted(p):
            continue
        fields = qpdf_fields(p)
        if fields:
            found.append(p)
    return t.corpus_sample(found, HARD_FORMS, "corpus forms")
