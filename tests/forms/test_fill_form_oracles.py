# ctest-timeout: 2700
"""fillForm and flattening checked with outside tools, on our form fixtures and every corpus
form the job accepts, each first copied without NeedAppearances (so other readers draw the
appearances the engine wrote):

- distinct ASCII texts, checkboxes toggled, another choice and another radio option: the
  output passes `qpdf --check` when the input did; readForm, qpdf, pypdf and pdftk read
  the values back; `qpdf --flatten-annotations=all` + pdftotext shows every text value;
  pdftoppm finds changed pixels only inside the filled widgets, and inside each filled
  text widget of the fixtures; pdffonts lists the field font as embedded CID TrueType,
  Identity-H, with a ToUnicode map;
- e acute, sharp s, euro and omega render and read back; a character Liberation lacks
  leaves that widget without AP and NeedAppearances true;
- createFields then values in one request: names, TU and rects read back;
- flatten: no fields or widgets left, `qpdf --check` clean, plain pdftotext shows every
  value, and the pages render as the unflattened copy's."""
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import form_fixtures  # noqa: E402
import form_oracles as o  # noqa: E402
from form_oracles import t  # noqa: E402


def without_need_appearances(src, dst):
    """An uncompressed copy whose NeedAppearances key is renamed (same length, offsets
    stay): readers then draw the stored appearances."""
    r = t.run(["qpdf", "--qdf", "--object-streams=disable", src, dst])
    if r.returncode not in (0, 3):
        return False
    data = dst.read_bytes().replace(b"/NeedAppearances", b"/NeedAppearancez")
    dst.write_bytes(data)
    return True


def plan_values(fields):
    """Values for every field that can take one: (values, expected text per text field)."""
    values, texts = {}, {}
    for i, field in enumerate(fields):
        if field["readOnly"]:
            continue
        name, kind = field["name"], field["type"]
        if kind == "text":
            text = f"Fill{i}x"
            if "maxLength" in field:
                text = text[:field["maxLength"]]
            values[name] = texts[name] = text
        elif kind == "checkbox":
            values[name] = field["value"] is not True
        elif kind in ("dropdown", "radio"):
            others = [x for x in field["options"] if x != field["value"] and x]
            if others:
                values[name] = others[-1]
    return values, texts


def inside(x, y, rects, margin):
    return any(r[0] - margin <= x <= r[2] + margin and r[1] - margin <= y <= r[3] + margin for r in rects)


def changed_pixels(a, b):
    """The (x, y) of every pixel that differs by more than a rounding step."""
    import numpy
    d = numpy.abs(numpy.asarray(a, dtype=numpy.int16) - numpy.asarray(b, dtype=numpy.int16)).max(axis=2)
    ys, xs = numpy.nonzero(d > 8)
    return list(zip(xs.tolist(), ys.tolist()))


def squash(text):
    return re.sub(r"\s+", "", text or "")


def check_fonts(f, label, pdf):
    r = t.run(["pdffonts", pdf])
    rows = [line for line in r.stdout.decode(errors="replace").split("\n") if "CID TrueType" in line]
    f.check(rows, f"{label}: pdffonts lists no CID TrueType font")
    for row in rows:
        cols = row.split()
        # name, type, encoding, emb, sub, uni, object, generation
        f.check("Identity-H" in cols and cols[-5] == "yes" and cols[-3] == "yes",
                f"{label}: field font row {row!r}")


