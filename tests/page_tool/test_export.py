"""Export under Node (the page's own code with pdf.js): ghostscript fixtures for two columns with
a heading across them, a numeric table against the same layout in words, a hyphen before a line
break, Markdown escapes and the page limit; and corpus PDFs whose words, as text, Markdown and
Word, are those pdftotext reads from the same pages (at least 97 % as a multiset)."""
import collections
import re
import unicodedata
import xml.dom.minidom
import zipfile

from page_tool import Page, make_pdf, require, t, tool

# ctest-timeout: 1800

require()
t.need("pdftotext", "pdfinfo")
work = t.scratch()
fail = t.Failures()
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"


def export(pdf, fmt, *extra):
    out = work / f"{pdf.stem}.{fmt}"
    code, answer = tool("export", pdf, "--format", fmt, out, "--accept-empty", *extra)
    return code, answer, out


# Two columns, a heading across them, two columns again.
cols = Page()
for i in range(8):
    cols.text(50, 720 - i * 14, f"left top {i}").text(330, 720 - i * 14, f"right top {i}")
cols.text(150, 580, "A Heading Across Both Columns", size=16)
for i in range(8):
    cols.text(50, 540 - i * 14, f"left low {i}").text(330, 540 - i * 14, f"right low {i}")
code, answer, out = export(make_pdf(work / "columns.pdf", [cols]), "txt")
paragraphs = out.read_text(encoding="utf-8").strip("\n").split("\n\n") if code == 0 else []
fail.check(
    paragraphs == [" ".join(f"left top {i}" for i in range(8)), " ".join(f"right top {i}" for i in range(8)), "A Heading Across Both Columns",
                   " ".join(f"left low {i}" for i in range(8)), " ".join(f"right low {i}" for i in range(8))],
    f"two columns: {paragraphs}",
)

# A numeric table becomes a table; the same layout with words stays paragraphs; a hyphen at a
# line's end keeps it before a line break; Markdown escapes.
numbers, words = Page(), Page()
for i, row in enumerate((("Year", "Sales", "Costs"), ("2019", "1.5", "2.5"), ("2020", "3.25", "4.0"), ("2021", "5", "6"))):
    for j, cell in enumerate(row):
        numbers.text(72 + j * 150, 700 - i * 14, cell)
for i, row in enumerate((("Name", "Town", "Role"), ("Ada", "London", "poet"), ("Alan", "Leeds", "maker"), ("Grace", "Paris", "chief"))):
    for j, cell in enumerate(row):
        words.text(72 + j * 150, 700 - i * 14, cell)
words.text(72, 600, "This line ends in a hy-").text(72, 588, "phen and the paragraph goes on.")
words.text(72, 540, "Stars * and & signs <here>")
doc = make_pdf(work / "layout.pdf", [numbers, words])
code, answer, docx = export(doc, "docx")
fail.check(code == 0 and answer["pages"] == 2 and answer["name"] == "layout.docx", f"docx answer {answer}")
if code == 0:
    body = xml.dom.minidom.parseString(zipfile.ZipFile(docx).read("word/document.xml"))
    tables = body.getElementsByTagNameNS(W, "tbl")
    fail.check(len(tables) == 1, f"one table in the Word file, not {len(tables)}")
    if tables:
        cells = [t_.firstChild.data for t_ in tables[0].getElementsByTagNameNS(W, "t")]
        fail.check(cells == ["Year", "Sales", "Costs", "2019", "1.5", "2.5", "2020", "3.25", "4.0", "2021", "5", "6"], f"table cells {cells}")
code, answer, md = export(doc, "md")
text = md.read_text(encoding="utf-8") if code == 0 else ""
fail.check("| Year | Sales | Costs |\n| --- | --- | --- |" in text, "the numeric table in Markdown")
fail.check("| Name |" not in text and "Name Town Role" in text, "words stay paragraphs")
fail.check("This line ends in a hy-\nphen and the paragraph goes on." in text, "the hyphen and its line break")
fail.check("Stars \\* and &amp; signs \\<here\\>" in text, f"Markdown escapes: {text[-200:]!r}")

# 2,001 pages are refused with the sentence.
many = make_pdf(work / "many.pdf", [Page().text(72, 700, "p") for _ in range(2001)])
code, answer, _ = export(many, "txt")
fail.check(code == 1 and answer == "Export supports up to 2,000 pages at a time.", f"2,001 pages: {code} {answer}")
code, answer, _ = export(many, "txt", "--pages", "1-3")
fail.check(code == 0 and answer["pages"] == 3, f"three of them: {answer}")


# --- the corpus: our words against pdftotext's -----------------------------------------------------

def word_list(text):
    """Words in compatibility form (pdf.js gives ligatures and presentation forms as their
    letters), without format and control characters (direction marks, unmapped glyphs)."""
    text = unicodedata.normalize("NFKC", text)
    text = "".join(ch if not unicodedata.category(ch) in ("Cf", "Cc") or ch in "\n\t " else " " for ch in text)
    return [w for w in re.split(r"\s+", text) if w]


