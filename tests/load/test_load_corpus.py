# ctest-timeout: 1800
"""The load and the page tree against qpdf and pdfinfo on every corpus PDF and its qpdf
rewrites (object streams, linearized, QDF): page count, boxes and rotation. Then damaged
variants of each file: every one loads, and finds at least as many pages as a repairing
reader (mutool clean) recovers."""
import json
import os
import re
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t

REWRITES = {
    "objstm": ["--object-streams=generate"],
    "linearized": ["--linearize"],
    "qdf": ["--qdf", "--object-streams=disable"],
}
MAX_BOX_PAGES = 40  # pages per file whose boxes are compared

# Deliberately damaged test files where our load's rules give another page count than
# qpdf's own recovery; each with the rule that decides it (any rewrite of them too).
KNOWN_DIFFERENCES = {
    "qpdf__qtest__qpdf__bad-direct-root.pdf": "a catalog that is a direct trailer dictionary is replaced by "
    "the one the scan finds",
    "qpdf__qtest__qpdf__bad35.pdf": "an object stream whose /Type is not /ObjStm is not expanded, so its "
    "catalog is never seen",
    "qpdf__qtest__qpdf__deep-pages.pdf": "page trees deeper than 1,024 levels are cut",
    "qpdf__qtest__qpdf__direct-pages.pdf": "pages given as direct dictionaries in /Kids are not listed",
    "qpdf__qtest__qpdf__fuzz-16214.pdf": "no page is reachable from the catalog the load keeps",
    "qpdf__qtest__qpdf__issue-143.pdf": "no catalog is found or built: the load fails",
    "qpdf__qtest__qpdf__many-nulls.pdf": "a typeless node with a MediaBox counts as a page",
    "qpdf__qtest__qpdf__pages-is-page.pdf": "a /Pages root whose /Type is /Page counts as a page",
}
BOX_RE = re.compile(rb"^Page\s+(\d+) (MediaBox|CropBox):\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)", re.M)
ROT_RE = re.compile(rb"^Page\s+(\d+) rot:\s+(\d+)", re.M)


# Passwords the corpus gives for its encrypted files (see its README); the rest open with
# the empty user password, or not at all.
KNOWN_PASSWORDS = {
    "005-libreoffice-writer-password__libreoffice-writer-password.pdf": "openpassword",
    "pdf-example-password.original.pdf": "test",
}


def password_for(name):
    m = re.search(r"U=([^,.]+)", name)
    return m.group(1) if m else KNOWN_PASSWORDS.get(name, "")


def info(path, password=""):
    r = t.run([t.tool("tarvik-dev"), "info", path, "--password", password], timeout=300)
    if r.returncode != 0:
        return None, r.stderr.decode(errors="replace").strip()
    return json.loads(r.stdout), None


def qpdf_pages(path, password=""):
    r = t.run(["qpdf", f"--password={password}", "--show-npages", path], timeout=30)
    if r.returncode not in (0, 3):  # 3: warnings
        return None
    try:
        return int(r.stdout.split()[0])
    except (IndexError, ValueError):
        return None


def pdfinfo_boxes(path, pages, password=""):
    r = t.run(["pdfinfo", "-box", "-upw", password, "-f", "1", "-l", str(pages), path], timeout=30)
    if r.returncode != 0:
        return None
    boxes = {}
    for m in BOX_RE.finditer(r.stdout):
        boxes.setdefault(int(m.group(1)), {})[m.group(2).decode()] = [float(v) for v in m.groups()[2:]]
    for m in ROT_RE.finditer(r.stdout):
        boxes.setdefault(int(m.group(1)), {})["rot"] = int(m.group(2))
    return boxes


def close(a, b):
    return all(abs(x - y) <= 0.006 for x, y in zip(a, b))


def compare(path, label, name):
    """Problems of one file: page count, boxes and rotation against the outside tools."""
    if name in KNOWN_DIFFERENCES:
        return []
    password = password_for(name)
    ours, error = info(path, password)
    expected = qpdf_pages(path, password)
    if ours is None:
        return [f"{label}: load failed: {error}"] if expected is not None else []
    if expected is None:
        return []
    if ours["encrypted"] and not ours["decrypted"]:
        return []  # a password the corpus does not give
    problems = []
    if ours["pageCount"] != expected:
        problems.append(f"{label}: pageCount {ours['pageCount']}, qpdf {expected}")
        return problems
    n = min(expected, MAX_BOX_PAGES)
    boxes = pdfinfo_boxes(path, n, password) if n else {}
    if boxes is None:
        return problems
    for i in range(n):
        page, theirs = ours["pages"][i], boxes.get(i + 1)
        if not theirs:
            continue
        media = page["mediaBox"] or [0, 0, 612, 792]
        media = [min(media[0], media[2]), min(media[1], media[3]), max(media[0], media[2]), max(media[1], media[3])]
        if "MediaBox" in theirs and media[0] < media[2] and media[1] < media[3] and not close(media, theirs["MediaBox"]):
            problems.append(f"{label}: page {i + 1} MediaBox {media} vs {theirs['MediaBox']}")
        if "CropBox" in theirs and not close(page["cropBox"], theirs["CropBox"]):
            problems.append(f"{label}: page {i + 1} CropBox {page['cropBox']} vs {theirs['CropBox']}")
        if page["rotate"] % 90 == 0 and "rot" in theirs and page["rotate"] != theirs["rot"]:
            problems.append(f"{label}: page {i + 1} rotate {page['rotate']} vs {theirs['rot']}")
    return problems