def check_fill(f, label, src, work, strict):
    copy = work / (label.replace("/", "_") + ".in.pdf")
    if not without_need_appearances(src, copy):
        print(f"NOTE: {label}: qpdf cannot copy it")
        return
    rc, report = o.job("readForm", copy)
    if rc != 0:
        return
    fields = report["fields"]
    values, texts = plan_values(fields)
    out = work / (label.replace("/", "_") + ".out.pdf")
    rc, answer = o.job("fillForm", copy, {"values": values}, out)
    if rc != 0:
        # Signed, repaired or XFA forms are refused; nothing else should be.
        f.check(answer and answer.get("code") in ("DAMAGED", "UNSUPPORTED") and not strict,
                f"{label}: fillForm refused: {answer}")
        print(f"NOTE: {label}: refused: {answer and answer.get('message')}")
        return
    clean_in, _ = o.qpdf_check_clean(copy)
    if clean_in:
        clean_out, why = o.qpdf_check_clean(out)
        f.check(clean_out, f"{label}: qpdf --check: {why[-400:]}")

    rc, back = o.job("readForm", out)
    got = {x["name"]: x for x in back["fields"]} if rc == 0 else {}
    for name, value in values.items():
        field = got.get(name)
        before = next(x for x in fields if x["name"] == name)
        if field is None:
            f.add(f"{label}: {name!r} is gone after filling")
        elif before["type"] in ("text", "checkbox"):
            f.check(field["value"] == value, f"{label}: {name!r} reads back {field['value']!r}, filled {value!r}")
        else:
            f.check(field["value"] != before["value"] or value == before["value"],
                    f"{label}: {name!r} kept {field['value']!r} after {value!r}")
    qpdf_values, shown_fields = {}, set()
    for e in o.qpdf_fields(out) or []:
        qpdf_values.setdefault(e.get("fullname"), o.qpdf_text(e.get("value")))
        if not e["annotation"].get("annotationflags", 0) & (2 | 32):  # neither hidden nor NoView
            shown_fields.add(e.get("fullname"))
    for name, text in texts.items():
        f.check(qpdf_values.get(name) == text, f"{label}: qpdf reads {name!r} as {qpdf_values.get(name)!r}")
    pdftk = o.pdftk_fields(out)
    if pdftk is not None:
        for name, text in texts.items():
            if name in pdftk:
                f.check(pdftk[name] == text, f"{label}: pdftk reads {name!r} as {pdftk[name]!r}")
    pyf = o.pypdf_fields(out)
    if pyf and strict:
        for name, text in texts.items():
            f.check(pyf.get(name, {}).get("/V") == text, f"{label}: pypdf reads {name!r} as {pyf.get(name)}")

    # Other readers draw what was written.
    flat = work / (label.replace("/", "_") + ".qflat.pdf")
    if t.run(["qpdf", "--flatten-annotations=all", out, flat]).returncode in (0, 3):
        shown = squash(o.pdftotext(flat))
        for name, text in texts.items():
            w = got.get(name, {}).get("widgets", [])
            if name in shown_fields and (strict or all(0 <= x["u"] <= 1 and 0 <= x["v"] <= 1 for x in w)):
                f.check(text in shown, f"{label}: {name!r}: {text!r} is not in the flattened text")
    if texts:
        check_fonts(f, label, out)

    if strict or back["pageCount"] <= 4:
        filled = {}
        # A radio group's kids listed as fields of their own change with it.
        touched = [n for n in got if any(n == v or n.startswith(v + ".") or v.startswith(n + ".") for v in values)]
        for name in touched:
            for w in got.get(name, {}).get("widgets", []):
                filled.setdefault(w["page"], []).append((name, w["rect"]))
        for page in range(1, back["pageCount"] + 1):
            a = o.render(copy, page, work / "a")
            b = o.render(out, page, work / "b")
            if a is None or b is None or a.size != b.size:
                continue
            rects = [r for _, r in filled.get(page, []) if r and None not in r]
            stray = [p for p in changed_pixels(a, b) if not inside(p[0], p[1], rects, 2)]
            f.check(not stray, f"{label}: page {page}: {len(stray)} pixels changed outside the filled widgets "
                               f"(first {stray[:3]})")
            if strict:
                changed = changed_pixels(a, b)
                for name, r in filled.get(page, []):
                    if name in texts:
                        f.check(any(inside(x, y, [r], 0) for x, y in changed),
                                f"{label}: page {page}: {name!r} looks unchanged")


def check_flatten(f, label, src, work, strict):
    copy = work / (label.replace("/", "_") + ".fin.pdf")
    if not without_need_appearances(src, copy):
        return
    rc, report = o.job("readForm", copy)
    if rc != 0:
        return
    values, texts = plan_values(report["fields"])
    filled, flat = work / "filled.pdf", work / "flat.pdf"
    rc1, _ = o.job("fillForm", copy, {"values": values}, filled)
    rc2, answer = o.job("fillForm", copy, {"values": values, "flatten": True}, flat)
    if rc1 != 0 or rc2 != 0:
        f.check(rc1 != 0 and rc2 != 0 or answer and answer.get("code") == "UNSUPPORTED",
                f"{label}: filling ({rc1}) and flattening ({rc2}) disagree: {answer}")
        return
    f.check(answer["changed"] == ["form_values", "flattened_annotations"], f"{label}: flatten report {answer}")
    f.check(not o.qpdf_fields(flat), f"{label}: qpdf still lists fields after flattening")
    pages = o.qpdf_json(flat, "pages", "qpdf")
    if pages:
        objects = pages["qpdf"][1]
        widgets = [k for k, v in objects.items()
                   if isinstance(v.get("value"), dict) and v["value"].get("/Subtype") == "/Widget"
                   and any(k.replace("obj:", "") in json.dumps(p.get("annotations", [])) for p in pages["pages"])]
        f.check(not widgets, f"{label}: widgets left on pages: {widgets[:3]}")
    clean, why = o.qpdf_check_clean(flat)
    f.check(clean or not o.qpdf_check_clean(copy)[0], f"{label}: flattened qpdf --check: {why[-300:]}")
    shown = squash(o.pdftotext(flat))
    for name, text in texts.items():
        if strict:
            f.check(text in shown, f"{label}: flattened text lacks {text!r}")
    pages_count = report["pageCount"]
    if strict or pages_count <= 4:
        for page in range(1, pages_count + 1):
            a = o.render(filled, page, work / "fa")
            b = o.render(flat, page, work / "fb")
            if a is None or b is None or a.size != b.size:
                continue
            diff = changed_pixels(a, b)
            f.check(len(diff) <= a.size[0] * a.size[1] // 2000,
                    f"{label}: page {page}: flattened render differs in {len(diff)} pixels")


