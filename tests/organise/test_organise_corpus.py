"""organisePages over the corpus: every unencrypted PDF that qpdf --check passes cleanly
goes through a table of requests (reverse; delete page 2; extract [n, 1, 1]; rotate page 1
by 90; a plan of page 1, a 300 x 400 blank page and page 2 turned by 90; merge with the next
such file). Each request either refuses with one of the job's sentences (tallied) or gives
an output that passes qpdf --check without warnings, has the plan's page count, and whose
every page reads the words of its source page with pdftotext, keeps its MediaBox and
CropBox, and has the source rotation plus the request's turn; the blank page is 300 x 400.
A turned page is compared by the characters it shows (pdftotext groups glyphs into words
by their direction), and where even those differ, with its source page turned by qpdf. Pages of documents with a form are compared by boxes and rotation
only while the form is not carried yet (widget texts follow the form), and so are those of
sources pdftotext itself reads only by reconstructing a damaged file."""
import concurrent.futures
import json
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")
ORACLE_SECONDS = 60
# Output pages compared one by one; past this a spread of pages is compared.
PAGES_COMPARED = 40

# The refusals a source or a request of this table may meet.
REFUSALS = {
    ("DAMAGED", "This PDF has no readable pages."),
    ("DAMAGED", "This PDF has no pages to organise."),
    ("DAMAGED", "This PDF has a damaged page tree."),
    ("DAMAGED", "Page management supports PDFs with 1 to 5,000 pages."),
    ("DAMAGED", "Keep between 1 and 5,000 pages in the PDF."),
    ("DAMAGED", "Choose valid page numbers from the source PDF."),
    ("DAMAGED", "The combined input PDFs must be smaller than 300 MB."),
    ("DAMAGED", "This PDF needs repair before its pages can be changed safely."),
    ("DAMAGED", "This PDF has unsupported legacy destinations."),
    ("UNSUPPORTED", "This PDF needs repair before its pages can be changed safely."),
    ("UNSUPPORTED", "Select a PDF up to 300 MB."),
    ("UNSUPPORTED", "This PDF has no pages."),
    ("UNSUPPORTED", "This PDF has no document catalog."),
    ("UNSUPPORTED", "This PDF contains document features that page management cannot preserve yet."),
    ("UNSUPPORTED", "Digitally signed PDFs cannot be reorganised without invalidating their signatures."),
    ("UNSUPPORTED", "This PDF has an unsupported form structure."),
    ("UNSUPPORTED", "XFA forms are not supported by page management yet."),
    ("UNSUPPORTED", "Layered PDFs are not supported by page management yet."),
    ("UNSUPPORTED", "This PDF has a damaged page dictionary."),
    ("UNSUPPORTED", "This PDF contains interactive page features that page management cannot preserve yet."),
    ("UNSUPPORTED", "Tagged PDFs can be rotated, but other page changes are not supported yet."),
    ("DAMAGED", "Invalid page annotation."),
    ("DAMAGED", "The form field has no visible appearance to duplicate."),
    ("LIMIT_EXCEEDED", None),
}


def encrypted(path):
    r = t.run(["qpdf", "--show-encryption", path], timeout=ORACLE_SECONDS)
    return r.returncode != 0 or b"File is not encrypted" not in r.stdout


def clean(path):
    return t.run(["qpdf", "--check", path], timeout=ORACLE_SECONDS).returncode == 0


def page_texts(path):
    """The text of every page, or None when pdftotext fails or has to reconstruct the file."""
    r = t.run(["pdftotext", path, "-"], timeout=ORACLE_SECONDS)
    if r.returncode != 0 or b"reconstruct" in r.stderr:
        return None
    return r.stdout.decode("utf-8", "replace").split("\f")[:-1]


def same_text(a, b, turned):
    if turned:
        return sorted("".join(a.split())) == sorted("".join(b.split()))
    return sorted(a.split()) == sorted(b.split())


BOX = re.compile(r"^Page\s+(\d+)\s+(size|rot|MediaBox|CropBox):\s+(.*)$")
FORM = re.compile(r"^Form:\s+(.*)$", re.M)


def page_info(path, count):
    """Per page: size text, rotation, MediaBox and CropBox."""
    r = t.run(["pdfinfo", "-f", "1", "-l", str(count), "-box", path], timeout=ORACLE_SECONDS)
    if r.returncode != 0:
        return None
    form = FORM.search(r.stdout.decode("utf-8", "replace"))
    info = {"form": form is not None and form.group(1).strip() != "none"}
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        m = BOX.match(line)
        if m:
            info.setdefault(int(m.group(1)), {})[m.group(2)] = m.group(3).strip()
    return info.get("form"), [info.get(i + 1, {}) for i in range(count)]


def page_count(path):
    r = t.run(["qpdf", "--show-npages", path], timeout=ORACLE_SECONDS)
    return int(r.stdout) if r.returncode == 0 and r.stdout.strip().isdigit() else None


def requests(n):
    """(name, options, extra?, expected pages: (source, index, turn) or None for the blank)."""
    yield "reverse", {"action": "reverse"}, False, [("a", n - 1 - i, 0) for i in range(n)]
    yield "delete 2", {"action": "delete", "pageNumbers": [2]}, False, [("a", i, 0) for i in range(n) if i != 1]
    yield "extract", {"action": "extract", "pageNumbers": [n, 1, 1]}, False, [("a", n - 1, 0), ("a", 0, 0), ("a", 0, 0)]
    yield "rotate 1", {"action": "rotate", "rotation": 90, "pageNumbers": [1]}, False, \
        [("a", i, 90 if i == 0 else 0) for i in range(n)]
    yield "plan", {"plan": [{"page": 1}, {"source": "blank", "width": 300, "height": 400},
                            {"page": 2, "rotate": 90}]}, False, [("a", 0, 0), None, ("a", 1, 90)]


