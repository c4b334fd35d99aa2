"""Every job and page-engine operation that adds objects keeps them on files whose
cross-reference stream lies outside its own /Index (numbered one past the objects it
lists): the first object added used to take the stream's number, which every write leaves
out, so the reference to it was written as null while the job answered ok.

For each fixture (the producer's form, whose /Size counts the stream; a /Size that leaves
it out; the same with the dictionaries in an object stream) and each operation: the
answer is a success, the output passes qpdf --check without warnings, qpdf's JSON shows
no reference to a missing object and no null among page tree kids, annotations, fields or
outline items, what was added is there (qpdf) and our own reader reads it back, and the
document holds what the same operation makes of the classic-table fixture (every key
path, numbers aside: a dropped dictionary entry shows there). With the page engine built
(build/wasm-check) and pako at hand, its marks save, page manager and forms-apply give
the native bytes."""
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import pdf_fixtures as fx  # noqa: E402
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")
DEV = t.tool("tarvik-dev")
FONTS = "/usr/share/fonts/truetype/liberation2"
WASM_TOOL = t.SOURCE / "tests" / "wasm" / "wasm_tool.mjs"
ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", t.SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = Path(os.environ.get("TARVIK_PAKO", t.SOURCE / "web" / "node_modules" / "pako"))
PROTECT = {"openPassword": "o1", "ownerPassword": "w2"}

FIXTURES = {
    "/Size counting the stream": fx.xref_stream_outside_index(),
    "/Size leaving the stream out": fx.xref_stream_outside_index(counted=False),
    "dictionaries in an object stream": fx.xref_stream_outside_index(packed=True, counted=False),
}


def last_json(r):
    try:
        return json.loads(r.stdout.decode("utf-8", "replace").strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"crash": r.stderr.decode("utf-8", "replace")[-400:]}


def job(name, src, options, out, *extra):
    return last_json(t.run([JOB, name, src, json.dumps(options), "-o", out, "--fonts", FONTS, *extra]))


def dev(args, out):
    return last_json(t.run([DEV, *args, "-o", out]))


def qpdf_objects(pdf, password=None):
    r = t.run(["qpdf", "--json=2", "--json-key=qpdf"] + ([f"--password={password}"] if password else []) + [pdf])
    return json.loads(r.stdout)["qpdf"][1] if r.returncode in (0, 3) else None


def value(objects, ref):
    """The value (a stream's dictionary) of an indirect reference, else the item itself."""
    if isinstance(ref, str) and ref.endswith(" R"):
        entry = objects.get(f"obj:{ref}")
        if entry is None:
            return None
        return entry["stream"]["dict"] if "stream" in entry else entry.get("value")
    return ref


def catalog(objects):
    return value(objects, objects["trailer"]["value"]["/Root"])


def page_list(objects):
    """The page dictionaries in order (None for a kid that is null or missing)."""
    out, todo = [], [value(objects, catalog(objects)["/Pages"])]
    while todo:
        node = todo.pop(0)
        if not isinstance(node, dict) or node.get("/Type") != "/Pages":
            out.append(node if isinstance(node, dict) else None)
            continue
        todo[:0] = [value(objects, k) for k in value(objects, node["/Kids"])]
    return out


def structural_problems(objects):
    """References to objects the file lacks, and nulls where the tree holds objects."""
    problems, work = [], [(k, v.get("value", v.get("stream", {}).get("dict"))) for k, v in objects.items()]
    while work:
        where, item = work.pop()
        if isinstance(item, str) and item.endswith(" R") and f"obj:{item}" not in objects:
            problems.append(f"{where} refers to the missing {item}")
        elif isinstance(item, dict):
            for key, v in item.items():
                if key in ("/Kids", "/Annots", "/Fields") and isinstance(v, list) and None in v:
                    problems.append(f"{where} {key} holds null")
                for tree_key in ("/First", "/Last", "/Next", "/Prev", "/Parent", "/P", "/Popup", "/Outlines"):
                    if key == tree_key and v is None:
                        problems.append(f"{where} {key} is null")
                work.append((f"{where} {key}", v))
        elif isinstance(item, list):
            work.extend((where, v) for v in item)
    return problems


