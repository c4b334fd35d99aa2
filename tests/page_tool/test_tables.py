"""Table extraction under Node (the page's own code with pdf.js): ghostscript tables of 6
columns by 12 rows, one with a multi-word column and a right-aligned numeric column, the same
page turned; the grid against the known cells, the CSV read back by python's csv, the XLSX by
unzip, zipfile, an XML parser and openpyxl; formula protection; the row limit; tables found by
their caption, and found without failing on corpus pages."""
import csv
import io
import json
import xml.dom.minidom
import zipfile

from page_tool import PYTHON, Page, make_pdf, require, rotate, t, tool

require()
work = t.scratch()
fail = t.Failures()

HEADER = ["Id", "Name", "Description", "Qty", "Amount", "Note"]
ROWS = [HEADER] + [
    [f"R{i}", ["apple", "pear", "plum", "fig"][i % 4], f"item number {i}", str(i * 3), f"{i * 1234.5:,.2f}", "=SUM(A1)" if i == 2 else "-12.5%" if i == 3 else f"n{i}"]
    for i in range(1, 12)
]
X = [60, 120, 190, 330, 460, 490]  # the Amount column ends at 460 (right-aligned)


def table_page(turned=False, top=720):
    page = Page(turned=turned)
    for r, row in enumerate(ROWS):
        y = top - r * 16
        for c, cell in enumerate(row):
            page.text(X[c], y, cell, right=(c == 4))
    page.text(60, top - 320, "A paragraph below the table, outside the area.")
    return page


REGION = (0.05, (792 - 735) / 792, 0.98, (792 - 530) / 792)
upright = make_pdf(work / "table.pdf", [table_page()])
# The same table drawn turned on a portrait page that /Rotate 90 shows upright (792 by 612).
turned = rotate(make_pdf(work / "turned-source.pdf", [table_page(turned=True, top=560)]), work / "turned.pdf")
TURNED_REGION = (30 / 792, (612 - 575) / 612, 600 / 792, (612 - 370) / 612)

