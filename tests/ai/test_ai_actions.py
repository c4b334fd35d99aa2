"""The assistant's action tools and executor through ai-tool on ghostscript PDFs of our own:
located quotes against pdftotext's word boxes (hyphenation, spacing, a ligature, a changed
middle, author-year, a page hint off by one), the title under a journal banner, a captioned
table, the citation audit and the number check, and `apply` read back with qpdf, pdfinfo and
pdftotext (highlights, duplicates, rotate, delete, edit, redaction previews, mark removal by
colour, a form with a status_ group, batch undo, and the held-actions rule)."""
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "annotations"))
from ai_tool import ai_tool, ensure_tool  # noqa: E402
from make_fixtures import assemble  # noqa: E402
from tarvik_test import SOURCE, Failures, corpus_pdfs, need, run, scratch  # noqa: E402

need("gs", "qpdf", "pdftotext", "pdfinfo")
ensure_tool()
if not (SOURCE / "build" / "wasm-check" / "page-engine" / "tarvik-engine.wasm").exists():
    raise SystemExit("the page engine is not built (build/wasm-check)")
failures = Failures()
check = failures.check
work = scratch()


def ghostscript(name, postscript):
    ps = work / (name + ".ps")
    ps.write_text(postscript)
    pdf = work / (name + ".pdf")
    r = run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", pdf, ps])
    assert r.returncode == 0, r.stderr
    return pdf


TEXT = ghostscript("text", r"""%!PS
/F { /Times-Roman findfont exch scalefont setfont } def
/L { moveto show } def
12 F
(Quarterly report of the example company) 72 720 L
(Total revenue grew by twelve percent in the second quarter.) 72 690 L
(Our inter-) 72 670 L
(national sales doubled while costs stayed flat.) 72 655 L
72 635 moveto (The ) show /fi glyphshow (nal   figures    appear below.) show
(As shown by Smith et al. \(2019\), demand follows prices.) 72 615 L
(The quick brown fox jumps over the lazy dog near the river bank.) 72 595 L
showpage
12 F
(Second page talks about the weather and nothing else at all.) 72 700 L
(Total: 100 units were shipped.) 72 680 L
showpage
12 F
(Third page holds the marker phrase purple elephant parade.) 72 700 L
showpage
12 F
(Fourth page closes the report with a short farewell.) 72 700 L
showpage
""")

TITLE = ghostscript("title", r"""%!PS
/F { /Times-Roman findfont exch scalefont setfont } def
/B { /Times-Bold findfont exch scalefont setfont } def
/L { moveto show } def
9 F (Journal of Applied Testing 12 \(2020\) 1-10) 72 760 L
20 B (Robust Estimation of Widget Demand) 72 700 L
(Under Uncertain Supply Conditions) 72 676 L
11 F (Alice Author and Bob Writer) 72 640 L
10 F (Abstract. We study how widget demand responds to supply shocks in many markets.) 72 610 L
showpage
""")

TABLE = ghostscript("table", r"""%!PS
/F { /Helvetica findfont exch scalefont setfont } def
/L { moveto show } def
11 F
(Results of the survey are summarised in the table below for all regions.) 72 720 L
(Table 1: Sample statistics) 72 690 L
(Variable) 72 665 L (Mean) 250 665 L (Share %) 400 665 L
(R&D spend) 72 645 L (12.5) 250 645 L (40%) 400 645 L
(x_1 index) 72 625 L (3.75) 250 625 L (60%) 400 625 L
(Notes: figures are rounded.) 72 600 L
showpage
""")

