"""organisePages over the corpus: every unencrypted PDF that qpdf --check passes cleanly
goes through a table of requests (reverse; delete page 2; extract [n, 1, 1]; rotate page 1
by 90; a plan of page 1, a 300 x 400 blank page and page 2 turned by 90; merge with the next
such file). Each request either refuses with one of the job's sentences (tallied) or gives
an output that passes qpdf --check without warnings, has the plan's page count, and whose
every page reads the words of its source page with pdftotext, keeps its MediaBox and
CropBox, has the source rotation plus the request's turn, and carries its source page's
label as qpdf reads it (a page without one, from a source without labels or before its
first range, reads /D from its page number; a blank page reads /D from its position) and,
when it has labels, a label tree of one entry per output page;
the blank page is 300 x 400. A turned page is compared by the characters it shows
(pdftotext groups glyphs into words by their direction), and where even those differ,
with its source page turned by qpdf. Not compared by text, as poppler draws them
differently: a page of a form placed a second time (its widgets are stamps now), and the
pages of a form whose NeedAppearances the merge changed (poppler then draws new field
appearances); nor by labels the pages of a source whose label tree is out of order
(qpdf reads such a tree its own way); and pages of sources pdftotext itself reads only
by reconstructing a damaged file are compared by boxes, rotation and label only."""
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
    ("DAMAGED", "This PDF has an unsupported bookmark structure."),
    ("DAMAGED", "This PDF has too many bookmarks to import."),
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
    ("UNSUPPORTED", "This tagged PDF can be reordered, rotated, or have pages deleted or extracted; inserting other "
                    "PDFs is not supported yet."),
    ("UNSUPPORTED", "This tagged PDF can be reordered, rotated or given blank pages; inserting other PDFs, deleting "
                    "and extracting pages are not supported yet."),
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


def page_labels(path, ranges=False):
    """The label qpdf gives each page (None for a page without one), or None when qpdf fails;
    with `ranges`, also the start index of each entry of the label tree."""
    r = t.run(["qpdf", "--json", "--json-key=pages", "--json-key=pagelabels", path], timeout=ORACLE_SECONDS)
    try:
        data = json.loads(r.stdout) if r.returncode in (0, 3) else None
    except ValueError:
        data = None
    labels = [p.get("label") for p in data["pages"]] if data else None
    if not ranges:
        return labels
    return labels, [e.get("index") for e in data["pagelabels"]] if data else None


REF = re.compile(r"^\d+ \d+ R$")


def form_facts(path):
    """(NeedAppearances of its form, whether its PageLabels tree lists its keys in order)."""
    r = t.run(["qpdf", "--json", "--json-key=acroform", "--json-key=qpdf", path], timeout=ORACLE_SECONDS)
    try:
        data = json.loads(r.stdout) if r.returncode in (0, 3) else None
    except ValueError:  # a few damaged files make qpdf write broken JSON
        data = None
    if data is None:
        return False, False
    objects = data["qpdf"][1]

    def get(v):
        for _ in range(32):
            if not (isinstance(v, str) and REF.match(v)):
                break
            o = objects.get("obj:" + v, {})
            v = o["stream"]["dict"] if "stream" in o else o.get("value")
        return v

    catalog = get(objects.get("trailer", {}).get("value", {}).get("/Root"))
    catalog = catalog if isinstance(catalog, dict) else {}
    keys, seen, stack = [], set(), [get(catalog.get("/PageLabels"))]
    while stack:
        node = stack.pop()
        if not isinstance(node, dict):
            continue
        nums = get(node.get("/Nums")) or []
        keys += [get(k) for k in nums[0::2]]
        for kid in reversed(get(node.get("/Kids")) or []):
            if kid not in seen:
                seen.add(kid)
                stack.append(get(kid))
    ordered = keys == sorted(keys, key=lambda k: k if isinstance(k, (int, float)) else -1) and \
        len(set(map(str, keys))) == len(keys)
    return data["acroform"].get("needappearances", False), ordered


def expected_label(label, index):
    return label if label is not None else {"/S": "/D", "/St": index + 1}


def same_label(got, want):
    """St counts only beside a style: qpdf gives every label one."""
    if got is None or (got.get("/S"), got.get("/P")) != (want.get("/S"), want.get("/P")):
        return False
    return "/S" not in want or got.get("/St") == want.get("/St")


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


def check_output(out, expected, sources, in_place):
    """Problems of one output against its expected pages; `in_place` for a rotation, which
    keeps the document's own label tree."""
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
    labels, ranges = page_labels(out, ranges=True)
    used = [src for src in sources.values() if src.get("used")]
    # Without a label in any source the output may have none at all.
    labelled = any(x is not None for src in used for x in src["labels"] or [])
    if labels is None or len(labels) != count:
        problems.append("qpdf cannot read the output's pages")
        labels = None
    elif ranges and not in_place and ranges != list(range(count)):
        # Labels are written one entry per output page, never as ranges.
        problems.append(f"label tree starts {ranges[:5]}, wanted one entry per page")
    if not all(src["ordered_labels"] for src in used):
        labels = None
    needs_appearances = any(src["needs_appearances"] for src in used)
    first = {}
    for q, want in enumerate(expected):
        if want is not None:
            first.setdefault(want[:2], q)
    for q in compared_pages(count):
        want = expected[q]
        repeat = want is not None and first[want[:2]] != q
        if labels is not None and (labelled or labels[q] is not None):
            if want is None:
                wanted = {"/S": "/D", "/St": q + 1}
            else:
                src_labels = sources[want[0]]["labels"] or [None] * sources[want[0]]["n"]
                wanted = expected_label(src_labels[want[1]], want[1])
            if not same_label(labels[q], wanted):
                problems.append(f"page {q + 1}: label {labels[q]}, wanted {wanted}")
        if want is None:
            if texts[q].strip():
                problems.append(f"page {q + 1}: the blank page has text")
            if not info[q].get("size", "").startswith("300 x 400 pts"):
                problems.append(f"page {q + 1}: blank size {info[q].get('size')}")
            continue
        key, index, turn = want
        src = sources[key]
        drawn_alike = not src["form"] or (not repeat and src["needs_appearances"] == needs_appearances)
        if src["texts"] is not None and drawn_alike and not same_text(texts[q], src["texts"][index], turn != 0) and \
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
    needs_appearances, ordered_labels = form_facts(path)
    return {"n": n, "path": path, "texts": page_texts(path), "info": pages, "labels": page_labels(path),
            "form": form, "needs_appearances": needs_appearances, "ordered_labels": ordered_labels}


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
        for key in facts:
            facts[key]["used"] = key == "a" or with_extra
        problems = check_output(out, expected, facts, name == "rotate 1")
        out.unlink(missing_ok=True)
        if problems:
            failures.append(f"{label}: " + "; ".join(problems))
        outcomes.append((name, "organised"))
    return outcomes, failures


def main():
    t.need("qpdf", "pdftotext", "pdfinfo")
    pdfs = t.corpus_pdfs()
    work = t.scratch()
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0)) or 4) as ex:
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
