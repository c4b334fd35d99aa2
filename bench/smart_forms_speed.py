#!/usr/bin/env python3
"""Form template speed, one run under Node, on the corpus form with the most fields and on a
generated 500-field form: learning plus verification (`smart_forms_tool.mjs learn`, which
verifies the template it learns) against the form read it starts from (`tarvik-dev
forms-inspect` of the same file), and one row's fill plus `tarvik-dev forms-apply` against
`pdftk IN fill_form DATA output OUT` (Debian's pdftk-java) with the same values as XFDF.
Figures are wall-time ratios (ours / theirs: below 1 means we are faster); the Node figures
include starting Node and bundling the module with the page's esbuild.

    bench/smart_forms_speed.py
Builds tarvik-dev in build/release first (or uses $TARVIK_BUILD); needs web/node_modules.
"""
import json
import os
import shutil
import sys
import tempfile
from pathlib import Path
from xml.sax.saxutils import escape

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "annotations"))
from bench_support import ROOT, ensure_release, timed  # noqa: E402
from make_fixtures import assemble  # noqa: E402

TOOL = ROOT / "tests" / "web" / "smart_forms_tool.mjs"
CORPUS = ROOT.parent / "shared" / "corpus"
FONTS = Path("/usr/share/fonts/truetype/liberation2")
LABELS = ["First name", "Last name", "Date of birth", "Email address", "Phone number", "Street address", "City",
          "ZIP code", "Employer name", "Annual salary", "Total income", "Account number", "Notes", "Signature"]


TIMED = {**os.environ, "TARVIK_SMART_FORMS_TIME": "1"}


def own_ms(result):
    """The module's own time in seconds, as the tool reports it on stderr."""
    for line in result.stderr.decode().splitlines():
        try:
            return json.loads(line)["ms"] / 1000
        except (ValueError, KeyError, TypeError):
            continue
    return float("nan")


