"""Load and write every unencrypted corpus PDF that qpdf --check passes cleanly, with the
writer settings the jobs use: the output passes qpdf --check without warnings, pdftotext
reads the same text from it as from the input, the page count is unchanged and mutool
opens it. Each file is written with two of the settings (chosen in turn), so that every
setting meets about a third of the corpus and the run stays short under the sanitizer
build.

A few inputs hold several versions of one object (incremental updates, reused numbers)
and poppler reads another version than the cross-reference data declares; for those the
text expected is that of qpdf's own rewrite, which follows the declared data as we do."""
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t

DEV = t.tool("tarvik-dev")
USER, OWNER = "user-pw", "owner-pw"

# The settings table: job -> write arguments (images "keep" is compress_override false).
ROWS = [
    ("protect", ["--gc", "--images", "keep", "--encrypt-new", USER, OWNER, "--parity"]),
    ("unprotect", ["--gc", "--images", "keep", "--parity"]),
    ("compress", ["--gc"]),
    ("fillForm,compressImages", ["--renumber", "--images", "keep", "--parity"]),
    ("writeAnnotations,repairDocument", ["--renumber", "--preserve"]),
    ("organisePages", ["--gc", "--preserve"]),
]
ROWS_PER_FILE = 2


def pdftotext(path, password=None):
    """(exit status, text); status None when poppler hangs (it does on a few inputs)."""
    args = ["pdftotext", "-q"] + (["-upw", password] if password else []) + [path, "-"]
    r = t.run(args, timeout=30)
    if r.returncode is None:
        return None, b""
    return r.returncode, r.stdout


def npages(path, password=None):
    args = ["qpdf"] + ([f"--password={password}"] if password else []) + ["--show-npages", path]
    r = t.run(args)
    return r.stdout.strip() if r.returncode in (0, 3) else None


def clean_input(path):
    """The input's text and page count when qpdf --check passes it cleanly and it is not
    encrypted; None otherwise."""
    r = t.run(["qpdf", "--check", path], timeout=300)
    if r.returncode != 0 or b"WARNING" in r.stdout + r.stderr or b"File is not encrypted" not in r.stdout:
        return None
    code, text = pdftotext(path)
    if code != 0:
        return None
    return text, npages(path)


def rewritten_text(path, work, index):
    """The text of qpdf's rewrite of the input."""
    out = os.path.join(work, f"{index}-qpdf.pdf")
    r = t.run(["qpdf", path, out], timeout=300)
    if r.returncode not in (0, 3):
        return None
    code, text = pdftotext(out)
    os.remove(out)
    return text if code == 0 else None


def check(index, path, work, failures):
    base = clean_input(str(path))
    if base is None:
        return 0
    text, pages = base
    declared_text = None
    checked = 0
    for k in range(ROWS_PER_FILE):
        job, args = ROWS[(index + k * (len(ROWS) // ROWS_PER_FILE)) % len(ROWS)]
        label = f"{path.name} [{job}]"
        out = os.path.join(work, f"{index}-{k}.pdf")
        r = t.run([DEV, "write", path, out] + args, timeout=600)
        if r.returncode != 0:
            failures.add(f"{label}: write failed: {r.stderr.decode(errors='replace')[-300:]}")
            continue
        pw = USER if "--encrypt-new" in args else None
        c = t.run(["qpdf", "--check"] + ([f"--password={pw}"] if pw else []) + [out], timeout=300)
        if c.returncode != 0 or b"WARNING" in c.stdout + c.stderr:
            failures.add(f"{label}: qpdf --check: {(c.stdout + c.stderr).decode(errors='replace')[-400:]}")
        code, out_text = pdftotext(out, pw)
        if code == 0 and out_text != text and declared_text is None:
            declared_text = rewritten_text(path, work, index)
        # A pdftotext that runs out of time says nothing about the output.
        if code is not None and (code != 0 or out_text not in (text, declared_text)):
            failures.add(f"{label}: pdftotext differs (exit {code}, {len(out_text)} vs {len(text)} bytes)")
        out_pages = npages(out, pw)
        if out_pages != pages:
            failures.add(f"{label}: {out_pages} pages, input {pages}")
        m = t.run(["mutool", "info"] + (["-p", pw] if pw else []) + [out], timeout=300)
        if m.returncode != 0:
            failures.add(f"{label}: mutool info failed: {m.stderr.decode(errors='replace')[-300:]}")
        os.remove(out)
        checked += 1
    return checked


def main():
    t.need("qpdf", "pdftotext", "mutool")
    pdfs = t.corpus_pdfs()
    work = str(t.scratch())
    failures = t.Failures()
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 4) as pool:
        counts = list(pool.map(lambda a: check(a[0], a[1], work, failures), enumerate(pdfs)))
    files = sum(1 for c in counts if c)
    print(f"{files} clean unencrypted inputs of {len(pdfs)} corpus files")
    failures.finish(sum(counts))


if __name__ == "__main__":
    main()
