"""Form templates on real forms: `tarvik-dev forms-inspect` -> smart_forms_tool.mjs learn gives a
template naming only the form's fields that `verify` passes; a fill from a text document
holding the facts, written with `forms-apply`, shows every filled field's value in
`qpdf --json`; a batch table of three rows gives three filled PDFs with the rows' values.
The forms: a tax-like flat page written with ghostscript whose fields are created with
forms-apply's createFields, and two py-pdf corpus forms (skipped without the corpus)."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "forms"))
import form_oracles as o  # noqa: E402
from form_oracles import t  # noqa: E402

HERE = Path(__file__).resolve().parent
TOOL = HERE / "smart_forms_tool.mjs"
WEB = t.SOURCE / "web"
DEV = t.tool("tarvik-dev")
CORPUS_FORMS = ["py-pdf/012-libreoffice-form__libreoffice-form.pdf", "py-pdf/010-pdflatex-forms__pdflatex-forms.pdf"]
LABELS = ["First name", "Last name", "Date of birth", "9. Total income", "Add lines 1 through 9"]


def answer(args, what):
    r = t.run(args, timeout=300)
    try:
        value = json.loads(r.stdout.decode())
    except ValueError:
        value = None
    if r.returncode != 0 or value is None:
        raise AssertionError(f"{what} failed ({r.returncode}): {r.stdout.decode()[:400]} {r.stderr.decode()[:400]}")
    return value


def sf(*args):
    return answer(["node", TOOL, *args], f"smart_forms_tool {args[0]}")


def inspect(pdf):
    return answer([DEV, "forms-inspect", pdf], f"forms-inspect {pdf}")


def apply(pdf, changes, out, folder):
    spec = folder / f"{Path(out).stem}-changes.json"
    spec.write_text(json.dumps(changes))
    answer([DEV, "forms-apply", pdf, f"@{spec}", "-o", out, "--fonts", o.FONTS], f"forms-apply {pdf}")


def qpdf_values(pdf):
    data = o.qpdf_json(pdf, "acroform")
    assert data is not None, f"qpdf could not read {pdf}"
    return {f["fullname"]: o.qpdf_text(f.get("value")) for f in data["acroform"]["fields"]}


def tax_form(folder):
    """The flat page with its five labels, then one text field to the right of each."""
    ps = ["%!PS", "<< /PageSize [612 792] >> setpagedevice", "/Helvetica findfont 12 scalefont setfont"]
    fields = []
    for i, label in enumerate(LABELS):
        base = 700 - 40 * i
        ps.append(f"72 {base} moveto ({label}) show")
        top = 792 - base
        fields.append({"name": f"f1_{i + 1:02d}", "type": "text", "page": 1, "rect": [230, top - 14, 430, top + 2]})
    ps.append("showpage")
    (folder / "tax.ps").write_text("\n".join(ps) + "\n")
    flat = folder / "tax-flat.pdf"
    r = t.run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", f"-sOutputFile={flat}", folder / "tax.ps"])
    assert r.returncode == 0, r.stderr.decode()
    pdf = folder / "tax.pdf"
    apply(flat, {"createFields": fields}, pdf, folder)
    return pdf


def sample_value(rule, field, fact):
    if rule["fieldType"] in ("dropdown", "radio"):
        options = [x for x in field.get("options") or [] if x]
        return options[0] if options else None
    return {
        "boolean": "yes",
        "currency": "52,310.00",
        "date": "04/15/1988",
        "ssn": "123-45-6789",
        "ein": "12-3456789",
        "email": "ann.lee@example.org",
        "phone": "+1 555 010 0199",
    }.get(fact["type"], f"Sample {rule['pdfFieldName'].replace('_', ' ')}")


def facts_document(template, inspection, folder, name):
    """A text document with one line per direct rule's fact: its first synonym and a value."""
    by_name = {f["name"]: f for f in inspection["fields"]}
    facts = {f["id"]: f for f in template["facts"]}
    lines = []
    for rule in template["fields"]:
        if rule["category"] != "direct" or len(rule["requiredFacts"]) != 1:
            continue
        fact = facts[rule["requiredFacts"][0]]
        value = sample_value(rule, by_name[rule["pdfFieldName"]], fact)
        # The phrase a person would write: no field-name residue such as "(f1_04)".
        plain = [s for s in fact["synonyms"] if not any(c in s for c in "()_")] or fact["synonyms"]
        if value is not None and plain:
            lines.append(f"{plain[0]}: {value}")
    doc = folder / f"{name}-facts.txt"
    doc.write_text("\n".join(lines) + "\n")
    return doc


def check_values(failures, what, filled, written, inspection):
    kinds = {f["name"]: f["type"] for f in inspection["fields"]}
    for name, value in filled.items():
        got = written.get(name)
        if value is True:
            failures.check(got not in (None, "Off", ""), f"{what}: {name} should be checked, qpdf reads {got!r}")
        elif value in ("", False):
            continue
        elif kinds.get(name) == "radio":
            failures.check(got not in (None, "Off", ""), f"{what}: {name} should be set, qpdf reads {got!r}")
        else:
            failures.check(got == value, f"{what}: {name} is {got!r} in the PDF, the fill gave {value!r}")