for name, pdf, region in (("upright", upright, REGION), ("turned", turned, TURNED_REGION)):
    out = {k: work / f"{name}.{k}" for k in ("csv", "xlsx", "tsv", "md")}
    code, answer = tool("table", pdf, "--page", "1", "--region", ",".join(map(str, region)), "--csv", out["csv"], "--xlsx", out["xlsx"], "--tsv", out["tsv"], "--markdown", out["md"])
    if code != 0 or answer.get("grid") != ROWS:
        fail.add(f"{name}: grid {answer}")
        continue
    fail.check(answer["rows"] == 12 and answer["columns"] == 6 and len(answer["boundaries"]) == 5, f"{name}: shape {answer}")
    raw = out["csv"].read_bytes()
    fail.check(raw.startswith(b"\xef\xbb\xbf") and raw.endswith(b"\r\n"), f"{name}: CSV byte-order mark and final CR LF")
    back = list(csv.reader(io.StringIO(raw[3:].decode("utf-8"), newline="")))
    expected = [[("'" + c) if c == "=SUM(A1)" else c for c in row] for row in ROWS]
    fail.check(back == expected, f"{name}: CSV read back {back[:3]}")
    fail.check(b'"\'=SUM(A1)"' in raw and b'"-12.5%"' in raw, f"{name}: formula protection in the CSV")
    check = t.run(["unzip", "-t", out["xlsx"]])
    fail.check(check.returncode == 0 and b"No errors detected" in check.stdout, f"{name}: unzip -t {check.stdout[-200:]}")
    z = zipfile.ZipFile(out["xlsx"])
    infos = z.infolist()
    names = [i.filename for i in infos]
    fail.check(names == ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml"], f"{name}: entries {names}")
    fail.check(all(i.compress_type == zipfile.ZIP_STORED for i in infos), f"{name}: entries not stored")
    fail.check(z.testzip() is None, f"{name}: CRC-32")
    for i in infos:
        try:
            xml.dom.minidom.parseString(z.read(i))
        except Exception as e:  # noqa: BLE001
            fail.add(f"{name}: {i.filename} is not XML ({e})")
    sheet = xml.dom.minidom.parseString(z.read("xl/worksheets/sheet1.xml"))
    cells = [c.getElementsByTagName("t")[0].firstChild.data for c in sheet.getElementsByTagName("c")]
    fail.check(cells == [c for row in ROWS for c in row], f"{name}: inline strings")
    refs = [c.getAttribute("r") for c in sheet.getElementsByTagName("c")][:6]
    fail.check(refs == ["A1", "B1", "C1", "D1", "E1", "F1"], f"{name}: cell references {refs}")
    # openpyxl with Debian's own Python (python3-openpyxl).
    read = t.run([PYTHON, "-c", "import json,sys,openpyxl;ws=openpyxl.load_workbook(sys.argv[1]).active;print(json.dumps([ws.title,[[c.value for c in r] for r in ws.iter_rows()]]))", out["xlsx"]])
    if read.returncode == 0:
        fail.check(json.loads(read.stdout) == ["Table", ROWS], f"{name}: openpyxl {read.stdout[:200]}")
    else:
        print(f"SKIP openpyxl: {read.stderr.decode(errors='replace').strip().splitlines()[-1:]}")
    md = out["md"].read_text(encoding="utf-8").splitlines()
    fail.check(md[0] == "| " + " | ".join(HEADER) + " |" and md[1] == "| --- | --- | --- | --- | --- | --- |", f"{name}: Markdown {md[:2]}")

# Given boundaries; wrong ones; a region off the page; 151 rows.
code, answer = tool("table", upright, "--page", "1", "--region", ",".join(map(str, REGION)), "--boundaries", "")
fail.check(code == 0 and answer["columns"] == 1 and len(answer["grid"]) == 12, f"no boundaries: {answer}")
for args, error in ((["--boundaries", "50,40"], "table-boundaries"), (["--region", "0.5,0,1.5,1"], "table-region")):
    region = ["--region", ",".join(map(str, REGION))] if args[0] != "--region" else []
    code, answer = tool("table", upright, "--page", "1", *region, *args)
    fail.check(code == 1 and answer == {"error": error}, f"{args}: {answer}")
long = Page()
for i in range(151):
    long.text(40, 780 - i * 5.1, f"row {i}", size=4)
    long.text(200, 780 - i * 5.1, str(i), size=4)
code, answer = tool("table", make_pdf(work / "long.pdf", [long]), "--page", "1", "--region", "0,0,1,1")
fail.check(code == 1 and answer == {"error": "table-size"}, f"151 rows: {answer}")

# A captioned table with its notes.
captioned = Page()
captioned.text(72, 700, "Table 2: Sales by region", size=12)
for i, (region, a, b) in enumerate((("North", "1.25", "2.50"), ("South", "3.75", "4.00"), ("East", "5.10", "6.20"))):
    captioned.text(72, 670 - i * 16, region).text(250, 670 - i * 16, a).text(350, 670 - i * 16, b)
captioned.text(72, 610, "Notes: figures in millions.")
captioned.text(72, 500, "An ordinary paragraph of body text follows the table here.")
code, found = tool("find-tables", make_pdf(work / "captioned.pdf", [captioned]))
fail.check(code == 0 and len(found) == 1, f"find-tables: {found}")
if code == 0 and len(found) == 1:
    fail.check(found[0]["title"] == "Table 2: Sales by region (p. 1)", f"title {found[0]['title']}")
    fail.check(found[0]["grid"] == [["North", "1.25", "2.50"], ["South", "3.75", "4.00"], ["East", "5.10", "6.20"]], f"rows {found[0]['grid']}")

# Corpus pages: finding never fails (the tool answers a list, exit 0).
if t.CORPUS.is_dir():
    files = t.corpus_pdfs(what="find-tables")
    checked = 0
    for pdf in files:
        r = t.run(["node", t.SOURCE / "web" / "dist-tool" / "page-tool.mjs", "find-tables", pdf, "--page", "1"], timeout=120)
        text = r.stderr.decode(errors="replace")
        if r.returncode == 3:
            continue  # pdf.js cannot open it (damaged, or protected): no page to look at
        checked += 1
        fail.check(r.returncode == 0 and r.stdout.strip().startswith(b"["), f"find-tables {t.corpus_name(pdf)}: {r.returncode} {text[-300:]}")
    print(f"find-tables: {checked} corpus files opened by pdf.js")
else:
    print(f"SKIP corpus part: the shared corpus is absent ({t.CORPUS})")

fail.end("tables: the grids, their files and the found tables are as expected")
