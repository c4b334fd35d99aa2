# ctest-timeout: 1800
"""The page engine's form operations against their native twins (tarvik-dev forms-inspect,
forms-apply, forms-detect), on our form fixtures, the flat form and the corpus forms:
inspect answers alike and its fields are readForm's; apply (every editable text field and
checkbox set, a created field on the last page given as text, and every widget's appearance
drawn again) writes the same bytes,
which qpdf checks and reads the values back from; detect proposes alike. Skips as tests/wasm
does when the page engine or pako is not there."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "wasm"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import form_fixtures  # noqa: E402
import form_oracles as o  # noqa: E402
from form_oracles import t  # noqa: E402
import test_wasm_parity as wp  # noqa: E402
import wasm_batch  # noqa: E402

DEV = t.tool("tarvik-dev")


def twin(*args):
    """One twin command: the native call and the page engine's."""
    return [DEV, *args], list(args)


def texts(answers):
    """(native exit, native stdout, wasm exit, wasm stdout) of one twin command."""
    n, w = answers
    return n.returncode, n.stdout.decode().strip(), w.returncode, w.stdout.decode().strip()


def values_for(fields):
    values = {}
    for k, field in enumerate(fields):
        if field.get("readOnly"):
            continue
        if field["type"] == "text":
            values[field["name"]] = f"Twin {k} é"
        elif field["type"] == "checkbox":
            values[field["name"]] = field["value"] is not True
    return values


def check_one(work, i, pdf):
    """Problems with one file, and what was compared: a check for wasm_batch.drive."""
    problems, done = [], {"inspected": 0, "applied": 0, "detected": 0, "refused": 0}
    inspected, = yield [twin("forms-inspect", pdf)]
    nrc, ntext, wrc, wtext = texts(inspected)
    if nrc != wrc or json.loads(ntext or "null") != json.loads(wtext or "null"):
        return [f"{pdf.name}: forms-inspect differs\n  native: {ntext[:300]}\n  wasm:   {wtext[:300]}"], done
    inspection = json.loads(ntext)
    rc, report = o.job("readForm", pdf)
    if not inspection["ok"]:
        # Refused alike; readForm refuses it too, with the same sentence.
        if rc == 0 or report.get("message") != inspection["message"]:
            problems.append(f"{pdf.name}: forms-inspect refused ({inspection['message']}) but readForm: {report}")
        done["refused"] += 1
        return problems, done
    done["inspected"] += 1
    if rc != 0 or report["fields"] != inspection["fields"] or report["pageCount"] != inspection["pageCount"]:
        problems.append(f"{pdf.name}: forms-inspect fields are not readForm's")

    items = work / f"items-{i}.json"
    items.write_text(json.dumps(inspection["pagesTextItems"]))
    values = values_for(inspection["fields"])
    last = inspection["pagesTextItems"][-1] if inspection["pagesTextItems"] else {"page": 1}
    applies = [("values", {"values": values}),
               ("created", {"createFields": [{"name": "twin created", "label": "Made", "type": "text",
                                              "page": str(last["page"]), "rect": [5, 5, 25, 15]}]}),
               # Every widget drawn again, as after the viewer's own filling of each.
               ("appearances", {"appearances": list(range(1, 5000))})]
    calls = [twin("forms-detect", items)]
    for label, changes in applies:
        spec = work / f"changes-{i}-{label}.json"
        spec.write_text(json.dumps(changes))
        nout, wout = work / f"n-{i}-{label}.pdf", work / f"w-{i}-{label}.pdf"
        calls.append(([DEV, "forms-apply", pdf, f"@{spec}", "-o", nout, "--fonts", o.FONTS],
                      ["forms-apply", pdf, f"@{spec}", "-o", wout, "--fonts", o.FONTS]))
    detected, *applied = yield calls

    nrc, ntext, wrc, wtext = texts(detected)
    if nrc != 0 or (nrc, json.loads(ntext)) != (wrc, json.loads(wtext or "null")):
        problems.append(f"{pdf.name}: forms-detect differs\n  native: {ntext[:300]}\n  wasm:   {wtext[:300]}")
    else:
        done["detected"] += 1

    for (label, changes), answers in zip(applies, applied):
        nout, wout = work / f"n-{i}-{label}.pdf", work / f"w-{i}-{label}.pdf"
        nrc, ntext, wrc, wtext = texts(answers)
        if nrc != wrc or json.loads(ntext or "null") != json.loads(wtext or "null"):
            problems.append(f"{pdf.name} {label}: forms-apply answers differ\n  native: {ntext}\n  wasm:   {wtext}")
            continue
        if nrc != 0:
            done["refused"] += 1
            continue
        if nout.read_bytes() != wout.read_bytes():
            problems.append(f"{pdf.name} {label}: forms-apply bytes differ")
            continue
        done["applied"] += 1
        clean, said = o.qpdf_check_clean(nout)
        if not clean:
            problems.append(f"{pdf.name} {label}: qpdf --check: {said[-300:]}")
        if label == "values":
            read = {}
            for field in o.qpdf_fields(nout) or []:
                read.setdefault(field.get("fullname"), o.qpdf_text(field.get("value")))
            for name, want in values.items():
                got = read.get(name)
                if isinstance(want, bool):
                    ok = (got not in (None, "Off", "")) == want
                else:
                    ok = got == want
                if not ok:
                    problems.append(f"{pdf.name}: qpdf reads {name!r} as {got!r}, set {want!r}")
                    break
    return problems, done


def main():
    env = wp.environment()
    if not o.FONTS.is_dir():
        t.skip(f"fonts-liberation2 is not installed ({o.FONTS})")
    t.need("qpdf")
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
    totals = {"inspected": 0, "applied": 0, "detected": 0, "refused": 0}
    for problems, done in wasm_batch.drive(env, [check_one(work, i, pdf) for i, pdf in enumerate(inputs)]):
        for p in problems:
            f.add(p)
        for k, v in done.items():
            totals[k] += v
    print(f"{len(inputs)} files: {totals['inspected']} inspected alike, {totals['detected']} detected alike, "
          f"{totals['applied']} applied alike, {totals['refused']} refused alike")
    f.finish(len(inputs))


if __name__ == "__main__":
    main()
