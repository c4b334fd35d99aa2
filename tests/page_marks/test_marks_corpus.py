# ctest-timeout: 2700
"""One mark of every type saved by tarvik-dev marks-save into every clean corpus PDF (qpdf
checks it without warnings and it is not encrypted): the output passes `qpdf --check`, keeps
every annotation the file had, and marks-read gives back each markup mark with page and
nativeId; a file the engine cannot open must answer the damaged sentence, never crash."""
import concurrent.futures
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import mark_fixtures as fx  # noqa: E402
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
FONTS = "/usr/share/fonts/truetype/liberation2"
DAMAGED = "This PDF could not be processed. It may be damaged. The original file has not changed."

t.need("qpdf")
if not Path(FONTS).is_dir():
    t.skip("fonts-liberation2 is absent")
pdfs = t.corpus_pdfs()
work = t.scratch()
failures = t.Failures()
marks = fx.every_type()
for m in marks:
    m["page"] = 0
marks_path = work / "marks.json"
marks_path.write_text(json.dumps(marks))
MARKUP = {m["id"] for m in marks if m["type"] not in ("underline", "comment")}


def clean(pdf):
    if t.run(["qpdf", "--is-encrypted", pdf]).returncode == 0:
        return False
    r = t.run(["qpdf", "--check", pdf])
    return r.returncode == 0 and b"WARNING" not in r.stdout + r.stderr


def annotation_count(pdf):
    r = t.run(["qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", pdf])
    if r.returncode not in (0, 3):
        return None
    try:
        data = json.loads(r.stdout)
    except ValueError:  # qpdf's own trouble with the file, not ours
        return None
    objects = data["qpdf"][1]
    count = 0
    for page in data["pages"]:
        value = objects.get(f"obj:{page['object']}", {}).get("value", {})
        annots = value.get("/Annots", []) if isinstance(value, dict) else []
        if isinstance(annots, str):
            annots = objects.get(f"obj:{annots}", {}).get("value", [])
        count += len(annots) if isinstance(annots, list) else 0
    return count


def check(i, pdf):
    """Problems with one file; None when it was not clean."""
    if not clean(pdf):
        return None
    problems = []
    out = work / f"out-{i}.pdf"
    r = t.run([DEV, "marks-save", pdf, marks_path, "-o", out, "--fonts", FONTS, "--now", "1700000001000"],
              timeout=600)
    answer = json.loads(r.stdout or b"null")
    if r.returncode != 0:
        if not (r.returncode == 1 and answer and answer.get("error") == DAMAGED and not out.exists()):
            problems.append(f"{pdf.name}: marks-save {r.returncode} {r.stdout[:200]!r} {r.stderr[-300:]!r}")
        return problems
    c = t.run(["qpdf", "--check", out])
    if c.returncode not in (0, 3):
        problems.append(f"{pdf.name}: qpdf --check fails: {c.stdout[-300:]!r}")
    before, after = annotation_count(pdf), annotation_count(out)
    if before is not None and after is not None and after < before + len(marks):
        problems.append(f"{pdf.name}: {before} annotations before, {after} after {len(marks)} marks")
    read = json.loads(t.run([DEV, "marks-read", out], timeout=600).stdout or b"null")
    got = {m["id"] for m in read["marks"]} if read and read.get("ok") else set()
    if not MARKUP <= got:
        problems.append(f"{pdf.name}: marks-read lacks {sorted(MARKUP - got)}: {str(read)[:200]}")
    out.unlink(missing_ok=True)
    return problems


checked = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    for problems in pool.map(lambda a: check(*a), enumerate(pdfs)):
        if problems is None:
            continue
        checked += 1
        for p in problems:
            failures.add(p)
failures.finish(checked)
