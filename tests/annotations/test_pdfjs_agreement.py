"""readAnnotations against pdf.js (pdfjs-dist under Node, the page's own display library) on
the annotation fixtures and the corpus files the job reads: a record of an annotation
without NM (generation 0) carries pdf.js's annotation id, its kind matches pdf.js's
annotation type, a reply's parent is pdf.js's inReplyTo, and RGB and grey colours are
within 1 of pdf.js's 0-255 values. The fixtures and the corpus each have their own minimum of
what was compared, so that a clone without the corpus still checks the fixtures and a corpus
that stops being compared is noticed. Uses web/node_modules/pdfjs-dist when it is 5.5.x, else
installs the pinned version with npm into the build folder; skips when neither works."""
import json
import os
import re
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
import annotation_checks as ac  # noqa: E402
import make_fixtures  # noqa: E402
import qpdf_annotations as qa  # noqa: E402
import test_read_corpus  # noqa: E402

HERE = Path(__file__).resolve().parent
PDFJS_VERSION = "5.5.207"
WORK = t.BUILD / "pdfjs-annotations"
PAGE_PDFJS = t.SOURCE / "web" / "node_modules" / "pdfjs-dist"
# pdf.js's AnnotationType numbers for the subtypes each kind is read from.
KIND_TYPES = {"highlight": {9}, "underline": {10}, "strikeout": {12}, "ink": {15}, "comment": {1},
              "freeText": {3}, "mark": {3, 4, 5, 6}, "signature": {13}}
PLAIN_ID = re.compile(r"^(\d+)R$")
# At least this much compared. The fixtures' figures are what they hold (60 records, 9 of
# them with a one- or three-component colour, 2 replies); the corpus's are under what its
# annotated files gave when these were set (29 records, 28 colours; it has no replies).
MINIMUM = {"fixtures": {"records": 60, "colours": 9, "replies": 2}, "corpus": {"records": 20, "colours": 20}}


def version_of(folder):
    try:
        return json.loads((folder / "package.json").read_text())["version"]
    except (OSError, ValueError, KeyError):
        return ""


def pdfjs_folder():
    t.need("node")
    if version_of(PAGE_PDFJS).startswith("5.5."):
        return PAGE_PDFJS
    installed = WORK / "node_modules" / "pdfjs-dist"
    if version_of(installed) != PDFJS_VERSION:
        t.need("npm")
        WORK.mkdir(parents=True, exist_ok=True)
        (WORK / "package.json").write_text('{"private": true}\n')
        r = t.run(["npm", "install", "--no-audit", "--no-fund", "--no-save", "--loglevel=error", "--omit=optional",
                   f"pdfjs-dist@{PDFJS_VERSION}"], cwd=WORK, timeout=300)
        if r.returncode != 0 or version_of(installed) != PDFJS_VERSION:
            t.skip("npm could not install pdfjs-dist " + PDFJS_VERSION + ": " +
                   r.stderr.decode(errors="replace").strip()[-300:])
    return installed


def pdfjs_annotations(folder, files):
    out = {}
    chunks = [files[i::4] for i in range(4)]

    def run(chunk):
        if not chunk:
            return b""
        r = t.run(["node", HERE / "pdfjs_annotations.mjs", folder, *chunk], timeout=600)
        return r.stdout
    with ThreadPoolExecutor(4) as pool:
        for text in pool.map(run, chunks):
            for line in text.decode(errors="replace").splitlines():
                item = json.loads(line)
                out[item["file"]] = item
    return out


def c_length(view, number):
    d = view.entries(view.resolve(qa.Ref(number))) if view else None
    c = view.get(d, "C") if d is not None else None
    return len(c) if isinstance(c, list) else None