def compared_pages(count):
    if count <= PAGES_COMPARED:
        return range(count)
    step = count / PAGES_COMPARED
    return sorted({int(i * step) for i in range(PAGES_COMPARED)} | {count - 1})


def check_output(out, expected, sources):
    """Problems of one output against its expected pages."""
    problems = []
    r = t.run(["qpdf", "--check", out], timeout=ORACLE_SECONDS)
    if r.returncode != 0:
        problems.append(f"qpdf --check exit {r.returncode}: {r.stdout.decode(errors='replace')[-300:]}")
    count = page_count(out)
    if count != len(expected):
        return problems + [f"{count} pages, wanted {len(expected)}"]
    texts = page_texts(out)
    info = page_info(out, count)
    if texts is None or info is None or len(texts) != count:
        return problems + ["pdftotext or pdfinfo failed on the output"]
    info = info[1]
    for q in compared_pages(count):
        want = expected[q]
        if want is None:
            if texts[q].strip():
                problems.append(f"page {q + 1}: the blank page has text")
            if not info[q].get("size", "").startswith("300 x 400 pts"):
                problems.append(f"page {q + 1}: blank size {info[q].get('size')}")
            continue
        key, index, turn = want
        src = sources[key]
        if src["texts"] is not None and not same_text(texts[q], src["texts"][index], turn != 0) and \
                not (turn and same_text(texts[q], turned_text(src["path"], index, turn, out), True)):
            problems.append(f"page {q + 1}: text differs from {key} page {index + 1}")
        s = src["info"][index]
        for box in ("MediaBox", "CropBox"):
            if info[q].get(box) != s.get(box):
                problems.append(f"page {q + 1}: {box} {info[q].get(box)} vs {s.get(box)}")
        rot = (int(s.get("rot", "0")) + turn) % 360
        if info[q].get("rot") != str(rot):
            problems.append(f"page {q + 1}: rot {info[q].get('rot')}, wanted {rot}")
        if len(problems) > 5:
            break
    return problems


def turned_text(path, index, turn, near):
    """The text of a source page turned by qpdf."""
    turned = near.with_suffix(".qpdf-turned.pdf")
    t.run(["qpdf", f"--rotate=+{turn}:{index + 1}", path, turned], timeout=ORACLE_SECONDS)
    r = t.run(["pdftotext", "-f", str(index + 1), "-l", str(index + 1), turned, "-"], timeout=ORACLE_SECONDS)
    turned.unlink(missing_ok=True)
    return r.stdout.decode("utf-8", "replace").split("\f")[0] if r.returncode == 0 else ""


def source_facts(path):
    n = page_count(path)
    info = page_info(path, n) if n else None
    if info is None:
        return None
    form, pages = info
    return {"n": n, "path": path, "texts": None if form else page_texts(path), "info": pages}


def check_file(a, b, work, index):
    """Returns (list of (request, outcome)), list of failures)."""
    facts = {"a": source_facts(a)}
    if facts["a"] is None:
        return [], []
    n = facts["a"]["n"]
    table = list(requests(n))
    if b is not None:
        fb = source_facts(b)
        if fb:
            facts["b"] = fb
            table.append(("merge", {"action": "merge"}, True,
                          [("a", i, 0) for i in range(n)] + [("b", j, 0) for j in range(fb["n"])]))
    outcomes, failures = [], []
    for name, options, with_extra, expected in table:
        out = work / f"{index}-{name.replace(' ', '_')}.pdf"
        args = [JOB, "organisePages", a, json.dumps(options), "-o", out]
        if with_extra:
            args += ["--extra", f"b={b}"]
        r = t.run(args, timeout=600)
        label = f"{a.relative_to(t.CORPUS)} {name}"
        try:
            report = json.loads(r.stdout)
        except ValueError:
            failures.append(f"{label}: exit {r.returncode}, no report: {r.stderr.decode(errors='replace')[-300:]}")
            continue
        if not report.get("ok"):
            key = (report.get("code"), report.get("message"))
            if key in REFUSALS or (key[0], None) in REFUSALS or \
                    (key[0] == "DAMAGED" and report.get("details", {}).get("reason") == key[1]):
                outcomes.append((name, f"refused: {key[0]} {key[1]}"))
            else:
                failures.append(f"{label}: unexpected refusal {json.dumps(report)}")
            continue
        if report.get("pageCount") != len(expected):
            failures.append(f"{label}: pageCount {report.get('pageCount')}, wanted {len(expected)}")
        problems = check_output(out, expected, facts)
        out.unlink(missing_ok=True)
        if problems:
            failures.append(f"{label}: " + "; ".join(problems))
        outcomes.append((name, "organised"))
    return outcomes, failures


def main():
    t.need("qpdf", "pdftotext", "pdfinfo")
    pdfs = t.corpus_pdfs()
    work = t.scratch()
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as ex:
        eligible = [p for p, ok in zip(pdfs, ex.map(lambda p: not encrypted(p) and clean(p), pdfs)) if ok]
        futures = [ex.submit(check_file, p, eligible[(i + 1) % len(eligible)] if len(eligible) > 1 else None, work, i)
                   for i, p in enumerate(eligible)]
        tally = {}
        f = t.Failures()
        for future in futures:
            outcomes, failures = future.result()
            for o in outcomes:
                tally[o] = tally.get(o, 0) + 1
            for failure in failures:
                f.add(failure)
    for (name, outcome), count in sorted(tally.items()):
        print(f"{count:5d}  {name}: {outcome}")
    f.finish(sum(tally.values()))


if __name__ == "__main__":
    main()