CITES = ghostscript("cites", r"""%!PS
/F { /Times-Roman findfont exch scalefont setfont } def
/L { moveto show } def
11 F
(Introduction) 72 740 L
(Prices respond to news as in Smith \(2019\) and later work.) 72 720 L
(Earlier evidence from Jones \(2015\) points the same way.) 72 705 L
(A different view appears in Brown \(2021\) for small firms.) 72 690 L
(Results are reported in Table 3 for the sample 2010-2005 period.) 72 670 L
(Returns rose by 25 basis points within 30 minutes of the release.) 72 655 L
showpage
11 F
(References) 72 740 L
(Jones, K. \(2016\). Evidence on prices. Journal of Tests 4, 1-9.) 72 720 L
(Smith, J. \(2019\). Prices and news. Review of Tests 2, 10-20.) 72 705 L
(Taylor, M. \(2001\). An uncited paper. Tests Quarterly 1, 1-5.) 72 690 L
showpage
""")


def status_form():
    """A text field `name` and a status_ group of three check boxes (single is on)."""
    helv = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"

    def box(num, name, on, y):
        state = b"/Yes" if on else b"/Off"
        return {
            num: b"<< /Type /Annot /Subtype /Widget /FT /Btn /T (%s) /V %s /AS %s /Rect [150 %d 164 %d] /F 4 /P 3 0 R "
                 b"/AP << /N << /Yes %d 0 R /Off %d 0 R >> >> >>" % (name, state, state, y, y + 14, num + 20, num + 21),
            num + 20: (b"/Type /XObject /Subtype /Form /BBox [0 0 14 14]", b"q 0 g 3 3 8 8 re f Q"),
            num + 21: (b"/Type /XObject /Subtype /Form /BBox [0 0 14 14]", b"q 0 G 0.5 0.5 13 13 re S Q"),
        }

    objects = {
        1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> "
           b"/Annots [10 0 R 11 0 R 12 0 R 13 0 R] >>",
        5: b"<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 7 0 R >> >> >>",
        6: (b"", b"BT /F1 12 Tf 72 760 Td (Status form) Tj ET"),
        7: helv,
        10: b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /TU (Your name) /Rect [150 700 400 722] /DA (/Helv 12 Tf 0 g) /F 4 /P 3 0 R >>",
    }
    objects.update(box(11, b"status_single", True, 660))
    objects.update(box(12, b"status_married", False, 630))
    objects.update(box(13, b"status_other", False, 600))
    return assemble(objects)


def bbox_words(pdf, page):
    """[(word, x0, y0, x1, y1)] in PDF points (y up) from pdftotext -bbox."""
    r = run(["pdftotext", "-bbox", "-f", page, "-l", page, pdf, "-"])
    html = r.stdout.decode("utf-8", "replace")
    height = float(re.search(r'<page width="[\d.]+" height="([\d.]+)"', html).group(1))
    out = []
    for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', html):
        x0, y0, x1, y1 = map(float, m.groups()[:4])
        out.append((m.group(5), x0, height - y1, x1, height - y0))
    return out


def covered(word, rects):
    _, x0, y0, x1, y1 = word
    area = (x1 - x0) * (y1 - y0)
    if area <= 0:
        return False
    best = 0.0
    for rx0, ry0, rx1, ry1 in rects:
        w = min(x1, rx1) - max(x0, rx0)
        h = min(y1, ry1) - max(y0, ry0)
        if w > 0 and h > 0:
            best = max(best, w * h / area)
    return best >= 0.8


def quote_coverage(pdf, page, words, rects):
    """The share of the quote's words (consecutive pdftotext words) covered by the rectangles."""
    return sum(covered(w, rects) for w in words) / len(words) if words else 0.0


# --- locate -----------------------------------------------------------------------------------

for quote, hint, page, what in [
    ("Total revenue grew by twelve percent", None, 1, "a plain quote"),
    ("international sales doubled", None, 1, "a hyphen at a line break"),
    ("The final figures appear below", None, 1, "other spacing and a ligature"),
    ("quick brown fox LEAPS over the lazy dog", None, 1, "30 letters with a changed middle (head and tail)"),
    ("Smith et al. 2019", None, 1, "author-year with the year in parentheses"),
    ("purple elephant parade", 2, 3, "a hint off by one page"),
    ("purple elephant parade", 4, 3, "a hint off by one page the other way"),
]:
    answer = ai_tool("locate", TEXT, "--quote", quote, *(["--page", str(hint)] if hint else []))
    matches = answer.get("matches", [])
    check(len(matches) >= 1 and matches[0]["page"] == page, f"locate {what}: {answer}")