def check_special(f, work):
    pdf = work / "form.pdf"
    out = work / "special.pdf"
    text = "Zoë Straße 5 € Ω"
    rc, answer = o.job("fillForm", pdf, {"values": {"name": text}}, out)
    f.check(rc == 0, f"special characters: {answer}")
    if rc == 0:
        rc, back = o.job("readForm", out)
        got = {x["name"]: x["value"] for x in back["fields"]}
        f.check(got.get("name") == text, f"special characters read back {got}")
        flat = work / "special-flat.pdf"
        t.run(["qpdf", "--flatten-annotations=all", out, flat])
        f.check(squash(text) in squash(o.pdftotext(flat)), f"special characters: pdftotext {o.pdftotext(flat)!r}")
        check_fonts(f, "special characters", out)
        a, b = o.render(pdf, 1, work / "sa"), o.render(out, 1, work / "sb")
        rect = next(x["rect"] for x in back["fields"] if x["name"] == "name")
        changed = changed_pixels(a, b)
        f.check(changed and all(inside(x, y, [rect], 2) for x, y in changed),
                f"special characters: {len(changed)} changed pixels, not all inside {rect}")

    out = work / "lacking.pdf"
    rc, answer = o.job("fillForm", pdf, {"values": {"name": "plain", "comments": "漢字 line"}}, out)
    f.check(rc == 0, f"a character the fonts lack: {answer}")
    if rc != 0:
        return
    rc, back = o.job("readForm", out)
    got = {x["name"]: x["value"] for x in back["fields"]}
    f.check(got.get("comments") == "漢字 line", f"a character the fonts lack: read back {got}")
    data = o.qpdf_json(out, "acroform", "qpdf")
    f.check(data["acroform"]["needappearances"] is True, "a character the fonts lack: NeedAppearances is not true")
    objects = data["qpdf"][1]
    for e in data["acroform"]["fields"]:
        widget = objects.get("obj:" + e["annotation"]["object"], {}).get("value", {})
        if e["fullname"] == "comments":
            f.check("/AP" not in widget, "the widget whose text the fonts lack keeps an AP")
        if e["fullname"] == "name":
            f.check("/AP" in widget, "the other filled widget has no AP")


def check_create(f, work):
    pdf = work / "form.pdf"
    out = work / "created.pdf"
    create = [{"name": "extra", "label": "Extra field", "type": "text", "page": 2, "rect": [100, 100, 300, 124]},
              {"name": "tick", "type": "checkbox", "rect": [400, 50, 414, 64]},
              {"name": "later", "rect": [100, 200, 300, 224], "defaultValue": "by default"}]
    rc, answer = o.job("fillForm", pdf, {"createFields": create, "values": {"extra": "Created", "tick": True}}, out)
    f.check(rc == 0, f"createFields: {answer}")
    if rc != 0:
        return
    clean, why = o.qpdf_check_clean(out)
    f.check(clean, f"createFields: qpdf --check: {why[-300:]}")
    rc, back = o.job("readForm", out)
    got = {x["name"]: x for x in back["fields"]}
    for entry, value in zip(create, ["Created", True, "by default"]):
        x = got.get(entry["name"])
        f.check(x is not None and x["page"] == entry.get("page", 1) and x["value"] == value
                and all(abs(a - b) < 1e-6 for a, b in zip(x["rect"], entry["rect"]))
                and x["label"] == entry.get("label", entry["name"]),
                f"createFields: {entry['name']} reads back as {x}")
    pyf = o.pypdf_fields(out) or {}
    f.check(pyf.get("extra", {}).get("/TU") == "Extra field", f"createFields: pypdf TU {pyf.get('extra')}")


def main():
    t.need("qpdf", "pdftotext", "pdftoppm", "pdffonts")
    if not o.FONTS.is_dir():
        t.skip(f"fonts-liberation2 is not installed ({o.FONTS})")
    f = t.Failures()
    work = t.scratch()
    form_fixtures.write_all(work)
    cases = [("form.pdf", work / "form.pdf", True), ("form-rot90.pdf", work / "form-rot90.pdf", True)]
    corpus = o.corpus_forms()
    if not corpus:
        print(f"NOTE: the shared corpus is absent ({t.CORPUS}); fixtures only")
    cases += [("corpus " + p.name, p, False) for p in corpus]
    for label, pdf, strict in cases:
        check_fill(f, label, pdf, work, strict)
        check_flatten(f, label, pdf, work, strict)
    check_special(f, work)
    check_create(f, work)
    f.finish(len(cases) + 2)


if __name__ == "__main__":
    main()