def shape(objects):
    """What the document holds, numbers aside: each key path from the catalog and Info
    with the kind of value it ends in, every object entered once where it is first met."""
    out, seen = [], set()
    trailer = objects["trailer"]["value"]
    work = [(f"/{k[1:]}", trailer[k]) for k in ("/Info", "/Root") if k in trailer]
    while work:
        path, item = work.pop()
        if isinstance(item, str) and item.endswith(" R"):
            if item in seen:
                out.append(path + " ->")
                continue
            seen.add(item)
            entry = objects.get(f"obj:{item}")
            item = None if entry is None else entry.get("value", entry.get("stream", {}).get("dict"))
        if isinstance(item, dict):
            out.append(path + " <<>>")
            work.extend((f"{path}{k}", v) for k, v in sorted(item.items(), reverse=True))
        elif isinstance(item, list):
            out.append(f"{path} [{len(item)}]")
            work.extend((f"{path}[{i}]", v) for i, v in reversed(list(enumerate(item))))
        else:
            out.append(f"{path} {type(item).__name__}")
    return out


def text(v):
    return v[2:] if isinstance(v, str) and v[:2] in ("u:", "b:") else v


def annots(objects, page):
    return [value(objects, a) for a in value(objects, page_list(objects)[page].get("/Annots", [])) or []]


# ---- the operations: each gives (answer, ok?) and checks its output ---------------------

MARKS = [{"id": "added-rect", "type": "rectangle", "page": 0, "color": "#3366cc", "text": "", "note": "",
          "createdAt": 1700000000000,
          "data": {"rect": [100, 100, 200, 150], "points": [[100, 100], [200, 150]], "width": 2, "opacity": 1,
                   "fill": "", "dashed": False}},
         {"id": "added-note", "type": "comment", "page": 0, "color": "#3366cc", "text": "", "note": "A comment",
          "createdAt": 1700000000000, "data": {"rect": [50, 50, 70, 70]}}]
ANNOTATIONS = [{"id": "added-c", "pageNumber": 1, "colour": "#ff0000", "kind": "comment", "at": [20, 20],
                "note": "added comment"},
               {"id": "added-m", "pageNumber": 1, "colour": "#0000ff", "kind": "mark", "mark": "box",
                "box": [40, 40, 60, 60]}]
CREATED = [{"name": "added", "label": "Added", "type": "text", "page": 1, "rect": [100, 100, 300, 124]}]


def write_annotations(src, out, work):
    answer = job("writeAnnotations", src, {"add": ANNOTATIONS}, out)
    return answer, answer.get("ok") is True


def check_annotations(objects, out, work):
    found = {text(a.get("/NM")) for a in annots(objects, 0) if isinstance(a, dict)}
    problems = [f"page 1 lacks {i}" for i in ("added-c", "added-m") if i not in found]
    back = job("readAnnotations", out, {}, work / "unused.pdf")
    ids = {a["id"] for a in back.get("annotations", [])}
    problems += [f"readAnnotations lacks {i}" for i in ("added-c", "added-m") if i not in ids]
    return problems


def marks_save(src, out, work, tool=None):
    marks = work / "marks.json"
    marks.write_text(json.dumps(MARKS))
    args = ["marks-save", src, marks, "--fonts", FONTS, "--now", "1700000001000"]
    answer = wasm(args, out) if tool == "wasm" else dev(args, out)
    return answer, answer.get("ok") is True


def check_marks(objects, out, work):
    # A mark's NM is its id behind the writer's prefix.
    found = {text(a.get("/NM", "")).rpartition(":")[2] for a in annots(objects, 0) if isinstance(a, dict)}
    problems = [f"page 1 lacks {i}" for i in ("added-rect", "added-note") if i not in found]
    back = last_json(t.run([DEV, "marks-read", out]))
    if [m["id"] for m in back.get("marks", [])] != ["added-rect"]:
        problems.append(f"marks-read: {back}")
    return problems


def duplicate(src, out, work):
    answer = job("duplicatePages", src, {"pageNumbers": [1]}, out)
    return answer, answer.get("ok") is True


def page_texts(out, password=None):
    args = ["pdftotext", "-q"] + (["-upw", password] if password else []) + [out, "-"]
    return [p.split() for p in t.run(args).stdout.decode("utf-8", "replace").split("\f")[:-1]]