# The line rectangles cover the quote's words as pdftotext boxes them.
for page, first, count in [(1, "Total", 6), (1, "quick", 6), (2, "Second", 8), (3, "marker", 4)]:
    words = bbox_words(TEXT, page)
    start = next(i for i, w in enumerate(words) if w[0] == first)
    chosen = words[start:start + count]
    quote = " ".join(w[0] for w in chosen)
    matches = ai_tool("locate", TEXT, "--quote", quote, "--page", str(page)).get("matches", [])
    rects = matches[0]["lineRects"] if matches else []
    share = quote_coverage(TEXT, page, chosen, rects)
    check(share >= 0.8, f"locate '{quote}' covers {share:.0%} of its word boxes: {rects}")
check(ai_tool("locate", TEXT, "--quote", "nothing like this anywhere in the file")["matches"] == [], "an absent quote matches nothing")

# A few corpus pages: a line of pdftotext's text is found and covered.
corpus_checked = 0
for pdf in corpus_pdfs(what="assistant locate")[:30]:
    if corpus_checked >= 5:
        break
    words = bbox_words(pdf, 1)[:300]
    start = next((i for i in range(10, len(words) - 6) if all(re.fullmatch(r"[A-Za-z]{3,}", w[0]) for w in words[i:i + 6])), None)
    if start is None:
        continue
    chosen = words[start:start + 6]
    quote = " ".join(w[0] for w in chosen)
    matches = ai_tool("locate", pdf, "--quote", quote, "--page", "1").get("matches", [])
    if not matches:
        check(False, f"corpus {pdf.name}: '{quote}' not found")
        continue
    share = max(quote_coverage(pdf, 1, chosen, m["lineRects"]) for m in matches if m["page"] == 1) if any(m["page"] == 1 for m in matches) else 0
    check(share >= 0.8, f"corpus {pdf.name}: '{quote}' covers {share:.0%}")
    corpus_checked += 1

# --- title, tables, citations, numbers ----------------------------------------------------------

title = ai_tool("title", TITLE)["match"]
check(title and title["matchedText"] == "Robust Estimation of Widget Demand Under Uncertain Supply Conditions" and len(title["lineRects"]) == 2, f"title: {title}")

tables = ai_tool("tables", TABLE)["tables"]
check(len(tables) == 1, f"tables: {tables}")
if tables:
    t = tables[0]
    check(t["title"] == "Table 1: Sample statistics (p. 1)", f"table title {t['title']!r}")
    check(t["grid"] == [["Variable", "Mean", "Share %"], ["R&D spend", "12.5", "40%"], ["x_1 index", "3.75", "60%"]], f"grid {t['grid']}")
    for escaped in ["R\\&D spend", "Share \\%", "x\\_1 index", "\\begin{tabular}{lrr}"]:
        check(escaped in t["latex"], f"LaTeX lacks {escaped}: {t['latex']}")
    check(t["markdown"].splitlines()[1] == "| --- | --- | --- |", f"markdown: {t['markdown']}")

audit = ai_tool("audit-citations", CITES)
by_colour = {m["color"]: m for m in audit["marks"]}
check(audit["summary"] == "Audited 3 in-text citations against 3 bibliography entries (1 verified, 1 year mismatches, 1 missing)", f"audit summary {audit['summary']!r}")
check(by_colour.get("#8ce08a", {}).get("note", "").startswith("Citation Audit — Verified: Matches Smith"), f"verified: {audit['marks']}")
check("Year Mismatch: Cited as \"Jones (2015)\" (p. 1), but References lists Jones" in by_colour.get("#f59e0b", {}).get("note", ""), f"mismatch: {audit['marks']}")
check(by_colour.get("#e5533d", {}).get("note") == "Citation Audit — Missing from References: \"Brown (2021)\" (p. 1)", f"missing: {audit['marks']}")
check([m["color"] for m in audit["marks"]] == ["#e5533d", "#f59e0b", "#8ce08a"], "audit marks in order missing, mismatch, verified")
check("Taylor" in audit["reportMarkdown"] and audit["reportMarkdown"].startswith("### Literature & Citation Audit Report"), "the report lists the uncited entry")

