"""Forms through organisePages, on the corpus's form files (debian/l3pdffield-*, py-pdf's
forms, debian/form_english.pdf), read with qpdf --json --json-key=acroform. Deleting the
first page that holds widgets leaves exactly the widgets of the kept pages, each on its
new page; merging a form file with itself doubles the widgets, the second copy's
top-level fields renamed with "_k" so that no full name is shared between the two copies,
NeedAppearances as the sources have it, and no XFA. Every output passes qpdf --check."""
import json
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")
PATTERNS = r"debian/l3pdffield-|py-pdf/.*form|debian/form_english"
RENAMED = re.compile(r"^(.*)_(\d+)$")
REF = re.compile(r"^\d+ \d+ R$")


class Form:
    def __init__(self, path):
        r = t.run(["qpdf", "--json", "--json-key=acroform", "--json-key=qpdf", path], timeout=300)
        data = json.loads(r.stdout)
        form = data["acroform"]
        self.fields = [(f["fullname"], f["pageposfrom1"]) for f in form["fields"]]
        self.need_appearances = form["needappearances"]
        objects = data["qpdf"][1]

        def get(v):
            while isinstance(v, str) and REF.match(v):
                o = objects.get("obj:" + v, {})
                v = o["stream"]["dict"] if "stream" in o else o.get("value")
            return v

        catalog = get(objects["trailer"]["value"]["/Root"])
        acroform = get(catalog.get("/AcroForm")) or {}
        self.xfa = "/XFA" in acroform
        self.pages = int(t.run(["qpdf", "--show-npages", path]).stdout)


def organise(path, options, out, extra=None):
    args = [JOB, "organisePages", path, json.dumps(options), "-o", out]
    if extra:
        args += ["--extra", f"b={extra}"]
    return json.loads(t.run(args, timeout=300).stdout)


def unrenamed(name):
    top, dot, rest = name.partition(".")
    m = RENAMED.match(top)
    return (m.group(1) + dot + rest) if m else None


def main():
    t.need("qpdf")
    # A fixed selection of files, the same in every run.
    files = [p for p in t.all_corpus_pdfs() if re.match(PATTERNS, str(p.relative_to(t.CORPUS)))]
    work = t.scratch()
    f = t.Failures()
    checked = 0
    for path in files:
        src = Form(path)
        label = path.name
        if not src.fields:
            continue
        out = work / "out.pdf"

        pages = sorted({p for _, p in src.fields})
        if src.pages > 1:
            gone = pages[0]
            report = organise(path, {"action": "delete", "pageNumbers": [gone]}, out)
            if not report.get("ok"):
                print(f"refused: {label} delete: {report.get('message')}")
            else:
                f.check(t.run(["qpdf", "--check", out]).returncode == 0, f"{label} delete: qpdf --check fails")
                got = Counter(Form(out).fields)
                want = Counter((n, p if p < gone else p - 1) for n, p in src.fields if p != gone)
                f.check(got == want, f"{label} delete page {gone}: missing {list((want - got).elements())[:4]}, "
                                     f"extra {list((got - want).elements())[:4]}")
                checked += 1

        report = organise(path, {"action": "merge"}, out, extra=path)
        if not report.get("ok"):
            print(f"refused: {label} merge: {report.get('message')}")
            continue
        f.check(t.run(["qpdf", "--check", out]).returncode == 0, f"{label} merge: qpdf --check fails")
        merged = Form(out)
        first = [(n, p) for n, p in merged.fields if p <= src.pages]
        second = [(n, p - src.pages) for n, p in merged.fields if p > src.pages]
        f.check(len(merged.fields) == 2 * len(src.fields), f"{label} merge: {len(merged.fields)} widgets")
        f.check(Counter(first) == Counter(src.fields), f"{label} merge: the first copy's fields changed")
        shared = {n for n, _ in first} & {n for n, _ in second}
        f.check(not shared, f"{label} merge: names in both copies: {sorted(shared)[:4]}")
        f.check(Counter((unrenamed(n), p) for n, p in second) == Counter(src.fields),
                f"{label} merge: the second copy is not the first renamed: {sorted(second)[:4]}")
        f.check(merged.need_appearances == src.need_appearances, f"{label} merge: NeedAppearances")
        f.check(not merged.xfa, f"{label} merge: XFA carried")
        print(f"{label}: {len(src.fields)} widgets, {len(merged.fields)} merged")
        checked += 1
    if checked < 6:
        f.add(f"only {checked} form requests were checked")
    f.finish(checked)


if __name__ == "__main__":
    main()