# ---- damaged variants -------------------------------------------------------------------


def zero_xref(data):
    m = list(re.finditer(rb"startxref\s+(\d+)", data))
    if not m:
        return None
    start = int(m[-1].group(1))
    if start >= len(data):
        return None
    end = data.find(b"trailer", start)
    if end < 0:
        end = m[-1].start()
    return data[:start] + b"\0" * (end - start) + data[end:]


def startxref_past_end(data):
    m = list(re.finditer(rb"startxref\s+(\d+)", data))
    if not m:
        return None
    g = m[-1]
    return data[: g.start(1)] + str(len(data) + 100000).encode() + data[g.end(1):]


def junk_before(data):
    return bytes((i * 37 + 11) % 251 for i in range(500)) + data


def header_removed(data):
    m = re.match(rb"%PDF-[0-9.]*", data)
    return data[m.end():] if m else None


def trailer_deleted(data):
    out, found = bytearray(data), False
    for m in re.finditer(rb"trailer\s*<<", data):
        end = data.find(b">>\n", m.end())
        end = data.find(b"startxref", m.end()) if end < 0 else end + 2
        if end > 0:
            out[m.start():end] = b" " * (end - m.start())
            found = True
    return bytes(out) if found else None


def cut_last_kb(data):
    return data[:-1024] if len(data) > 4096 else None


DAMAGES = {
    "xref-zeroed": zero_xref,
    "startxref-past-end": startxref_past_end,
    "junk-before-header": junk_before,
    "header-removed": header_removed,
    "trailer-deleted": trailer_deleted,
    "last-kb-cut": cut_last_kb,
}


def mutool_recovered_pages(path, work):
    """Pages of mutool clean's repaired output that have a page object: its page tree may
    keep references to objects that are gone, which mutool lists as empty pages."""
    out = str(work) + ".clean.pdf"
    r = t.run(["mutool", "clean", path, out], timeout=60)
    if r.returncode != 0 or not os.path.exists(out):
        return 0
    pages = t.run(["mutool", "pages", out], timeout=60)
    os.unlink(out)
    blocks = pages.stdout.split(b"<page ")[1:]
    return sum(1 for b in blocks if b"<MediaBox" in b.split(b"</page>")[0])


def check_damaged(name, kind, path, work):
    ours, error = info(path)
    theirs = mutool_recovered_pages(path, work)
    if ours is None:
        # Only a file from which nothing can be recovered may fail to load.
        problem = f"{name} [{kind}]: load failed: {error}; mutool recovers {theirs}" if theirs else None
        return kind, ("load fails",), problem
    flags = tuple(k for k in ("recovered", "repaired", "broken_offsets") if ours[k])
    if ours["pageCount"] < theirs:
        return kind, flags, f"{name} [{kind}]: {ours['pageCount']} pages, mutool recovers {theirs}"
    return kind, flags, None


def main():
    t.need("qpdf", "pdfinfo", "mutool")
    pdfs = t.corpus_pdfs(hard=[*KNOWN_DIFFERENCES, *KNOWN_PASSWORDS])
    work = t.scratch()
    failures = t.Failures()
    jobs = []
    for i, pdf in enumerate(pdfs):
        jobs.append((str(pdf), pdf.name, pdf.name))
        for label, flags in REWRITES.items():
            out = work / f"{i}-{label}.pdf"
            r = t.run(["qpdf", f"--password={password_for(pdf.name)}", *flags, str(pdf), str(out)], timeout=300)
            if r.returncode in (0, 3) and out.exists():
                jobs.append((str(out), f"{pdf.name} [{label}]", pdf.name))
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        for problems in pool.map(lambda j: compare(*j), jobs):
            for p in problems:
                failures.add(p)

    damaged = []
    for i, pdf in enumerate(pdfs):
        data = pdf.read_bytes()
        if b"/Encrypt" in data or pdf.name in KNOWN_DIFFERENCES:
            continue
        for kind, make in DAMAGES.items():
            variant = make(data)
            if variant is None:
                continue
            out = work / f"{i}-{kind}.pdf"
            out.write_bytes(variant)
            damaged.append((pdf.name, kind, str(out), work / f"{i}-{kind}"))
    tally = Counter()
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        for kind, flags, problem in pool.map(lambda j: check_damaged(*j), damaged):
            tally[(kind, flags)] += 1
            if problem:
                failures.add(problem)
    for (kind, flags), n in sorted(tally.items(), key=lambda kv: (kv[0][0], str(kv[0][1]))):
        print(f"damaged {kind:20} {','.join(flags) if flags else 'no flags':40} {n}")
    failures.finish(len(jobs) + len(damaged))


if __name__ == "__main__":
    main()