numbers = ai_tool("verify-numbers", CITES)
notes = [m["note"] for m in numbers["marks"]]
check(any(n.startswith("Quantitative Audit — Unresolved table reference: Table 3 is cited on p. 1") for n in notes), f"Table 3: {notes}")
check("Quantitative Audit — Sample range inverted (2010-2005)" in notes, f"inverted range: {notes}")
check(numbers["summary"].startswith("Cross-checked 3 quantitative claims"), f"number summary {numbers['summary']!r}")
check(ai_tool("verify-numbers", TABLE)["marks"] != [] and "Table 1 appears on p. 1" in json.dumps(ai_tool("verify-numbers", TABLE)), "a caption found cross-checks its reference")

# --- apply ------------------------------------------------------------------------------------


def apply(pdf, actions, name, *extra):
    path = work / f"{name}.json"
    path.write_text(json.dumps(actions))
    out = work / f"{name}.pdf"
    answer = ai_tool("apply", pdf, "--actions", path, "-o", out, *extra)
    if "failed" in answer:
        check(False, f"apply {name}: {answer['failed']}")
        return answer, out
    r = run(["qpdf", "--check", out])
    check(r.returncode == 0, f"apply {name}: qpdf --check: {r.stdout.decode()[-400:]}")
    return answer, out


def text_of(pdf, page=None):
    args = ["pdftotext", "-layout"] + (["-f", page, "-l", page] if page else []) + [pdf, "-"]
    return run(args).stdout.decode()


def page_count(pdf):
    return int(re.search(r"Pages:\s+(\d+)", run(["pdfinfo", pdf]).stdout.decode()).group(1))


highlight = {"tool": "annotate", "kind": "highlight", "quote": "Total revenue grew by twelve percent", "color": "yellow"}
answer, out = apply(TEXT, [highlight, highlight], "highlight")
marks = answer.get("marks", [])
check(len(marks) == 1 and answer["result"]["summary"] == "Highlighted 2 passages", f"same highlight twice: {answer}")
if marks:
    words = [w for w in bbox_words(TEXT, 1) if w[0] in "Total revenue grew by twelve percent".split()][:6]
    check(quote_coverage(TEXT, 1, words, [marks[0]["rect"]]) >= 1.0, f"the highlight covers the quote's boxes: {marks[0]['rect']}")
    check(out.read_bytes() == TEXT.read_bytes(), "marks stay records: the bytes are the input's")

answer, out = apply(TEXT, [{"tool": "manage_pages", "action": "rotate", "pages": [2]}], "rotate")
check("Page    2 rot:   90" in run(["pdfinfo", "-f", "2", "-l", "2", out]).stdout.decode(), "rotate 2 → 90")
check(answer["result"]["summary"] == "Rotated page 2", f"rotate summary {answer['result']}")

answer, out = apply(TEXT, [{"tool": "manage_pages", "action": "delete", "pages": [3]}], "delete")
check(page_count(out) == 3, "delete 3 leaves three pages")
check([text_of(out, p) for p in (1, 2, 3)] == [text_of(TEXT, p) for p in (1, 2, 4)], "the other pages' text is unchanged")
check(answer["result"]["summary"] == "Deleted page 3", f"delete summary {answer['result']}")

answer, out = apply(TEXT, [{"tool": "manage_pages", "action": "delete", "pages": [1, 2, 3, 4]}], "delete-all")
check(out.read_bytes() == TEXT.read_bytes() and not answer["result"]["applied"], f"deleting every page changes nothing: {answer['result']}")

