"""tarvik-dev redact-admit on small generated files and the word processor's form of the
corpus: off-page and clipped text cut out (qpdf no longer finds the string, stext --hidden
shows nothing outside the page), a marked form field removed with its widget, a refusal
with its sentence; and wasm_tool.mjs redact-admit printing and writing the same, when the
page engine is built."""
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "support"))
sys.path.insert(0, str(HERE.parents[0] / "wasm"))
import tarvik_test as t  # noqa: E402

WASM_TOOL = HERE.parents[0] / "wasm" / "wasm_tool.mjs"
FORM = t.CORPUS / "py-pdf" / "012-libreoffice-form__libreoffice-form.pdf"


def one_page(path, content, catalog=b""):
    content = content.encode()
    objects = [b"<< /Type /Catalog /Pages 2 0 R " + catalog + b" >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 4 0 R >> >> "
               b"/Contents 5 0 R >>",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
               b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)]
    return write_pdf(path, objects)


def write_pdf(path, objects):
    """Objects 1, 2, ... in order, with a classic cross-reference table."""
    data = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(data))
        data += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(data)
    data += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    data += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    path.write_bytes(bytes(data))
    return path


def hidden_chars(pdf):
    """Every character of page 1 with hidden text included: (text, quad)."""
    r = t.run([t.tool("tarvik-dev"), "stext", pdf, "1", "--hidden"])
    assert r.returncode == 0, r.stderr
    page = json.loads(r.stdout.splitlines()[0])
    return page, [(c["c"], c["quad"]) for line in page["lines"] for c in line["chars"]]


def outside(page, quad):
    xs, ys = quad[0::2], quad[1::2]
    return min(xs) < -0.01 or min(ys) < -0.01 or max(xs) > page["width"] + 0.01 or max(ys) > page["height"] + 0.01 \
        or max(xs) <= 0 or min(xs) >= page["width"]


def admit(pdf, marks, out=None):
    args = [t.tool("tarvik-dev"), "redact-admit", pdf, marks] + (["-o", out] if out else [])
    r = t.run(args)
    return r.returncode, json.loads(r.stdout)


