#!/usr/bin/env python3
"""Form job speed on a generated 200-page form with 5,000 text fields and 1,000 checkboxes:
fillForm of every field (Liberation fonts as assets) against `pdftk IN fill_form DATA
output OUT` (Debian's pdftk-java) with the same values as XFDF, and readForm against
`qpdf --json --json-key=acroform`. Figures are wall-time ratios from one run (ours /
theirs: below 1 means we are faster); both filled outputs are checked with qpdf --check.
pdftk does not draw appearances unless asked; the job draws every text field's.

    bench/forms.py
Builds a release tree in build/release first.
"""
import json
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from xml.sax.saxutils import escape

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "annotations"))
from make_fixtures import assemble  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
FONTS = Path("/usr/share/fonts/truetype/liberation2")
PAGES, TEXTS, BOXES = 200, 5000, 1000


def big_form():
    """Catalog 1, pages 2, the font 3, page n at 10 + n; widgets from 1000 on."""
    per_text, per_box = TEXTS // PAGES, BOXES // PAGES
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               5: (b"/Type /XObject /Subtype /Form /BBox [0 0 12 12]", b"0 g 2 2 8 8 re f"),
               6: (b"/Type /XObject /Subtype /Form /BBox [0 0 12 12]", b"")}
    fields, kids, num = [], [], 1000
    for p in range(PAGES):
        annots = []
        for i in range(per_text):
            y = 760 - i * 28
            objects[num] = (b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (t%d_%d) /Rect [72 %d 300 %d] "
                            b"/DA (/Helv 10 Tf 0 g) /F 4 /P %d 0 R >>" % (p, i, y - 20, y, 10 + p))
            annots.append(num)
            num += 1
        for i in range(per_box):
            y = 760 - i * 28
            objects[num] = (b"<< /Type /Annot /Subtype /Widget /FT /Btn /T (c%d_%d) /V /Off /AS /Off "
                            b"/Rect [400 %d 412 %d] /F 4 /P %d 0 R /AP << /N << /Yes 5 0 R /Off 6 0 R >> >> >>"
                            % (p, i, y - 12, y, 10 + p))
            annots.append(num)
            num += 1
        fields += annots
        objects[10 + p] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [%s] >>" % (
            b" ".join(b"%d 0 R" % a for a in annots))
        kids.append(10 + p)
    objects[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), PAGES)
    objects[4] = b"<< /Fields [%s] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >>" % (
        b" ".join(b"%d 0 R" % f for f in fields))
    return assemble(objects)


def values():
    out = {}
    for p in range(PAGES):
        for i in range(TEXTS // PAGES):
            out[f"t{p}_{i}"] = f"Value {p}.{i} filled"
        for i in range(BOXES // PAGES):
            out[f"c{p}_{i}"] = True
    return out


def xfdf(vals):
    rows = []
    for name, value in vals.items():
        text = "Yes" if value is True else str(value)
        rows.append(f'<field name="{escape(name)}"><value>{escape(text)}</value></field>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<xfdf xmlns="http://ns.adobe.com/xfdf/" xml:space="preserve">'
            f'<fields>{"".join(rows)}</fields></xfdf>\n')


def run(cmd):
    start = time.perf_counter()
    r = subprocess.run([str(c) for c in cmd], capture_output=True)
    return time.perf_counter() - start, r


def checked(path):
    return subprocess.run(["qpdf", "--check", str(path)], capture_output=True).returncode == 0


def main():
    subprocess.run(["cmake", "-S", ROOT, "-B", ROOT / "build" / "release", "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", ROOT / "build" / "release", "--target", "tarvik-job"], check=True,
                   capture_output=True)
    job = ROOT / "build" / "release" / "tools" / "tarvik-job" / "tarvik-job"
    work = Path(tempfile.mkdtemp(prefix="tarvik-bench-forms-"))
    try:
        form = work / "form.pdf"
        form.write_bytes(big_form())
        vals = values()
        (work / "options.json").write_text(json.dumps({"values": vals}))
        (work / "data.xfdf").write_text(xfdf(vals))

        ours_fill, r = run([job, "fillForm", form, f"@{work / 'options.json'}", "-o", work / "ours.pdf",
                            "--fonts", FONTS])
        if r.returncode != 0:
            sys.exit(f"fillForm failed: {r.stdout.decode()[:300]}")
        ours_read, r = run([job, "readForm", form])
        if r.returncode != 0:
            sys.exit(f"readForm failed: {r.stdout.decode()[:300]}")
        fields = len(json.loads(r.stdout)["fields"])
        qpdf_read, r = run(["qpdf", "--json", "--json-key=acroform", form])
        print(f"form: {PAGES} pages, {fields} fields, {form.stat().st_size:,} bytes")
        print(f"fillForm {ours_fill:.3f} s, qpdf --check {'clean' if checked(work / 'ours.pdf') else 'FAILS'}")
        print(f"readForm {ours_read:.3f} s; qpdf --json acroform {qpdf_read:.3f} s; ratio {ours_read / qpdf_read:.2f}")
        if shutil.which("pdftk"):
            theirs_fill, r = run(["pdftk", form, "fill_form", work / "data.xfdf", "output", work / "pdftk.pdf"])
            if r.returncode == 0:
                print(f"pdftk fill_form {theirs_fill:.3f} s, qpdf --check "
                      f"{'clean' if checked(work / 'pdftk.pdf') else 'FAILS'}; ratio {ours_fill / theirs_fill:.2f}")
            else:
                print(f"pdftk failed: {r.stderr.decode()[:300]}")
        else:
            print("pdftk is not installed (pdftk-java): no fill comparison")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