def generated_form(count=500, per_page=25):
    """Text fields with their labels (TU) and the label printed beside each."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    fields, kids, num = [], [], 10_000
    pages = (count + per_page - 1) // per_page
    for p in range(pages):
        annots, text = [], []
        for i in range(min(per_page, count - p * per_page)):
            n = p * per_page + i
            label = f"{LABELS[n % len(LABELS)]} {n}"
            y = 760 - i * 28
            text.append(f"BT /F1 10 Tf 72 {y - 14} Td ({label}) Tj ET")
            objects[num] = (f"<< /Type /Annot /Subtype /Widget /FT /Tx /T (f{n}) /TU ({label}) /Rect [250 {y - 20} 500 {y}] "
                            f"/DA (/Helv 10 Tf 0 g) /F 4 /P {100 + p} 0 R >>").encode()
            annots.append(num)
            num += 1
        content = "\n".join(text).encode()
        objects[5000 + p] = (b"", content)
        objects[100 + p] = (f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {5000 + p} 0 R "
                            f"/Resources << /Font << /F1 3 0 R >> >> /Annots [{' '.join(f'{a} 0 R' for a in annots)}] >>").encode()
        fields += annots
        kids.append(100 + p)
    objects[2] = f"<< /Type /Pages /Kids [{' '.join(f'{k} 0 R' for k in kids)}] /Count {pages} >>".encode()
    objects[4] = f"<< /Fields [{' '.join(f'{f} 0 R' for f in fields)}] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >>".encode()
    return assemble(objects)


def field_count(dev, pdf):
    seconds, r = timed([dev, "forms-inspect", pdf], timeout=300)
    if r.returncode != 0:
        return 0, seconds, None
    answer = json.loads(r.stdout)
    return len(answer.get("fields", [])), seconds, answer


def richest_corpus_form(dev):
    best = (0, None)
    if not CORPUS.exists():
        return None
    for pdf in sorted(CORPUS.rglob("*.pdf")):
        if "form" not in pdf.name.lower():
            continue
        count, _, _ = field_count(dev, pdf)
        if count > best[0]:
            best = (count, pdf)
    return best[1]


def xfdf(values):
    rows = []
    for name, value in values.items():
        if value in ("", False):
            continue
        text = "Yes" if value is True else str(value)
        rows.append(f'<field name="{escape(name)}"><value>{escape(text)}</value></field>')
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<xfdf xmlns="http://ns.adobe.com/xfdf/" xml:space="preserve">'
            f'<fields>{"".join(rows)}</fields></xfdf>\n')


def bench(dev, pdf, work, name):
    count, read_time, inspection = field_count(dev, pdf)
    if inspection is None:
        print(f"{name}: forms-inspect failed")
        return
    (work / f"{name}-inspection.json").write_text(json.dumps(inspection))
    learn_time, r = timed(["node", TOOL, "learn", work / f"{name}-inspection.json"], timeout=600, env=TIMED)
    if r.returncode != 0:
        print(f"{name}: learn failed: {r.stdout.decode()[:300]}")
        return
    template = json.loads(r.stdout)
    learn_own = own_ms(r)
    (work / f"{name}-template.json").write_text(json.dumps(template))
    facts = {f["id"]: f for f in template["facts"]}
    lines = []
    for rule in template["fields"]:
        if len(rule["requiredFacts"]) == 1:
            fact = facts[rule["requiredFacts"][0]]
            plain = [s for s in fact["synonyms"] if not any(c in s for c in "()_")] or fact["synonyms"]
            value = {"currency": "52,310.00", "date": "04/15/1988", "boolean": "yes", "email": "ann@example.org",
                     "phone": "+1 555 010 0199"}.get(fact["type"], "Ann Lee")
            if plain:
                lines.append(f"{plain[0]}: {value}")
    (work / f"{name}-facts.txt").write_text("\n".join(lines) + "\n")
    fill_time, r = timed(["node", TOOL, "fill", work / f"{name}-template.json", work / f"{name}-facts.txt"], timeout=600, env=TIMED)
    if r.returncode != 0:
        print(f"{name}: fill failed: {r.stdout.decode()[:300]}")
        return
    values = json.loads(r.stdout)["values"]
    fill_own = own_ms(r)
    (work / f"{name}-values.json").write_text(json.dumps({"values": values}))
    apply_time, r = timed([dev, "forms-apply", pdf, f"@{work / f'{name}-values.json'}", "-o", work / f"{name}-ours.pdf",
                           "--fonts", FONTS], timeout=600)
    if r.returncode != 0:
        print(f"{name}: forms-apply failed: {r.stdout.decode()[:300]}")
        return
    filled = sum(1 for v in values.values() if v not in ("", False))
    verification = template.get("verification", {})
    print(f"{name}: {count} fields, {len(template['fields'])} rules, verification passed {verification.get('passed')} "
          f"({verification.get('casesTested')} cases), {filled} filled")
    print(f"  learn + verify {learn_time:.3f} s ({learn_own:.3f} s in the module); forms-inspect {read_time:.3f} s; "
          f"ratio {learn_time / read_time:.2f} ({learn_own / read_time:.2f} in the module)")
    ours = fill_time + apply_time
    (work / f"{name}.xfdf").write_text(xfdf(values))
    if shutil.which("pdftk"):
        theirs, r = timed(["pdftk", pdf, "fill_form", work / f"{name}.xfdf", "output", work / f"{name}-pdftk.pdf"], timeout=600)
        if r.returncode == 0:
            print(f"  fill {fill_time:.3f} s ({fill_own:.3f} s in the module) + forms-apply {apply_time:.3f} s = {ours:.3f} s; "
                  f"pdftk fill_form {theirs:.3f} s; ratio {ours / theirs:.2f} ({(fill_own + apply_time) / theirs:.2f} in the module)")
        else:
            print(f"  pdftk failed: {r.stderr.decode()[:300]}")
    else:
        print(f"  fill + forms-apply {ours:.3f} s; pdftk is not installed (pdftk-java): no comparison")


def main():
    if not (ROOT / "web" / "node_modules" / "esbuild").exists():
        sys.exit("web/node_modules is missing: cd web && npm ci")
    build = Path(os.environ.get("TARVIK_BUILD", ROOT / "build" / "release"))
    dev = build / "tools" / "tarvik-dev"
    if "TARVIK_BUILD" not in os.environ:
        ensure_release(build, "tarvik-dev", dev)
    work = Path(tempfile.mkdtemp(prefix="tarvik-bench-smart-forms-"))
    try:
        corpus_form = richest_corpus_form(dev)
        if corpus_form is None:
            print(f"no corpus form ({CORPUS} is absent or holds no form)")
        else:
            bench(dev, corpus_form, work, corpus_form.stem.split("__")[-1])
        generated = work / "generated.pdf"
        generated.write_bytes(generated_form())
        bench(dev, generated, work, "generated-500")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
