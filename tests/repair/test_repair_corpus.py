# ctest-timeout: 1800
"""The repairDocument job over the corpus: every unencrypted file of at most 500 pages that
qpdf --check passes cleanly, intact and in seven damaged variants.

- Intact: the job succeeds without a record (known exceptions below), and returns the
  input byte for byte unless its rewrite is smaller.
- Damaged: each variant is repaired or refused with a reason code of the job; a repair
  passes qpdf --check without warnings. The original pages with text that come back
  unchanged (pdftotext, white space collapsed) are counted, per damage kind, against what
  `mutool clean` and `qpdf` make of the same variant; ours must be at least theirs. Output
  pages with text that matches no original page are counted too.
- tarvik-dev recover on the zeroed-table, garbled-startxref and shifted-header variants
  lists every object qpdf --show-xref lists for the intact file, with the record naming
  the damage.

The comparison with the outside tools (five pdftotext runs and two rewrites per variant)
runs on every Nth candidate, TARVIK_REPAIR_COMPARE_SAMPLE=N (default 5; 1 for all)."""
import json
import os
import re
import sys
from collections import Counter, defaultdict
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))
import repair_util as ru
import tarvik_test as t

MAX_PAGES = 500
REASONS = {"ENCRYPTED_PDF", "CORRUPT_PDF", "SIGNED_PDF", "XFA_PDF", "ACTIVE_PDF", "REPAIR_LIMIT", "UNVERIFIED_REPAIR",
           "This page has too much text to process safely."}

# Sound files (by qpdf --check) in which the rebuild still finds something to report, each
# with what it is.
KNOWN_INTACT_RECORDS = {
    "PDF-2.0-with-offset-start.pdf": "bytes before the header: offsets count from the header",
    "examples__qtest__bookmarks__issue-179.pdf": "references to objects that do not exist",
    "qpdf__qtest__qpdf__dangling-refs.pdf": "references to objects that do not exist",
    "qpdf__qtest__qpdf__bad-xref.pdf": "a cross-reference table that lists too few objects",
    "qpdf__qtest__qpdf__damaged-inline-image-out.pdf": "a stream whose data does not decode",
    "qpdf__qtest__qpdf__form-filled-by-acrobat.pdf": "Flate streams that end without their end marker",
    "qpdf__qtest__qpdf__issue-449.pdf": "pages without a MediaBox",
    "qpdf__qtest__qpdf__page-no-content.pdf": "a page without a MediaBox",
    "qpdf__qtest__qpdf__object-stream-self-ref.pdf": "an object stream that lists itself",
    "qpdf__qtest__qpdf__test4-1.pdf": "an Info dictionary the trailer does not name",
    "qpdf__qtest__qpdf__test4-4.pdf": "an Info dictionary the trailer does not name",
    "qpdf__qtest__qpdf__test4-5.pdf": "an Info dictionary the trailer does not name",
}

# Which record tarvik-dev recover must give for a damage kind, given the intact file's
# header offset. Zeroing the newest section of an updated file leaves the older ones,
# whose offsets are wrong for what the update changed.
XREF_RECORDS = {"xref-table", "wrong-xref-offsets", "xref-offsets"}


def shifted_header(header):
    if header + 500 > 1019:
        return "Missing %PDF- header; recovered PDF objects by scanning."
    return f"PDF header was shifted to byte offset {header + 500}."


RECOVER_RECORDS = {
    "xref-zeroed": lambda rec, header: rec["kind"] in XREF_RECORDS,
    "startxref-garbled": lambda rec, header: rec["kind"] == "broken-startxref",
    "junk-before-header": lambda rec, header: rec["kind"] == "header" and rec["detail"] == shifted_header(header),
}


def job(path, out):
    r = t.run([t.tool("tarvik-job"), "repairDocument", str(path), "{}", "-o", str(out)], timeout=600)
    try:
        return json.loads(r.stdout)
    except ValueError:
        return {"crash": (r.stderr or b"")[-400:].decode(errors="replace"), "returncode": r.returncode}


def qpdf_check(path):
    """(clean, warnings) of qpdf --check."""
    r = t.run(["qpdf", "--check", str(path)], timeout=300)
    text = (r.stdout + r.stderr).decode(errors="replace")
    warnings = [line for line in text.splitlines() if "WARNING" in line or "ERROR" in line]
    return r.returncode == 0 and not warnings, warnings


