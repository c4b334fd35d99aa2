"""readForm against qpdf's form listing and pypdf's get_fields() on our form fixtures and on
every corpus PDF with form fields: names, types, widget counts, first pages, values, and each
widget's rect equal to its Rect taken to view space here (pypdf reads Rect and the page's
boxes and rotation)."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import form_fixtures  # noqa: E402
import form_oracles as o  # noqa: E402
from form_oracles import t  # noqa: E402

KINDS = {"/Tx": "text", "/Sig": "text", "/Ch": "dropdown"}


def qpdf_kind(entry):
    if entry.get("fieldtype") == "/Btn":
        if entry.get("isradiobutton"):
            return "radio"
        if entry.get("ischeckbox"):
            return "checkbox"
        return None
    return KINDS.get(entry.get("fieldtype"), "text")


def page_boxes(reader):
    """Per page number: the visible box (crop box within the media box) and rotation."""
    out = {}
    for i, page in enumerate(reader.pages):
        m = [float(v) for v in page.mediabox]
        c = [float(v) for v in page.cropbox]
        m = [min(m[0], m[2]), min(m[1], m[3]), max(m[0], m[2]), max(m[1], m[3])]
        c = [min(c[0], c[2]), min(c[1], c[3]), max(c[0], c[2]), max(c[1], c[3])]
        box = [max(m[0], c[0]), max(m[1], c[1]), min(m[2], c[2]), min(m[3], c[3])]
        if box[0] >= box[2] or box[1] >= box[3]:
            box = m
        out[i + 1] = (box, (page.rotation or 0) % 360)
    return out


def close(a, b):
    return all(abs(x - y) < 0.01 for x, y in zip(a, b)) and len(a) == len(b)


def check(f, label, pdf, strict=False):
    rc, report = o.job("readForm", pdf)
    if rc != 0 or not report or not report.get("ok"):
        f.add(f"{label}: readForm failed: {report}")
        return
    ours = {field["name"]: field for field in report["fields"]}
    entries = o.qpdf_fields(pdf)
    if entries is None:
        f.add(f"{label}: qpdf cannot list the form")
        return
    reader = o.pypdf_reader(pdf)
    try:
        boxes = page_boxes(reader) if reader is not None else {}
    except Exception:  # pypdf gives up on some damaged files; qpdf alone then
        reader, boxes = None, {}

    theirs = {}
    for e in entries:
        page = e.get("pageposfrom1", 0)
        kind = qpdf_kind(e)
        name = e.get("fullname", "")
        if not page or kind is None or not name:
            continue
        # Widgets are found from the pages upwards: a widget that only its field's Kids
        # names, without a Parent of its own, belongs to no field there.
        if reader is not None and e["annotation"]["object"] != e["object"]:
            try:
                if "/Parent" not in reader.get_object(int(e["annotation"]["object"].split()[0])):
                    continue
            except (KeyError, TypeError, ValueError, IndexError, AttributeError):
                continue
        theirs.setdefault(name, []).append(e)
    for name, widgets in theirs.items():
        field = ours.get(name)
        if field is None:
            f.add(f"{label}: qpdf lists {name!r}, readForm does not")
            continue
        kind = qpdf_kind(widgets[0])
        f.check(field["type"] == kind, f"{label}: {name!r} is {field['type']}, qpdf says {kind}")
        f.check(len(field["widgets"]) == len(widgets),
                f"{label}: {name!r} has {len(field['widgets'])} widgets, qpdf {len(widgets)}")
        first = min(w["pageposfrom1"] for w in widgets)
        f.check(field["page"] == first, f"{label}: {name!r} first page {field['page']}, qpdf {first}")
        value = o.qpdf_text(widgets[0].get("value"))
        if kind == "checkbox" and isinstance(value, str) and value:
            f.check(field["value"] == (value not in ("Off", "No")),
                    f"{label}: {name!r} value {field['value']!r}, qpdf {value!r}")
        elif widgets[0].get("fieldtype") != "/Sig" and kind in ("text", "radio") and isinstance(value, str) and value:
            f.check(field["value"] == value, f"{label}: {name!r} value {field['value']!r}, qpdf {value!r}")
        if reader is None:
            continue
        want = []
        for w in sorted(widgets, key=lambda w: w["pageposfrom1"]):
            try:
                num = int(w["annotation"]["object"].split()[0])
                rect = [float(v) for v in reader.get_object(num)["/Rect"]]
            except (KeyError, TypeError, ValueError, IndexError):
                continue
            box, rotation = boxes[w["pageposfrom1"]]
            want.append(o.view_rect(rect, box, rotation))
        got = [w["rect"] for w in sorted(field["widgets"], key=lambda w: w["page"])]
        for rect in want:
            f.check(any(g is not None and None not in g and close(g, rect) for g in got),
                    f"{label}: {name!r}: no widget at {rect} in view space (readForm {got})")
    for name in ours:
        f.check(name in theirs, f"{label}: readForm lists {name!r}, qpdf does not")

    fields = o.pypdf_fields(pdf)
    if fields is None:
        return
    if strict:
        for name, field in ours.items():
            f.check(name in fields, f"{label}: pypdf has no field {name!r}")
            if field["type"] == "text" and name in fields and field["value"]:
                f.check(fields[name].get("/V") == field["value"],
                        f"{label}: {name!r}: pypdf value {fields[name].get('/V')!r}, readForm {field['value']!r}")
    else:
        # pypdf walks the Fields tree and gives up on damaged ones, and it keeps one entry
        # per name: on real files it must know most of what readForm and qpdf list.
        known = sum(1 for name in ours if name in fields)
        f.check(not fields or 2 * known >= len(ours),
                f"{label}: pypdf knows {known} of readForm's {len(ours)} fields")


def main():
    t.need("qpdf")
    f = t.Failures()
    work = t.scratch()
    form_fixtures.write_all(work)
    cases = [("form.pdf", work / "form.pdf"), ("form-rot90.pdf", work / "form-rot90.pdf")]

    # The fixture's own expectations, beyond agreeing with the oracles.
    rc, report = o.job("readForm", work / "form.pdf")
    fields = {x["name"]: x for x in report["fields"]} if report else {}
    f.check(list(fields) == list(form_fixtures.FIELDS), f"form.pdf: fields {list(fields)}")
    for name, (kind, page, count) in form_fixtures.FIELDS.items():
        x = fields.get(name)
        f.check(x is not None and (x["type"], x["page"], len(x["widgets"])) == (kind, page, count),
                f"form.pdf: {name}: {x and (x['type'], x['page'], len(x['widgets']))}")
    if fields:
        f.check(fields["colour"]["value"] == "green" and fields["colour"]["options"] == ["red", "green", "blue"],
                f"form.pdf: radio {fields['colour']}")
        f.check(fields["fruit"]["options"] == ["Apple", "Banana", "Cherry"], f"form.pdf: options {fields['fruit']}")
        f.check(fields["code"].get("maxLength") == 6, "form.pdf: code has no maxLength 6")
        f.check(fields["name"]["label"] == "Your name" and fields["locked"]["readOnly"], "form.pdf: label, readOnly")

    corpus = o.corpus_forms()
    if not corpus:
        print(f"NOTE: the shared corpus is absent ({t.CORPUS}); fixtures only")
    cases += [("corpus " + p.name, p) for p in corpus]
    for label, pdf in cases:
        check(f, label, pdf, strict=label.startswith("form"))
    f.finish(len(cases))


if __name__ == "__main__":
    main()
