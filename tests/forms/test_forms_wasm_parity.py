# ctest-timeout: 2700
"""The form jobs in the page engine (WebAssembly, under Node) against the native engine:
readForm and detectFormFields answer alike, and fillForm (values, created fields,
flattening, with the Liberation programs as assets) writes the same bytes, on our form
fixtures, the flat form and the corpus forms. Skips as tests/wasm does when the page
engine or pako is not there."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "wasm"))
import form_fixtures  # noqa: E402
import form_oracles as o  # noqa: E402
from form_oracles import t  # noqa: E402
import test_wasm_parity as wp  # noqa: E402


def assets():
    out = {}
    for font in sorted(o.FONTS.glob("Liberation*.ttf")):
        out[f"fonts/standard/{font.name}"] = {"$bytes": list(font.read_bytes())}
    return out


def main():
    env = wp.environment()
    if not o.FONTS.is_dir():
        t.skip(f"fonts-liberation2 is not installed ({o.FONTS})")
    f = t.Failures()
    work = t.scratch()
    form_fixtures.write_all(work)
    inputs = [work / "form.pdf", work / "form-rot90.pdf"]
    g = t.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", f"-sOutputFile={work / 'flat.pdf'}",
               work / "flat.ps"])
    if g.returncode == 0:
        inputs.append(work / "flat.pdf")
    corpus = o.corpus_forms()
    if not corpus:
        print(f"NOTE: the shared corpus is absent ({t.CORPUS}); fixtures only")
    inputs += corpus
    fonts = assets()

    cases = []
    for i, pdf in enumerate(inputs):
        cases.append((f"{pdf.name} readForm", "readForm", pdf, "{}"))
        cases.append((f"{pdf.name} detectFormFields", "detectFormFields", pdf, "{}"))
        rc, report = o.job("readForm", pdf)
        if rc != 0:
            continue
        values = {}
        for k, field in enumerate(report["fields"]):
            if field["type"] == "text":
                values[field["name"]] = f"Parity {k} é€Ω"
            elif field["type"] == "checkbox":
                values[field["name"]] = field["value"] is not True
            elif field["options"]:
                values[field["name"]] = field["options"][-1]
        create = [{"name": "parity created", "label": "Made", "rect": [20, 20, 120, 40]}]
        for flatten in (False, True):
            options = work / f"options-{i}-{int(flatten)}.json"
            options.write_text(json.dumps({"values": values, "createFields": create, "flatten": flatten,
                                           "assets": fonts}))
            cases.append((f"{pdf.name} fillForm flatten={flatten}", "fillForm", pdf, f"@{options}"))
    tally = wp.compare_jobs(env, f, work, cases)
    fill = tally.get("fillForm", {})
    print(f"{len(cases)} cases; fillForm wrote {fill.get('documents', 0)} documents alike, "
          f"{fill.get('refused', 0)} refused alike")
    f.finish(len(cases))


if __name__ == "__main__":
    main()