def expect_pages(*order):
    """A check that the pages hold the fixture's pages `order` (1-based), by their text."""
    want = [fx.PAGE_TEXTS[n - 1].split() for n in order]

    def check(objects, out, work):
        pages = page_list(objects)
        problems = [] if len(pages) == len(order) and None not in pages else [f"qpdf sees pages {pages}"]
        info = last_json(t.run([DEV, "info", out]))
        if info.get("pageCount") != len(order):
            problems.append(f"tarvik-dev info: {info}")
        if page_texts(out) != want:
            problems.append(f"pdftotext reads {page_texts(out)}")
        return problems
    return check


def edit_outline(src, out, work):
    answer = job("editOutline", src, {"add": [{"title": "Added item", "pageNumber": 2},
                                              {"title": "Second item", "pageNumber": 1}]}, out)
    return answer, answer.get("ok") is True


def check_outline(objects, out, work):
    outlines = value(objects, catalog(objects).get("/Outlines"))
    titles, item = [], value(objects, outlines.get("/First")) if isinstance(outlines, dict) else None
    while isinstance(item, dict) and len(titles) < 10:
        titles.append(text(item.get("/Title")))
        item = value(objects, item.get("/Next"))
    problems = [] if titles == ["Added item", "Second item"] else [f"qpdf sees the items {titles}"]
    back = job("readOutline", out, {}, work / "unused.pdf")
    got = [i.get("title") for i in back.get("items", back.get("outline", []))]
    return problems + ([] if got[:2] == ["Added item", "Second item"] else [f"readOutline: {back}"])


def fill_form(src, out, work):
    answer = job("fillForm", src, {"createFields": CREATED, "values": {"added": "Typed in"}}, out)
    return answer, answer.get("ok") is True


def forms_apply(src, out, work, tool=None):
    spec = work / "changes.json"
    spec.write_text(json.dumps({"createFields": CREATED, "values": {"added": "Typed in"}}))
    args = ["forms-apply", src, f"@{spec}", "--fonts", FONTS]
    answer = wasm(args, out) if tool == "wasm" else dev(args, out)
    return answer, answer.get("ok") is True


def check_form(objects, out, work):
    form = value(objects, catalog(objects).get("/AcroForm"))
    fields = [value(objects, f) for f in value(objects, form.get("/Fields", [])) or []] if isinstance(form, dict) else []
    named = {text(f.get("/T")): text(f.get("/V")) for f in fields if isinstance(f, dict)}
    problems = [] if named.get("added") == "Typed in" else [f"qpdf sees the fields {named}"]
    if not any(isinstance(a, dict) and a.get("/Subtype") == "/Widget" for a in annots(objects, 0)):
        problems.append("page 1 has no widget")
    back = job("readForm", out, {}, work / "unused.pdf")
    values = {f.get("name"): f.get("value") for f in back.get("fields", [])}
    return problems + ([] if values.get("added") == "Typed in" else [f"readForm: {back}"])


def organise(options, extra=False):
    def run(src, out, work):
        answer = job("organisePages", src, options, out, *(["--extra", f"b={src}"] if extra else []))
        return answer, answer.get("ok") is True
    return run


def page_manager(plan, other=False):
    def run(src, out, work, tool=None):
        args = ["pages", "edit", src, json.dumps(plan)] + (["--source", f"other={src}"] if other else [])
        answer = wasm(args, out) if tool == "wasm" else dev(args, out)
        return answer, "byteLength" in answer
    return run


def print_copy(src, out, work):
    answer = last_json(t.run([DEV, "printcopy", src, json.dumps({"pages": [1, 2], "nup": 2}), "-o", out,
                              "--fonts", FONTS]))
    return answer, answer.get("sheets") == 1


def check_print_copy(objects, out, work):
    pages = page_list(objects)
    if len(pages) != 1 or pages[0] is None:
        return [f"qpdf sees the sheets {pages}"]
    words = t.run(["pdftotext", "-q", out, "-"]).stdout.decode("utf-8", "replace").split()
    return [] if words == " ".join(fx.PAGE_TEXTS).split() else [f"pdftotext reads {words}"]


def protect(src, out, work):
    answer = job("protect", src, PROTECT, out)
    return answer, answer.get("ok") is True


def check_protected(objects, out, work):
    problems = [] if len(page_list(objects)) == 2 else ["the pages are lost"]
    back = job("readAnnotations", out, {"password": "o1"}, work / "unused.pdf")
    if len(back.get("annotations", [])) != 1:
        problems.append(f"readAnnotations: {back}")
    if page_texts(out, "o1") != [p.split() for p in fx.PAGE_TEXTS]:
        problems.append("pdftotext reads other pages")
    return problems