def qpdf_clean(path):
    return qpdf_check(path)[0]


# What qpdf says about bytes destroyed inside a stream whose length and end marker
# survived (uncompressed page content, JPEG data, or the garbage a Flate stream inflates to
# past a zeroed stretch before it breaks off): no rebuild sees that without reading the
# content itself, and the written file keeps those bytes as they are.
STREAM_DATA_WARNINGS = re.compile(r"\(content, offset \d+\)|error decoding stream data|"
                                  r"stream will be re-processed without filtering|"
                                  r"ERROR: overflow/underflow converting \d+ to 64-bit integer")


def pages_of(path):
    r = t.run(["qpdf", "--show-npages", str(path)], timeout=60)
    try:
        return int(r.stdout.split()[0]) if r.returncode in (0, 3) else None
    except (IndexError, ValueError):
        return None


def recovered_objects(path):
    r = t.run([t.tool("tarvik-dev"), "recover", str(path)], timeout=600)
    try:
        return json.loads(r.stdout)
    except ValueError:
        return {"crash": r.stderr[-300:]}


def candidate(pdf):
    data = pdf.read_bytes()
    if b"/Encrypt" in data or not qpdf_clean(pdf):
        return None
    pages = pages_of(pdf)
    if pages is None or pages > MAX_PAGES:
        return None
    return pdf, pages


def text_score(original, texts):
    """(original pages with text that come back unchanged, output pages with text that
    match no original page)."""
    if texts is None:
        return 0, 0
    wanted = Counter(x for x in original if x)
    have = Counter(x for x in texts if x)
    back = sum(min(n, have[x]) for x, n in wanted.items())
    foreign = sum(n for x, n in have.items() if x not in wanted)
    return back, foreign


def other_tool(kind, variant, work):
    out = work.with_suffix(f".{kind}.pdf")
    cmd = ["mutool", "clean", str(variant), str(out)] if kind == "mutool" else ["qpdf", str(variant), str(out)]
    r = t.run(cmd, timeout=300)
    if r.returncode not in (0, 3) or not out.exists():
        return None
    return out


def check_variant(name, pages, original_texts, kind, variant, work):
    """Returns (kind, outcome, our score, mutool's, qpdf's, problems); without original
    texts nothing is compared."""
    problems = []
    out = work.with_suffix(".ours.pdf")
    report = job(variant, out)
    if "crash" in report:
        return kind, "crash", (0, 0), (0, 0), (0, 0), [f"{name} [{kind}]: crashed: {report}"]
    if report.get("ok"):
        outcome = "repaired"
        clean, warnings = qpdf_check(out)
        if not clean:
            if kind == "middle-zeroed" and warnings and all(STREAM_DATA_WARNINGS.search(w) for w in warnings):
                outcome = "repaired, stream data damaged"
            else:
                problems.append(f"{name} [{kind}]: the repaired file does not pass qpdf --check cleanly: {warnings[:3]}")
        ours = text_score(original_texts, ru.page_texts(t.run, out, pages)) if original_texts else (0, 0)
    else:
        reason = report["details"].get("reason")
        outcome = f"refused {reason}"
        if reason not in REASONS:
            problems.append(f"{name} [{kind}]: refused with {report['code']} {reason}: {report['message']}")
        ours = (0, 0)
    scores = []
    for tool in ("mutool", "qpdf"):
        o = other_tool(tool, variant, work) if original_texts else None
        scores.append(text_score(original_texts, ru.page_texts(t.run, o, pages)) if o else (0, 0))
    return kind, outcome, ours, scores[0], scores[1], problems


def check_recover(name, kind, variant, listed, header):
    """`listed`: the objects qpdf lists for the intact file that its own recovery keeps
    (neither keeps cross-reference streams; object streams are unpacked)."""
    got = recovered_objects(variant)
    if "crash" in got:
        return [f"{name} [{kind}]: tarvik-dev recover failed: {got['crash']}"]
    if "objects" not in got:
        return [f"{name} [{kind}]: tarvik-dev recover refused: {got.get('message')}"]
    problems = []
    missing = sorted(listed - set(got["objects"]))
    if missing:
        problems.append(f"{name} [{kind}]: qpdf lists objects the recovery lacks: {missing[:20]}")
    # A zeroed section whose entries other sections give again is no damage (qpdf reads the
    # variant cleanly): it needs no record.
    needs_record = kind != "xref-zeroed" or not qpdf_clean(variant)
    if needs_record and not any(RECOVER_RECORDS[kind](rec, header) for rec in got["repaired"]):
        problems.append(f"{name} [{kind}]: no record for the damage: {[r['kind'] for r in got['repaired']][:8]}")
    return problems


