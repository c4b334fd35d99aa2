"""The page engine's redaction drivers write what the native ones write: `wasm_tool.mjs
apply-redactions` and `offpage-text` against `tarvik-dev` on the kinds of the kind test and
on small files of their own (text, paths, an image, a form, a refusal), byte for byte.

Needs the module from the emscripten build (build/wasm-check/page-engine, or
TARVIK_PAGE_ENGINE) and pako from web/node_modules; skips when either is absent."""
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[0] / "wasm"))
sys.path.insert(0, str(HERE.parents[0] / "support"))
import rewrite_kinds as k  # noqa: E402
import tarvik_test as t  # noqa: E402
import test_wasm_parity as parity  # noqa: E402

WASM_TOOL = HERE.parents[0] / "wasm" / "wasm_tool.mjs"


def small_files(work):
    """Hand-written pages: a cut word, a stroked path, a CMYK image, a form, off-page text,
    and a page the rewriter refuses."""
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    image = b"<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceCMYK /BitsPerComponent 8 " \
            b"/Length 32 >>\nstream\n" + b"\x7f" * 32 + b"\nendstream"
    form_content = b"BT /F1 12 Tf 100 650 Td (Formword here) Tj ET"
    form = b"<< /Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> >> " \
           b"/Length %d >>\nstream\n%s\nendstream" % (len(form_content), form_content)
    cases = {
        "text": b"BT /F1 12 Tf 100 700 Td (Hello world) Tj -600 -20 Td (Off the page) Tj ET % note\n"
                b"q 2 w 100 690 50 40 re S Q q 40 0 0 20 100 600 cm /Im Do Q /Fm Do",
        "refused": b"BT /F1 12 Tf 100 700 Td (Hello) Tj ET (x) g",
    }
    out = []
    for name, content in cases.items():
        objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 5 0 R >> "
                   b"/XObject << /Im 6 0 R /Fm 7 0 R >> >> /Contents 4 0 R >>",
                   b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content), font, image, form]
        data = bytearray(b"%PDF-1.7\n")
        offsets = []
        for i, body in enumerate(objects):
            offsets.append(len(data))
            data += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
        xref = len(data)
        data += b"xref\n0 8\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
        data += b"trailer\n<< /Size 8 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
        pdf = work / f"{name}.pdf"
        pdf.write_bytes(bytes(data))
        marks = work / f"{name}.marks.json"
        marks.write_text(json.dumps([{"page": 1, "rect": [99, 640, 140, 715]}, {"page": 1, "rect": [99, 599, 120, 621]}]))
        out.append((pdf, marks))
    return out


def both(work, label, args_native, args_wasm, out_native, out_wasm, env):
    a = t.run([t.tool("tarvik-dev"), *args_native], timeout=600)
    b = t.run(["node", WASM_TOOL, *args_wasm], env=env, timeout=600)
    assert a.returncode == b.returncode, (label, a.returncode, b.returncode, a.stdout, b.stdout, b.stderr[-500:])
    assert a.stdout == b.stdout, (label, a.stdout[:500], b.stdout[:500])
    if a.returncode == 0:
        assert out_native.read_bytes() == out_wasm.read_bytes(), (label, "written files differ")
    return a.returncode


def main():
    env = parity.environment()
    t.need("qpdf", "pdftotext", "pdfinfo", "ps2pdf", "pdffonts")
    work = t.scratch()
    compared = 0
    runs = [(pdf, marks) for pdf, marks in small_files(work)]
    for pdf, page, _ in k.kinds(work):
        _, marks = k.marks_file(work, pdf, page)
        runs.append((pdf, marks))
    for pdf, marks in runs:
        label = Path(pdf).name
        n, w = work / "native.pdf", work / "wasm.pdf"
        for extra in ([], ["--modes", "1,1,0"], ["--no-scrub"]):
            both(work, label, ["apply-redactions", pdf, marks, "-o", n, *extra],
                 ["apply-redactions", pdf, marks, "-o", w, *extra], n, w, env)
            compared += 1
        both(work, label, ["offpage-text", pdf, "-o", n], ["offpage-text", pdf, "-o", w], n, w, env)
        compared += 1
    print(f"{compared} runs wrote the same bytes in both engines")


if __name__ == "__main__":
    main()