orig = lambda k: {"sourceId": "original", "page": k}  # noqa: E731
# name: (run, check, runs in the page engine too)
CASES = {
    "writeAnnotations": (write_annotations, check_annotations, False),
    "marks save": (marks_save, check_marks, True),
    "duplicatePages": (duplicate, expect_pages(1, 1, 2), False),
    "editOutline": (edit_outline, check_outline, False),
    "fillForm": (fill_form, check_form, False),
    "forms-apply": (forms_apply, check_form, True),
    "organisePages reverse": (organise({"action": "reverse"}), expect_pages(2, 1), False),
    "organisePages merge": (organise({"action": "merge"}, extra=True), expect_pages(1, 2, 1, 2), False),
    "page manager reverse": (page_manager([orig(2), orig(1)]), expect_pages(2, 1), True),
    "page manager merge": (page_manager([orig(1), {"sourceId": "other", "page": 2}, orig(2)], other=True),
                           expect_pages(1, 2, 2), True),
    "print copy": (print_copy, check_print_copy, False),
    "protect": (protect, check_protected, False),
}

WASM_ENV = None


def wasm(args, out):
    return last_json(t.run(["node", WASM_TOOL, *args, "-o", out], env=WASM_ENV, timeout=300))


def main():
    global WASM_ENV
    t.need("qpdf", "pdftotext")
    if not Path(FONTS).is_dir():
        t.skip("fonts-liberation2 is absent")
    if (ENGINE / "tarvik-engine.wasm").is_file() and (PAKO / "package.json").is_file() and \
            t.run(["node", "--version"]).returncode == 0:
        WASM_ENV = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))
    else:
        print(f"SKIP the page engine: build/wasm-check or pako is absent ({ENGINE}, {PAKO})")
    work = t.scratch()
    failures = t.Failures()
    checked = compared = 0
    # The same operations on the classic fixture, whose table lists every object.
    twins = {}
    classic = work / "classic.pdf"
    classic.write_bytes(fx.plain_pdf())
    for name, (run, check, in_wasm) in CASES.items():
        out = work / f"classic-{name.replace(' ', '-')}.pdf"
        answer, ok = run(classic, out, work)
        password = PROTECT["openPassword"] if name == "protect" else None
        objects = qpdf_objects(out, password) if ok else None
        failures.check(objects is not None, f"classic fixture: {name}: answers {json.dumps(answer)[:300]}")
        twins[name] = shape(objects) if objects else None
    for fixture, data in FIXTURES.items():
        src = work / "fixture.pdf"
        src.write_bytes(data)
        for name, (run, check, in_wasm) in CASES.items():
            label = f"{fixture}: {name}"
            out = work / f"{name.replace(' ', '-')}.pdf"
            out.unlink(missing_ok=True)
            checked += 1
            answer, ok = run(src, out, work)
            if not ok or not out.is_file():
                failures.add(f"{label}: answers {json.dumps(answer)[:400]}")
                continue
            password = PROTECT["openPassword"] if name == "protect" else None
            r = t.run(["qpdf", "--check"] + ([f"--password={password}"] if password else []) + [out])
            said = (r.stdout + r.stderr).decode("utf-8", "replace")
            failures.check(r.returncode == 0 and "WARNING" not in said, f"{label}: qpdf --check: {said[-400:]}")
            objects = qpdf_objects(out, password)
            if objects is None:
                failures.add(f"{label}: qpdf --json fails")
                continue
            for problem in structural_problems(objects)[:5] + check(objects, out, work):
                failures.add(f"{label}: {problem}")
            if twins[name] is not None and shape(objects) != twins[name]:
                got, want = shape(objects), twins[name]
                lost = [p for p in want if p not in got][:4]
                extra = [p for p in got if p not in want][:4]
                failures.add(f"{label}: the classic fixture's output holds {lost} where this one holds {extra}")
            if in_wasm and WASM_ENV:
                twin = work / f"wasm-{out.name}"
                twin.unlink(missing_ok=True)
                answer, ok = run(src, twin, work, tool="wasm")
                compared += 1
                failures.check(ok and twin.is_file() and twin.read_bytes() == out.read_bytes(),
                               f"{label}: the page engine gives other bytes ({json.dumps(answer)[:300]})")
    print(f"the page engine ran {compared} of them")
    failures.finish(checked)


if __name__ == "__main__":
    main()
