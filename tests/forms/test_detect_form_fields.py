"""detectFormFields on a flat form that ghostscript writes from PostScript: the names,
types and labels of the proposals, and their rects within 3 points of the formulas applied
to pdftotext's line boxes (-bbox-layout); a proposal passed back to fillForm's createFields
becomes a field, which then drops that proposal; `pages` selects."""
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import form_fixtures  # noqa: E402
import form_oracles as o  # noqa: E402
from form_oracles import t  # noqa: E402

W, H = 612, 792

# line text -> (name, label, type, pattern)
EXPECTED = {
    "Name: ________": ("name", "Name", "text", "underscores"),
    "( ) I agree": ("i_agree", "I agree", "checkbox", "box"),
    "Date of birth:": ("date_of_birth", "Date of birth", "text", "colon"),
    "[ ] Option one": ("option_one", "Option one", "checkbox", "box"),
    "Phone number: ____________": ("phone_number", "Phone number", "text", "underscores"),
    "Signature:": ("signature", "Signature", "text", "colon"),
}


def r(v):
    import math
    return math.floor(v + 0.5)


def expected_rect(pattern, text, label, x, y, width, height):
    h = max(height, 14)
    top = max(r(y - 2), 18)
    bottom = min(r(y + h + 4), H - 18)
    if pattern == "box":
        return [max(r(x), 18), top, min(r(x + 16), W - 18), min(r(y + 14), H - 18)]
    if pattern == "underscores":
        ratio = min((len(label) + 2) / max(len(text), 12), 0.65)
        x0 = min(r(x + width * ratio), W - 120)
        return [x0, top, min(max(r(x + width), x0 + 120), W - 36), bottom]
    x0 = min(r(x + width + 8), W - 150)
    return [x0, top, min(x0 + 180, W - 36), bottom]


def poppler_lines(pdf):
    """(page, text, x, y, width, height) of each line pdftotext finds."""
    html = o.pdftotext(pdf, "-bbox-layout")
    out = []
    for page, body in enumerate(re.split(r"<page ", html)[1:], start=1):
        for m in re.finditer(r'<line xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*?)</line>',
                             body, re.S):
            words = re.findall(r"<word[^>]*>(.*?)</word>", m.group(5))
            text = " ".join(w.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">") for w in words)
            x0, y0, x1, y1 = map(float, m.groups()[:4])
            out.append((page, text, x0, y0, x1 - x0, y1 - y0))
    return out


def main():
    t.need("gs", "pdftotext", "qpdf")
    f = t.Failures()
    work = t.scratch()
    form_fixtures.write_all(work)
    flat = work / "flat.pdf"
    g = t.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", f"-sOutputFile={flat}",
               work / "flat.ps"])
    if g.returncode != 0:
        f.add(f"ghostscript failed: {g.stderr.decode(errors='replace')[-300:]}")
        f.finish(0)

    rc, report = o.job("detectFormFields", flat)
    f.check(rc == 0 and report["ok"], f"detectFormFields: {report}")
    proposals = report["fields"] if rc == 0 else []
    by_label = {p["label"]: p for p in proposals}
    lines = poppler_lines(flat)
    f.check(len(proposals) == len(EXPECTED), f"{len(proposals)} proposals: {proposals}")
    for page, text, x, y, width, height in lines:
        if text not in EXPECTED:
            continue
        name, label, kind, pattern = EXPECTED[text]
        p = by_label.get(label)
        if p is None:
            f.add(f"{text!r}: no proposal")
            continue
        f.check((p["name"], p["type"], p["page"]) == (name, kind, page),
                f"{text!r}: {p['name']}, {p['type']}, page {p['page']}")
        f.check(p["defaultValue"] == (False if kind == "checkbox" else ""), f"{text!r}: default {p['defaultValue']!r}")
        want = expected_rect(pattern, text, label, x, y, width, height)
        f.check(all(abs(a - b) <= 3 for a, b in zip(p["rect"], want)),
                f"{text!r}: rect {p['rect']}, from pdftotext's line box {want}")
    seen = {line[1] for line in lines}
    for text in EXPECTED:
        f.check(text in seen, f"pdftotext does not find the line {text!r}")

    # A proposal taken as a field: the next detection lists the field and drops the proposal.
    name_prop = by_label.get("Name")
    if name_prop:
        created = work / "created.pdf"
        entry = {k: name_prop[k] for k in ("name", "label", "type", "page", "rect", "defaultValue")}
        rc, answer = o.job("fillForm", flat, {"createFields": [entry]}, created)
        f.check(rc == 0, f"createFields from a proposal: {answer}")
        clean, why = o.qpdf_check_clean(created)
        f.check(clean, f"createFields from a proposal: qpdf --check: {why[-300:]}")
        rc, again = o.job("detectFormFields", created)
        fields = again["fields"] if rc == 0 else []
        f.check(fields and fields[0]["name"] == "name" and "widgets" in fields[0]
                and fields[0]["rect"] == name_prop["rect"], f"the created field is not listed first: {fields[:1]}")
        f.check([p["label"] for p in fields[1:]] == [p["label"] for p in proposals if p["label"] != "Name"],
                f"after creation: {[p['label'] for p in fields]}")

    rc, second = o.job("detectFormFields", flat, {"pages": [2]})
    labels = [p["label"] for p in second["fields"]] if rc == 0 else second
    f.check(labels == ["Phone number", "Signature"], f"pages [2]: {labels}")
    rc, bad = o.job("detectFormFields", flat, {"pages": [3]})
    f.check(rc == 1 and bad and not bad.get("ok"), f"pages [3] of 2: {bad}")
    f.finish(len(EXPECTED))


if __name__ == "__main__":
    main()
