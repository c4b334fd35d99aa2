"""`tarvik-dev cmap FILE OBJNUM` (our load, our filters, our CMap parser) against the same
parser fed with qpdf's decoded stream data, for the ToUnicode CMaps of the unencrypted
corpus PDFs."""
import json
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t


def tounicode_refs(pdf):
    r = t.run(["qpdf", "--json=2", "--json-key=qpdf", str(pdf)], timeout=120)
    if r.returncode not in (0, 3):
        return []
    try:
        objects = json.loads(r.stdout)["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return []
    refs = set()
    for value in objects.values():
        d = value.get("value") if isinstance(value, dict) else None
        if isinstance(d, dict) and isinstance(d.get("/ToUnicode"), str) and d["/ToUnicode"].endswith(" R"):
            refs.add(int(d["/ToUnicode"].split()[0]))
    return sorted(refs)


def check(pdf, work):
    problems, checked = [], 0
    if b"/Encrypt" in pdf.read_bytes():
        return problems, checked
    for n in tounicode_refs(pdf):
        raw = work / f"{pdf.stem}-{n}.cmap"
        r = t.run(["qpdf", f"--show-object={n}", "--filtered-stream-data", str(pdf)])
        if r.returncode not in (0, 3):
            continue
        raw.write_bytes(r.stdout)
        theirs = t.run([t.tool("tarvik-dev"), "cmapdata", raw])
        ours = t.run([t.tool("tarvik-dev"), "cmap", pdf, str(n)])
        checked += 1
        if (ours.returncode, ours.stdout) != (theirs.returncode, theirs.stdout):
            problems.append(f"{pdf.name} object {n}: cmap exit {ours.returncode} {ours.stderr[-200:]!r}, "
                            f"cmapdata exit {theirs.returncode}")
    return problems, checked


def main():
    t.need("qpdf")
    pdfs = t.corpus_pdfs()
    work = t.scratch()
    failures = t.Failures()
    total = 0
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        for problems, checked in pool.map(lambda p: check(p, work), pdfs):
            total += checked
            for p in problems:
                failures.add(p)
    failures.finish(total)


if __name__ == "__main__":
    main()