answer, out = apply(TEXT, [{"tool": "edit_text", "find": "total: 100", "replace": "total: 250"}], "edit")
check("Total: 250 units" in text_of(out, 2) and "100" not in text_of(out, 2), f"edit_text: {text_of(out, 2)!r}")
check(answer["result"]["summary"] == "Updated 1 text item", f"edit summary {answer['result']}")

answer, out = apply(TEXT, [{"tool": "redact", "quote": "purple elephant"}], "redact")
check("purple elephant" in text_of(out, 3), "the redaction preview leaves the text in the PDF")
check(answer["result"]["summary"] == "Redacted 1 item (preview)", f"redact summary {answer['result']}")
check([m["preview"] for m in answer["marks"]] == [True] and answer["marks"][0]["color"] == "#000000", f"a preview mark: {answer['marks']}")
check(answer["result"].get("redactRegions", [{}])[0].get("page") == 3, "the region is offered")

batch = [
    {"tool": "annotate", "kind": "highlight", "quote": "Total revenue grew", "color": "green"},
    {"tool": "annotate", "kind": "highlight", "quote": "purple elephant", "color": "green"},
    {"tool": "annotate", "kind": "highlight", "quote": "short farewell", "color": "blue"},
    {"tool": "delete_annotation", "color": "green"},
]
answer, _ = apply(TEXT, batch, "delete-colour")
check([m["color"] for m in answer["marks"]] == ["#7cc8ff"] and "Removed 2 annotations" in answer["result"]["summary"], f"delete by colour on all pages: {answer}")

comment = [{"tool": "annotate", "kind": "comment", "quote": "words that are not in the file", "comment": "Check this", "page": 2}]
answer, _ = apply(TEXT, comment, "pinned")
check(answer["result"]["summary"] == "Added 1 comment (quote not found, pinned to p. 2)" and answer["marks"][0]["page"] == 2, f"pinned comment: {answer}")

form = work / "status-form.pdf"
form.write_bytes(status_form())
answer, out = apply(form, [{"tool": "fill_form", "fields": {"name": "Ada Lovelace", "status_married": True}}], "form")
fields = {}
for obj in json.loads(run(["qpdf", "--json", out]).stdout.decode())["qpdf"][1].values():
    value = obj.get("value", {}) if isinstance(obj, dict) else {}
    if isinstance(value, dict) and "/T" in value:
        fields[value["/T"].removeprefix("u:")] = value.get("/V")
check(fields.get("name") == "u:Ada Lovelace", f"fill_form name: {fields}")
check(fields.get("status_married") == "/Yes" and fields.get("status_single") == "/Off" and fields.get("status_other") == "/Off", f"status_ group: {fields}")
check(answer["result"]["summary"].startswith("Filled "), f"form summary {answer['result']}")

everything = [highlight, {"tool": "manage_pages", "action": "rotate", "pages": [2]}, {"tool": "edit_text", "find": "total: 100", "replace": "total: 250"}, {"tool": "redact", "quote": "purple elephant"}]
answer, out = apply(TEXT, everything, "undo", "--undo")
check(answer.get("undone") is True and answer.get("marks") == [], f"--undo: {answer}")
check(out.read_bytes() == TEXT.read_bytes(), "--undo gives the input's bytes back (one step for two revisions)")

# --- the held-actions rule -----------------------------------------------------------------------

answer, out = apply(TEXT, everything, "question", "--request", "What is this page about?")
check(answer.get("held") is True and answer["result"]["applied"] is False and out.read_bytes() == TEXT.read_bytes(), f"a question holds every action: {answer}")
planted = [{"tool": "annotate", "kind": "highlight", "quote": "Total revenue grew by twelve percent", "color": "yellow"}, {"tool": "manage_pages", "action": "delete", "pages": [2]}]
answer, out = apply(TEXT, planted, "planted", "--request", "highlight the revenue sentence")
check(answer.get("held") is True and answer.get("heldActions") == 1 and len(answer["marks"]) == 1 and page_count(out) == 4, f"the highlight runs, the deletion waits: {answer}")

print(f"assistant actions: locate checked on {corpus_checked} corpus files")
failures.finish("assistant actions")