def main():
    t.need("qpdf")
    work = t.scratch()
    none = work / "none.json"
    none.write_text("[]")
    failures = t.Failures()
    runs = []

    for name, content in [
        ("off-page", "BT /F1 10 Tf 20 50 Td (Kept) Tj ET BT /F1 10 Tf -500 50 Td (Secret) Tj ET"),
        ("clipped", "BT /F1 10 Tf 20 50 Td (Kept) Tj ET q 150 0 10 10 re W n BT /F1 10 Tf 20 80 Td (Secret) Tj ET Q"),
    ]:
        pdf = one_page(work / f"{name}.pdf", content)
        out = work / f"{name}.out.pdf"
        page, chars = hidden_chars(pdf)
        failures.check("Secret" in "".join(c for c, _ in chars), f"{name}: stext --hidden of the input shows the text")
        code, answer = admit(pdf, none, out)
        failures.check(code == 0 and answer["offPageTextPages"] == [1], f"{name}: admitted with off-page text: {answer}")
        failures.check(answer.get("notices") == [
            "Off-page text, text hidden outside a form's bounds, edge-crossing characters and text without a "
            "measurable page area were removed in full, along with hidden PDF comments on affected pages."],
            f"{name}: the off-page notice: {answer}")
        qdf = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"], text=False).stdout
        failures.check(b"Secret" not in qdf and b"(Kept)" in qdf, f"{name}: qpdf finds only the kept text")
        page, chars = hidden_chars(out)
        failures.check(not any(outside(page, q) for _, q in chars) and "".join(c for c, _ in chars) == "Kept",
                       f"{name}: stext --hidden of the output: {chars}")
        runs.append((pdf, none))

    refused = one_page(work / "refused.pdf", "BT /F1 10 Tf 20 50 Td (Kept) Tj ET",
                       b"/OpenAction << /S /URI /URI (https://example.org/) >>")
    code, answer = admit(refused, none)
    failures.check(code == 1 and answer == {"ok": False, "code": "PDF_UNSUPPORTED",
                                            "message": "Active document actions are not supported by redaction."},
                   f"a URI open action is refused: {answer}")
    runs.append((refused, none))

    # The opening and the clean-up come first, and speak for themselves.
    layers = one_page(work / "layers.pdf", "BT /F1 10 Tf 20 50 Td (Kept) Tj ET", b"/OCProperties << /OCGs [] /D << >> >>")
    code, answer = admit(layers, none)
    failures.check(code == 1 and answer.get("message") ==
                   "Optional-content layers cannot be removed safely during redaction.",
                   f"optional content is refused with the clean-up's sentence: {answer}")
    pageless = write_pdf(work / "pageless.pdf", [b"<< /Type /Catalog /Pages 2 0 R >>",
                                                 b"<< /Type /Pages /Kids [] /Count 0 >>"])
    mark = work / "mark.json"
    mark.write_text(json.dumps([{"page": 1, "rect": [0, 0, 10, 10]}]))
    code, answer = admit(pageless, mark)
    failures.check(code == 1 and answer.get("code") == "PDF_UNSUPPORTED" and "marks" not in answer.get("message", ""),
                   f"a file without pages is refused by the opening, not the marks: {answer}")
    far = work / "far.json"
    far.write_text(json.dumps([{"page": 2, "rect": [0, 0, 10, 10]}]))
    code, answer = admit(refused, far)
    failures.check(code == 1 and answer.get("message") == "This PDF has 1 page.",
                   f"a mark past the last page names the page count: {answer}")
    kept = one_page(work / "kept.pdf", "BT /F1 10 Tf 20 50 Td (Kept) Tj ET")
    code, answer = admit(kept, none)
    failures.check(code == 0 and answer["notices"] == [] and answer.get("cleanupNotices", [""])[-1] ==
                   "Characters touched by a mark are removed in full. Their visible strokes may extend outside the "
                   "marked area.", f"the clean-up's notices come apart from the check's: {answer}")
    joiner = one_page(work / "joiner.pdf", "/Span << /ActualText <FEFF2060> >> BDC BT /F1 10 Tf 20 50 Td (Kept) Tj "
                                          "ET EMC")
    code, answer = admit(joiner, none)
    failures.check(code == 0, f"the word-joiner span the clean-up keeps is admitted: {answer}")
    runs += [(layers, none), (pageless, mark), (kept, none), (joiner, none)]

    if FORM.exists():
        marks = work / "birthday.json"
        marks.write_text(json.dumps([{"page": 1, "rect": [150, 695, 160, 700]}]))
        out = work / "form.out.pdf"
        code, answer = admit(FORM, marks, out)
        failures.check(code == 0 and answer["removedFields"] == 1 and answer["notices"][0] ==
                       "1 interactive form field was removed with all linked widgets and values, including other "
                       "pages.", f"the Birthday field is removed: {answer}")
        if code == 0:
            form = json.loads(t.run(["qpdf", "--json", out]).stdout)
            objects = form["qpdf"][1] if "qpdf" in form else form["objects"]
            text = json.dumps(objects)
            failures.check("Birthday" not in text, "no object holds the Birthday field")
            failures.check(t.run(["qpdf", "--check", out]).returncode == 0, "qpdf --check passes the admitted copy")
        runs.append((FORM, marks))
    else:
        print(f"NOTE: the shared corpus is absent ({t.CORPUS}); the form case is skipped")

    # The twin, when the page engine is built.
    import test_wasm_parity as parity
    engine = Path(parity.ENGINE)
    if (engine / "tarvik-engine.mjs").exists() and (Path(parity.PAKO) / "package.json").exists():
        env = parity.environment()
        for pdf, marks in runs:
            n, w = work / "native.pdf", work / "wasm.pdf"
            a = t.run([t.tool("tarvik-dev"), "redact-admit", pdf, marks, "-o", n])
            b = t.run(["node", WASM_TOOL, "redact-admit", pdf, marks, "-o", w], env=env)
            same = a.returncode == b.returncode and a.stdout == b.stdout and \
                (a.returncode != 0 or n.read_bytes() == w.read_bytes())
            failures.check(same, f"{Path(pdf).name}: the page engine answers alike ({a.stdout[:200]} / {b.stdout[:200]})")
    else:
        print("NOTE: the page engine is not built; the twin is not compared")
    failures.end("redact-admit: every case as expected")


if __name__ == "__main__":
    main()
