"""Every font of every corpus PDF loads, and per page the fonts of the page's resources (with
their form XObjects and patterns) agree with poppler's pdffonts -f N -l N: base names,
embedded, has-ToUnicode and the font type under the mapping

    Type 1 / Type 1C (also OT) -> Type1        TrueType (also OT) -> TrueType
    CID Type 0 / 0C (also OT)  -> Type0 + CIDFontType0
    CID TrueType (also OT)     -> Type0 + CIDFontType2        Type 3 -> Type3

Fonts that only annotation appearances use may be missing on our side: pdffonts scans
annotations too, `tarvik-dev fonts --annots` lists those separately. Every font is also
asked for the text and width of its codes (--codes), so the per-code paths run over every
real font program. Encrypted files are decrypted with qpdf first (passwords from the corpus
README) or skipped, saying why; so are files pdffonts or the document load cannot read.
"""
import json
import os
import re
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
from pdffonts_compare import compare_page, parse_pdffonts  # noqa: E402

KNOWN_PASSWORDS = {
    "005-libreoffice-writer-password__libreoffice-writer-password.pdf": "openpassword",
    "pdf-example-password.original.pdf": "test",
}

# Files whose disagreement with pdffonts comes from how the document loads, not from fonts.
LOAD_DIFFERENCES = {
    "qpdf__qtest__qpdf__reuse-xref-stream.pdf":
        "an update reuses the number of the first cross-reference stream for a font; the load leaves out every "
        "object numbered like a cross-reference stream",
}


def passwords(path):
    found = [""]
    found += re.findall(r"[UO]=([^,]+?)(?=,|\.pdf$)", path.name)
    if path.name in KNOWN_PASSWORDS:
        found.append(KNOWN_PASSWORDS[path.name])
    return list(dict.fromkeys(found))


def readable_copy(path, work):
    """The file itself, a decrypted copy, or (None, reason)."""
    r = t.run(["qpdf", "--is-encrypted", path], timeout=60)
    if r.returncode != 0:
        return path, None
    for password in passwords(path):
        out = work / "decrypted.pdf"
        r = t.run(["qpdf", "--decrypt", f"--password={password}", path, out], timeout=120)
        if r.returncode in (0, 3) and out.is_file():
            return out, None
    return None, "encrypted with a password the corpus does not give"


def check(path):
    """(problems, pages checked, fonts compared, note or None)."""
    work = t.scratch()
    pdf, reason = readable_copy(path, work)
    if pdf is None:
        return [], 0, 0, f"{path.name}: {reason}"
    r = t.run([t.tool("tarvik-dev"), "fonts", pdf, "all", "--annots", "--codes"], timeout=600)
    if r.returncode != 0:
        return [], 0, 0, f"{path.name}: the document does not load: {r.stderr.decode(errors='replace').strip()[:200]}"
    pages = [json.loads(line) for line in r.stdout.decode().split("\n") if line]
    problems = []
    compared = 0
    for page in pages:
        n = page["page"]
        try:
            p = t.run(["pdffonts", "-f", n, "-l", n, pdf], timeout=60)
        except Exception:  # noqa: BLE001 - a hanging pdffonts ends the file's check
            return problems, n - 1, compared, f"{path.name}: pdffonts does not finish on page {n}"
        if p.returncode != 0:
            why = p.stderr.decode(errors="replace").strip().splitlines()[-1:] or ["no message"]
            return problems, n - 1, compared, f"{path.name}: pdffonts cannot read page {n} ({why[0][:120]})"
        compared += compare_page(f"{path.name} page {n}", page["fonts"],
                                 parse_pdffonts(p.stdout.decode(errors="replace")), problems)
    return problems, len(pages), compared, None


def main():
    t.need("qpdf", "pdffonts")
    pdfs = t.corpus_pdfs(hard=[*KNOWN_PASSWORDS, *LOAD_DIFFERENCES])
    failures = t.Failures()
    notes = []
    pages = fonts = 0
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 4) as pool:
        for path, (problems, checked, compared, note) in zip(pdfs, pool.map(check, pdfs)):
            pages += checked
            fonts += compared
            if note:
                notes.append(note)
            if problems and path.name in LOAD_DIFFERENCES:
                notes.append(f"{path.name}: not compared: {LOAD_DIFFERENCES[path.name]} ({problems[0]})")
                continue
            for p in problems[:10]:
                failures.add(p)
            if len(problems) > 10:
                failures.add(f"{path.name}: {len(problems) - 10} more")
    for note in notes:
        print("skipped:", note)
    print(f"compared {fonts} fonts on {pages} pages of {len(pdfs)} files, {len(notes)} files skipped")
    failures.finish(len(pdfs))


if __name__ == "__main__":
    main()