def learn_and_fill(failures, pdf, folder, name):
    inspection = inspect(pdf)
    (folder / f"{name}-inspection.json").write_text(json.dumps(inspection))
    template = sf("learn", folder / f"{name}-inspection.json", "--title", name)
    template_file = folder / f"{name}-template.json"
    template_file.write_text(json.dumps(template))
    field_names = {f["name"] for f in inspection["fields"]}
    named = [r["pdfFieldName"] for r in template["fields"]]
    failures.check(named and set(named) <= field_names, f"{name}: the template names {named}, the form has {sorted(field_names)}")
    verdict = sf("verify", template_file)
    failures.check(verdict["passed"] is True and verdict["rulesVerified"] == len(named), f"{name}: verify says {verdict}")
    doc = facts_document(template, inspection, folder, name)
    result = sf("fill", template_file, doc)
    filled = {k: v for k, v in result["values"].items() if v not in ("", False)}
    failures.check(len(filled) > 0, f"{name}: the fill from {doc.read_text()!r} filled nothing")
    out = folder / f"{name}-filled.pdf"
    apply(pdf, {"values": result["values"]}, out, folder)
    r = t.run(["qpdf", "--check", out])
    failures.check(r.returncode in (0, 3), f"{name}: qpdf --check fails on the filled copy: {r.stdout.decode()[-300:]}")
    check_values(failures, name, result["values"], qpdf_values(out), inspection)
    print(f"{name}: {len(named)} rules, {len(filled)} filled, verification {verdict['casesTested']} cases")
    return template, template_file, result


def main():
    t.need("node", "qpdf", "gs")
    if not (WEB / "node_modules" / "esbuild").exists():
        t.skip("web/node_modules is not installed (cd web && npm ci)")
    if not (o.FONTS / "LiberationSans-Regular.ttf").exists():
        t.skip(f"fonts-liberation2 is not installed ({o.FONTS})")
    folder = t.scratch()
    failures = t.Failures()

    # The driver's own commands: a calculation over fact records, a table, and a refusal.
    (folder / "expr.json").write_text(json.dumps({"op": "add", "allowPartial": True, "args": [{"op": "fact", "id": "a"}, {"op": "fact", "id": "b"}]}))
    (folder / "facts.json").write_text(json.dumps({"a": {"status": "missing", "value": None}, "b": {"status": "found", "value": "1,200.50"}}))
    evaluated = sf("eval", folder / "expr.json", folder / "facts.json")
    failures.check(evaluated == {"value": 1200.5, "trace": ["0 + 1200.5 = 1200.5"], "missing": [], "conflicts": []}, f"eval: {evaluated}")
    (folder / "quoted.csv").write_text('name,note\n"Lee, ""Ann""",x\n')
    rows = sf("table", folder / "quoted.csv")
    failures.check([r["rowName"] for r in rows] == ['Lee, "Ann"'], f"table: {rows}")
    (folder / "header.csv").write_text("name,note\n")
    r = t.run(["node", TOOL, "table", folder / "header.csv"])
    failures.check(r.returncode == 1 and json.loads(r.stdout) == {"error": "Provide a header and at least one batch row."}, f"table refusal: {r.returncode} {r.stdout!r}")

    pdf = tax_form(folder)
    template, template_file, result = learn_and_fill(failures, pdf, folder, "tax")
    rules = {r["label"].split(" (")[0]: r for r in template["fields"]}
    failures.check(rules.get("First name", {}).get("requiredFacts") == ["person.first_name"], f"tax: First name maps to {rules.get('First name')}")
    failures.check(rules.get("Last name", {}).get("requiredFacts") == ["person.last_name"], f"tax: Last name maps to {rules.get('Last name')}")
    failures.check(rules.get("Date of birth", {}).get("requiredFacts") == ["person.dob"], f"tax: Date of birth maps to {rules.get('Date of birth')}")
    values = result["values"]
    failures.check(values.get("f1_03") == "04/15/1988" and values.get("f1_04") == "52,310.00", f"tax: the fill gave {values}")

    # A batch of three rows: three filled copies holding the rows' values.
    table = folder / "rows.csv"
    table.write_text('name,first name,last name,date of birth,total income\na/b:c,Ann,Lee,1988-04-15,"1,200.50"\n,Bo,Berg,03/20/1975,77\nRow three,Cy,Chu,Sept 3 2001,0\n')
    batch = sf("batch", template_file, table)
    failures.check(batch["totalPackets"] == 3 and [r["name"] for r in batch["results"]] == ["a/b:c", "Row_2", "Row three"], f"batch: {batch}")
    expected = [
        {"f1_01": "Ann", "f1_02": "Lee", "f1_03": "04/15/1988", "f1_04": "1,200.50"},
        {"f1_01": "Bo", "f1_02": "Berg", "f1_03": "03/20/1975", "f1_04": "77.00"},
        {"f1_01": "Cy", "f1_02": "Chu", "f1_03": "09/03/2001", "f1_04": "0.00"},
    ]
    for row, want in zip(batch["results"], expected):
        out = folder / f"batch-{row['index']}.pdf"
        apply(pdf, {"values": row["values"]}, out, folder)
        written = qpdf_values(out)
        got = {k: written.get(k) for k in want}
        failures.check(got == want, f"batch row {row['index']}: the PDF holds {got}, the row {want}")

    checked = 1
    if not t.CORPUS.exists():
        print(f"corpus forms skipped: {t.CORPUS} is absent")
    else:
        for rel in CORPUS_FORMS:
            path = t.CORPUS / rel
            if not path.exists():
                print(f"{rel}: not in the corpus, skipped")
                continue
            learn_and_fill(failures, path, folder, Path(rel).stem.split("__")[-1])
            checked += 1
    failures.end(f"smart forms on {checked} real forms and a batch of 3 rows: passed")


if __name__ == "__main__":
    main()