def compare(f, path, records, pdfjs, view, tally):
    if "error" in pdfjs:
        f.add(f"{path.name}: pdf.js cannot read it: {pdfjs['error']}")
        return
    pages = pdfjs["pages"]
    for r in records:
        page = pages[r["pageNumber"] - 1] if r["pageNumber"] <= len(pages) else []
        by_id = {a["id"]: a for a in page}
        m = PLAIN_ID.match(r["id"])
        if not m:
            continue
        a = by_id.get(r["id"])
        if a is None:
            # pdf.js leaves out some annotations it cannot use (markup without valid
            # QuadPoints, for one); count them, they are not a disagreement about ids.
            tally["not in pdf.js"] += 1
            continue
        tally["records"] += 1
        if a["type"] is None:
            f.check(r["kind"] == "comment" and a["subtype"] is None,
                    f"{path.name} {r['id']}: kind {r['kind']}, pdf.js has no type ({a['subtype']})")
        else:
            f.check(a["type"] in KIND_TYPES.get(r["kind"], set()),
                    f"{path.name} {r['id']}: kind {r['kind']}, pdf.js type {a['type']} ({a['subtype']})")
        n = c_length(view, int(m.group(1)))
        if n in (1, 3) and a["color"] is not None:
            ours = [int(r["colour"][i:i + 2], 16) for i in (1, 3, 5)]
            f.check(all(abs(x - y) <= 1 for x, y in zip(ours, a["color"])),
                    f"{path.name} {r['id']}: colour {r['colour']}, pdf.js {a['color']}")
            tally["colours"] += 1
        for reply in r.get("replies", []):
            b = by_id.get(reply["id"])
            if b is None or not PLAIN_ID.match(reply["id"]):
                continue
            f.check(b["inReplyTo"] == r["id"], f"{path.name} reply {reply['id']}: pdf.js inReplyTo {b['inReplyTo']}")
            tally["replies"] += 1


def main():
    folder = pdfjs_folder()
    t.need("qpdf")
    try:
        contract = ac.Contract()
    except ImportError:
        t.skip("python3-jsonschema is not installed")
    f = t.Failures()
    work = t.scratch()
    files = []
    for name, data in make_fixtures.fixtures().items():
        (work / name).write_bytes(data)
        files.append(work / name)
    fixture_count = len(files)
    corpus_files = t.CorpusFiles([], 0)
    if t.CORPUS.is_dir():
        with ThreadPoolExecutor(min(6, len(os.sched_getaffinity(0)) or 1)) as pool:
            pdfs = t.all_corpus_pdfs()
            views = list(pool.map(ac.qpdf_view, pdfs))
        corpus_files = t.corpus_sample([v_path for v_path, v in zip(pdfs, views)
                                        if v is not None and test_read_corpus.has_annotations(v)],
                                       what="corpus files with annotations")
        files += corpus_files
    else:
        print(f"the shared corpus is absent ({t.CORPUS}); fixtures only")

    def job(path):
        answer, _ = ac.run_job(path)
        return answer
    with ThreadPoolExecutor(min(6, len(os.sched_getaffinity(0)) or 1)) as pool:
        answers = list(pool.map(job, files))
    read = [(p, a["annotations"], "fixtures" if i < fixture_count else "corpus")
            for i, (p, a) in enumerate(zip(files, answers)) if a and a.get("ok")]
    pdfjs = pdfjs_annotations(folder, [str(p) for p, _, _ in read])
    tallies = {source: {"files": 0, "records": 0, "colours": 0, "replies": 0, "not in pdf.js": 0}
               for source in ("fixtures", "corpus") if source == "fixtures" or t.CORPUS.is_dir()}
    for path, records, source in read:
        tallies[source]["files"] += 1
        compare(f, path, records, pdfjs.get(str(path), {"error": "no answer"}), ac.qpdf_view(path), tallies[source])
    for source, tally in tallies.items():
        print(f"{source}:", ", ".join(f"{k} {v}" for k, v in tally.items()))
        # The corpus minimums are the whole corpus's, in proportion to the files checked.
        minimum = {k: corpus_files.share(least) if source == "corpus" else least for k, least in MINIMUM[source].items()}
        short = {k: tally[k] for k, least in minimum.items() if tally[k] < least}
        f.check(not short, f"too little compared in the {source}: {short}, at least {minimum}")
    f.finish(sum(tally["records"] for tally in tallies.values()))


if __name__ == "__main__":
    main()