def unescape_markdown(text):
    text = re.sub(r"\\([\\`*_{}\[\]<>#|])", r"\1", text)
    text = text.replace("&amp;", "&")
    lines = [ln for ln in text.split("\n") if not re.fullmatch(r"\|( --- \|)+|---", ln.strip())]
    text = "\n".join(lines)
    text = re.sub(r"^# ", "", text, flags=re.M)
    return re.sub(r"(^\| )|( \| )|( \|$)", " ", text, flags=re.M)


def overlap(ours, theirs):
    a, b = collections.Counter(ours), collections.Counter(theirs)
    return sum((a & b).values()) / max(1, sum(b.values())), b - a


PAGES = 12
# Files whose words differ from pdftotext's for a known cause; left out of the share.
KNOWN = {
    "debian/schulschriften.pdf": "pdftotext drops ligature glyphs without a Unicode mapping ('Quellles'); pdf.js reads them ('Quellfiles')",
    "debian/Unibook_FB50-1.pdf": "Arabic presentation forms in chart cells: pdf.js and pdftotext order and join the contextual forms differently",
    "debian/yinit.pdf": "a font chart: pdftotext joins letters set far apart into one word, the export keeps them as cells",
    "qpdf/qpdf__qtest__qpdf__uo-2.pdf": "overlaid texts on one line without a gap between them are joined (no space by the spacing rule)",
}
if t.CORPUS.is_dir():
    files = t.corpus_pdfs(what="export")
    checked = 0
    misses = collections.Counter()
    total = collections.Counter()
    forms = []
    low = []
    for pdf in files:
        info = t.run(["pdfinfo", pdf])
        if info.returncode != 0 or b"Encrypted:      yes" in info.stdout:
            continue
        m = re.search(rb"Pages:\s+(\d+)", info.stdout)
        last = min(PAGES, int(m.group(1))) if m else 0
        if last == 0:
            continue
        ref = t.run(["pdftotext", "-f", "1", "-l", str(last), "-enc", "UTF-8", pdf, "-"])
        theirs = word_list(ref.stdout.decode("utf-8", errors="replace").replace("\f", " "))
        if ref.returncode != 0 or len(theirs) < 20:
            continue  # no visible text to compare
        name = t.corpus_name(pdf)
        results = {}
        for fmt in ("txt", "md", "docx"):
            out = work / f"corpus.{fmt}"
            code, answer = tool("export", pdf, "--format", fmt, out, "--accept-empty", "--pages", f"1-{last}", timeout=300)
            if code == 3:
                break  # pdf.js cannot open it
            if code != 0:
                fail.add(f"{name} {fmt}: {answer}")
                break
            if fmt == "txt":
                results[fmt] = word_list(out.read_text(encoding="utf-8").replace("\f", " "))
            elif fmt == "md":
                results[fmt] = word_list(unescape_markdown(out.read_text(encoding="utf-8")))
            else:
                z = zipfile.ZipFile(out)
                body = xml.dom.minidom.parseString(z.read("word/document.xml"))
                breaks = [b for b in body.getElementsByTagNameNS(W, "br") if b.getAttributeNS(W, "type") == "page"]
                fail.check(len(breaks) == last - 1, f"{name}: {len(breaks)} page breaks for {last} pages")
                texts = [n.firstChild.data if n.firstChild else "" for n in body.getElementsByTagNameNS(W, "t")]
                results[fmt] = word_list(" ".join(texts))
        if len(results) != 3:
            continue
        checked += 1
        # pdftotext also reads the text of form fields' appearances, which is not page text.
        form = re.search(rb"^Form:\s+(AcroForm|XFA)", info.stdout, re.M) is not None
        for fmt, ours in results.items():
            share, missing = overlap(ours, theirs)
            if name in KNOWN:
                continue
            if not form:
                total[fmt + " found"] += len(theirs) * share
                total[fmt + " words"] += len(theirs)
            if share < 0.97 and form:
                forms.append(f"{name} {fmt} {share:.1%}")
            elif share < 0.97:
                low.append(f"{name} {fmt}: {share:.1%} of {len(theirs)}; missing {missing.most_common(6)}")
                fail.check(share >= 0.9, f"{name} {fmt}: {share:.1%} of pdftotext's {len(theirs)} words")
            if fmt == "txt":
                misses.update(dict(missing.most_common(5)))
        print(f"{name}: {overlap(results['txt'], theirs)[0]:.1%} of {len(theirs)} words{' (form)' if form else ''}{' (known: ' + KNOWN[name] + ')' if name in KNOWN else ''}")
    for fmt in ("txt", "md", "docx"):
        share = total[fmt + " found"] / max(1, total[fmt + " words"])
        print(f"export {fmt}: {share:.2%} of {int(total[fmt + ' words'])} pdftotext words over the files without form fields or a known cause")
        fail.check(share >= 0.97, f"{fmt}: {share:.2%} over the corpus")
    print(f"below 97 % with form fields (pdftotext reads their appearances): {forms}")
    print("below 97 % without form fields:")
    for line in low:
        print("  " + line)
    print(f"most missed words: {misses.most_common(15)}")
else:
    print(f"SKIP corpus part: the shared corpus is absent ({t.CORPUS})")

fail.end("export: fixtures and corpus words as expected")
