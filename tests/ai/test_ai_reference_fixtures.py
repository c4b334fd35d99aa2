"""The assistant's document reference and action parser through ai-tool on small PDFs of our
own: a formula line with small sub- and superscripts (ghostscript) gives one layout-evidence
array and a plain sentence none, a page without text gives its OCR text alone, repeated OCR
lines are left out, a form lists its fields; the action parser's edge cases, the request
rules, the display text, and a 1 MB hostile answer."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "forms"))
from ai_tool import ai_tool, ensure_tool, page_blocks  # noqa: E402
from form_fixtures import text_form  # noqa: E402
from tarvik_test import Failures, need, run, scratch  # noqa: E402

need("gs", "qpdf")
ensure_tool()
failures = Failures()
check = failures.check
work = scratch()
LAYOUT = "PDF text positions [text, x, y, height, rotation degrees]; y increases upwards."


def ghostscript(name, postscript):
    ps = work / (name + ".ps")
    ps.write_text(postscript)
    pdf = work / (name + ".pdf")
    r = run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", pdf, ps])
    assert r.returncode == 0, r.stderr
    return pdf


# A formula line: y, the index i and t in 7 pt beside 12 pt letters, a squared term; then a
# plain sentence in one size.
formula = ghostscript("formula", """%!PS
/F { /Times-Roman findfont exch scalefont setfont } def
12 F 72 700 moveto (y) show
7 F 78 697 moveto (it) show
12 F 90 700 moveto (=) show 102 700 moveto (x) show
7 F 109 706 moveto (2) show
12 F 120 700 moveto (+) show 132 700 moveto (e) show
7 F 138 697 moveto (it) show
12 F 72 600 moveto (A plain sentence set in one size only.) show
showpage
""")
ref = ai_tool("reference", formula, "--provider", "chatgpt")
text = ref["document"]["text"]
evidence = text.split(LAYOUT)[1].split("\n")[1:] if LAYOUT in text else []
arrays = [json.loads(line) for line in evidence if line.startswith("[")]
check(len(arrays) == 1, f"formula page: expected one layout array, got {len(arrays)}: {text!r}")
if arrays:
    check(all(len(entry) == 5 for entry in arrays[0]), f"layout entries: {arrays[0]}")
    check("plain" not in json.dumps(arrays), "the plain sentence has layout evidence")
check(ref["document"]["text"].startswith("[Page 1]\n"), "formula page block")

# A page with only a drawing: its OCR text alone, without the OCR heading.
drawing = ghostscript("drawing", "%!PS\n72 72 moveto 300 300 lineto stroke showpage\n")
ocr = work / "ocr.json"
ocr.write_text(json.dumps({"1": "Scanned words here\nSecond scanned line"}))
ref = ai_tool("reference", drawing, "--provider", "chatgpt", "--ocr", ocr)
check(ref["document"]["text"] == "[Page 1]\nScanned words here\nSecond scanned line\n\n", f"OCR-only page: {ref['document']['text']!r}")

# OCR repeating a line of the page text adds only its new lines under the heading.
ocr.write_text(json.dumps({"1": "A plain sentence set in one size only.\nA margin note"}))
ref = ai_tool("reference", formula, "--provider", "local", "--ocr", ocr)
merged = ref["document"]["text"]
heading = "Recognised text from scanned regions (OCR):\n"
check(heading + "A margin note" in merged and merged.count("A plain sentence") == 1, f"OCR merge: {merged!r}")

# A form: its fields, a check box that is Off without "=", at most 80.
form = work / "form.pdf"
form.write_bytes(text_form())
ref = ai_tool("reference", form, "--provider", "chatgpt")
blocks = dict(page_blocks(ref["document"]["text"]))
summary = blocks.get(1, "").split("[Form Fields — Fill directly via <tarvik_actions>")[-1]
for entry in ["name (text)", 'locked (text="fixed")', "agree (checkbox)", "applicant.email (text)"]:
    check(entry in summary, f"form summary lacks {entry}: {summary!r}")
check("agree (checkbox=" not in summary, "a check box that is Off has a value")
# 90 text fields on one page (qpdf checks the file) list 80.
objects = {1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + b" ".join(b"%d 0 R" % (10 + i) for i in range(90)) + b"] >> >>",
           2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + b" ".join(b"%d 0 R" % (10 + i) for i in range(90)) + b"] >>"}
for i in range(90):
    objects[10 + i] = b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (f%d) /Rect [0 %d 100 %d] /P 3 0 R >>" % (i, i * 8, i * 8 + 6)
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "annotations"))
from make_fixtures import assemble  # noqa: E402
many = work / "many.pdf"
many.write_bytes(assemble(objects))
check(run(["qpdf", "--check", many]).returncode in (0, 3), "qpdf rejects the 90-field fixture")
ref = ai_tool("reference", many, "--provider", "chatgpt")
listed = ref["document"]["text"].split("]: ")[-1].strip().split(", ")
check(len(listed) == 80 and listed[0] == "f0 (text)", f"90 fields list {len(listed)}")
for r in (ref["full"], ref["reduced"]):
    json.loads(r)

# The parser's edge cases and request rules, through the Node program.
answers = work / "answer.txt"


def parse(answer, request, pages=10, selection=""):
    answers.write_text(answer)
    args = ["parse-actions", "--answer", answers, "--request", request, "--pages", str(pages)]
    return ai_tool(*args, *(["--selection", selection] if selection else []))["actions"]


def wrap(calls):
    return "<tarvik_actions>" + calls + "</tarvik_actions>\nDone (p. 2)."


cases = [
    ('<tarvik_actions>[{"tool":"undo"},{"tool":"redact","page":2,"quote":"Ad', "", [{"tool": "undo"}]),
    (wrap('[{"tool":"redact","page":2,"quote":"Ada"},]'), "", [{"tool": "redact", "page": 2, "quote": "Ada"}]),
    (wrap('[{"tool":"highlight","text":"beta","color":"blue"}]'), "", [{"tool": "annotate", "kind": "highlight", "quote": "beta", "color": "#7cc8ff"}]),
    (wrap('[{"tool":"manage_pages","pages":[3,3,"4"],"action":"rotate","degrees":-90}]'), "", [{"tool": "manage_pages", "action": "rotate", "pages": [3, 4], "degrees": 270}]),
    ("Form 1040 field-by-field mapping:\n| Line | Field | Value |\n|---|---|---|\n| 1 | Wages | 100 |\n| 2 | Tips | 5 |", "",
     [{"tool": "fill_form", "fields": {"1": "100", "Wages": "100", "2": "5", "Tips": "5"}}]),
    (wrap('[{"tool":"annotate","page":1,"quote":"tax rate"},{"tool":"annotate","page":2,"quote":"the tax rate rose"}]'), "Highlight every mention of tax rate",
     [{"tool": "annotate", "kind": "highlight", "quote": "tax rate", "color": "#ffd84d"}]),
    (wrap('[{"tool":"redact","page":1,"quote":"x"}]'), 'Rename the title to "New Name Here"',
     [{"tool": "edit_text", "page": 1, "find": "__AUTO_TITLE__", "replace": "New Name Here"}, {"tool": "redact", "page": 1, "quote": "x"}]),
    (wrap('[{"tool":"fill_form","fields":{"A":"left blank","B":"☑","C":"Ada"}}]'), "", [{"tool": "fill_form", "fields": {"B": True, "C": "Ada"}}]),
]
for answer, request, expected in cases:
    got = parse(answer, request)
    check(got == expected, f"parse-actions {answer[:60]!r} / {request!r}: {got}")

requests = [
    ("Undo the last change", [{"tool": "undo"}]),
    ("Sayfayı geri getir", [{"tool": "undo"}]),
    ('Leave a note on page 4: "check this"', [{"tool": "annotate", "kind": "comment", "page": 4, "quote": "", "color": "#ffd84d", "comment": "check this"}]),
    ('Replace "foo" with "bar"', [{"tool": "edit_text", "find": "foo", "replace": "bar"}]),
    ("Delete the first page", [{"tool": "manage_pages", "action": "delete", "pages": [1], "degrees": 90}]),
    ("Rotate page 2 counterclockwise", [{"tool": "manage_pages", "action": "rotate", "pages": [2], "degrees": 270}]),
    ("Audit the bibliography", [{"tool": "audit_citations"}]),
    ("Denklemleri kontrol et", [{"tool": "verify_numbers"}]),
    ("Convert table 3 to latex", [{"tool": "extract_table", "query": "table 3", "format": "latex"}]),
    ('Highlight "net income" in red', [{"tool": "annotate", "kind": "highlight", "quote": "net income", "color": "#e5533d"}]),
    ("Karart Ahmet Yılmaz", [{"tool": "redact", "quote": "Ahmet Yılmaz"}]),
    ("How does this work?", []),
]
for request, expected in requests:
    got = ai_tool("request-actions", "--request", request, "--pages", "10")["actions"]
    check(got == expected, f"request-actions {request!r}: {got}")

answers.write_text('```json\n<tarvik_actions>[{"tool":"undo"}]</tarvik_actions>\n```\nRestored page 2 (p. 2).\n<tarvik_actions>[{"tool"')
shown = ai_tool("display", "--answer", answers)["text"]
check(shown == "Restored page 2 (p. 2).", f"display: {shown!r}")
answers.write_text("I can't restore the deleted page from here.")
shown = ai_tool("display", "--answer", answers, "--summaries", json.dumps(["Restored page 2"]))["text"]
check(shown == "Done — Restored page 2.", f"display with summaries: {shown!r}")

# A 1 MB hostile answer: unclosed tags, deep braces, runs of quotes, colons and bars.
hostile = ("<tarvik_actions>" + "{" * 10_000 + '"' * 5_000 + ":" * 5_000 + "|" * 5_000 + "\n") * 30
hostile = hostile[:1_000_000]
answers.write_text(hostile)
got = ai_tool("parse-actions", "--answer", answers, "--request", "highlight all of them and fill the form", "--pages", "5", timeout=60)
check("actions" in got, f"hostile answer: {str(got)[:200]}")

failures.end("reference and parser checks pass")