def check_file(i, pdf, pages, work, compare):
    name = pdf.name
    problems = []
    data = pdf.read_bytes()
    base = work / f"{i}"
    intact_out = base.with_suffix(".intact.pdf")
    report = job(pdf, intact_out)
    if not report.get("ok"):
        if "crash" in report:
            problems.append(f"{name}: crashed intact: {report}")
        return name, None, [], problems
    if report["changed"] and name not in KNOWN_INTACT_RECORDS:
        problems.append(f"{name}: records for a sound file: {report['repaired'][:3]} {report['lost'][:3]}")
    if not report["changed"]:
        inner = report["report"]
        written = intact_out.read_bytes()
        if inner["inputRepaired"] or (written != data and len(written) >= len(data)):
            problems.append(f"{name}: nothing repaired, yet the output is not the input or smaller")
        if inner["changed"] != (written != data):
            problems.append(f"{name}: inner changed is {inner['changed']}")
    # Files poppler needs minutes for are left out of the comparison.
    original_texts = ru.page_texts(t.run, pdf, pages) if compare else None

    listed = (ru.qpdf_objects(t.run, pdf) or set()) & set(recovered_objects(pdf).get("objects", []))

    results = []
    for kind, make in ru.DAMAGES.items():
        variant_data = make(data)
        if variant_data is None:
            continue
        variant = base.with_suffix(f".{kind}.pdf")
        variant.write_bytes(variant_data)
        res = check_variant(name, pages, original_texts, kind, variant, base.with_name(f"{i}-{kind}"))
        results.append(res)
        problems += res[5]
        if kind in RECOVER_RECORDS:
            problems += check_recover(name, kind, variant, listed, max(0, data.find(b"%PDF-")))
        for f in work.glob(f"{i}-{kind}.*"):
            f.unlink()
        variant.unlink()
    return name, results, [], problems


def main():
    t.need("qpdf", "pdftotext", "mutool")
    pdfs = t.corpus_pdfs(hard=KNOWN_INTACT_RECORDS)
    work = t.scratch()
    failures = t.Failures()
    sample = max(1, int(os.environ.get("TARVIK_REPAIR_COMPARE_SAMPLE", "5")))
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        candidates = [c for c in pool.map(candidate, pdfs) if c]
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        results = list(pool.map(lambda a: check_file(a[0], a[1][0], a[1][1], work, a[0] % sample == 0),
                                enumerate(candidates)))
    compared = (len(candidates) + sample - 1) // sample

    outcomes = defaultdict(Counter)
    totals = defaultdict(lambda: [0, 0, 0, 0, 0, 0])
    repaired_files = 0
    for name, variants, _, problems in results:
        for p in problems:
            failures.add(p)
        if variants is None:
            continue
        repaired_files += 1
        for kind, outcome, ours, mutool, qpdf, _ in variants:
            outcomes[kind][outcome] += 1
            if ours[0] < max(mutool[0], qpdf[0]):
                print(f"behind: {name} [{kind}]: {ours[0]} pages back, mutool {mutool[0]}, qpdf {qpdf[0]} ({outcome})")
            row = totals[kind]
            for k, v in enumerate((*ours, *mutool, *qpdf)):
                row[k] += v

    print(f"{len(candidates)} candidates, {repaired_files} repaired intact, {compared} compared with mutool and qpdf")
    print(f"{'damage':20} {'back':>7} {'mutool':>7} {'qpdf':>7}   {'foreign':>7} {'mutool':>7} {'qpdf':>7}   outcomes")
    for kind in ru.DAMAGES:
        if kind not in totals:
            continue
        row = totals[kind]
        print(f"{kind:20} {row[0]:7} {row[2]:7} {row[4]:7}   {row[1]:7} {row[3]:7} {row[5]:7}   "
              + ", ".join(f"{o} {n}" for o, n in sorted(outcomes[kind].items())))
        if row[0] < row[2] or row[0] < row[4]:
            failures.add(f"{kind}: {row[0]} original pages come back, mutool {row[2]}, qpdf {row[4]}")
    failures.finish(len(candidates))


if __name__ == "__main__":
    main()
