"""The PDF/UA audit over the corpus, through tarvik-dev pdfua inspect, held to qpdf and poppler.

On every unencrypted PDF that opens: pageCount is qpdf's page count; marked, suspects,
displayDocTitle and hasLanguage are the catalog's MarkInfo, ViewerPreferences and Lang as
qpdf --json shows them; pagesMissingTabOrder counts the pages whose Tabs is not /S;
hasPdfUaXmp is a pdfuaid:part of 1 in pdfinfo -meta; every name in fonts.unembeddedFonts is
one pdffonts lists as not embedded (pdffonts also looks into forms and annotations, which
the audit does not). Encrypted files are refused with PDF_PASSWORD and its sentence.

The untagged debian/ files of the sample are then prepared: pdfinfo says Tagged, the
structure holds P or H elements with the page text, the catalog has Lang, MarkInfo Marked
and DisplayDocTitle, every page Tabs /S, the ParentTree's Nums hold every tagged page's
StructParents, the packet parses with xmllint and holds pdfuaid:part 1, qpdf --check is
clean, pdftotext reads the same text, and the after audit passes every item but fonts.
Files whose preparation is refused say why (scanned pages)."""
import concurrent.futures
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
import pdfua_support as u  # noqa: E402
from pdfua_support import t  # noqa: E402

PREPARED_MAX = 12  # untagged files prepared from the sample
# Files poppler reads otherwise, and why.
POPPLER_READS_NO_FONTS = {
    "qpdf/qpdf__qtest__qpdf__direct-pages.pdf": "poppler refuses pages stored directly in their parent's Kids",
}
PASSWORD = "Unlock this PDF before checking or preparing PDF/UA accessibility."


def encryption(path):
    """True or False as qpdf reads the file; None when it cannot read it."""
    r = t.run(["qpdf", "--show-encryption", path], timeout=u.SECONDS)
    if r.returncode not in (0, 3):
        return None
    return b"File is not encrypted" not in r.stdout


def audit_file(path):
    """The failures of one file's audit, and whether it is an untagged candidate."""
    failures = []
    name = t.corpus_name(path)
    code, report = u.inspect(path)
    state = encryption(path)
    if state is None:
        return failures, False
    if state:
        if code == 0 or not report or report.get("code") != "PDF_PASSWORD" or report.get("error") != PASSWORD:
            failures.append(f"{name}: encrypted, answered {report}")
        return failures, False
    if code != 0:
        return failures, False  # refused as damaged or not opened: nothing to compare
    q = u.Qpdf(path)
    if not q.ok:
        return failures, False
    def same(what, ours, theirs):
        if ours != theirs:
            failures.append(f"{name}: {what} {ours!r}, qpdf/poppler {theirs!r}")
    same("pageCount", report["pageCount"], len(q.pages))
    same("marked", report["marked"], q.flag("/MarkInfo", "/Marked"))
    same("suspects", report["suspects"], q.flag("/MarkInfo", "/Suspects"))
    same("displayDocTitle", report["displayDocTitle"], q.flag("/ViewerPreferences", "/DisplayDocTitle"))
    lang = q.get(q.catalog.get("/Lang"))
    has_lang = isinstance(lang, str) and re.sub(r"^[ub]:", "", lang).strip() != ""
    same("hasLanguage", report["hasLanguage"], has_lang)
    missing = 0
    for page in q.pages:
        d = q.get(page)
        if isinstance(d, dict) and q.get(d.get("/Tabs")) != "/S":
            missing += 1
    same("pagesMissingTabOrder", report["annotations"]["pagesMissingTabOrder"], missing)
    same("hasPdfUaXmp", report["hasPdfUaXmp"], u.xmp_part(path) == "1")
    theirs = None if name in POPPLER_READS_NO_FONTS else u.unembedded_fonts(path)
    if theirs is not None:
        extra = [n for n in report["fonts"]["unembeddedFonts"] if n not in theirs]
        if extra:
            failures.append(f"{name}: unembedded {extra} not in pdffonts' {sorted(theirs)}")
    candidate = name.startswith("debian/") and not report["hasStructTree"] and report["canAutoTag"] and not report["signed"]
    return failures, candidate


def text_of(path):
    return t.run(["pdftotext", path, "-"], timeout=u.SECONDS).stdout


def prepare_file(path, folder):
    failures = []
    name = t.corpus_name(path)
    out = str(folder / (name.replace("/", "__")))
    code, result = u.prepare(path, out)
    if code != 0:
        return [f"{name}: prepare failed {result}"]
    def need(ok, what):
        if not ok:
            failures.append(f"{name}: {what}")
    info = t.run(["pdfinfo", out], timeout=u.SECONDS).stdout.decode("utf-8", "replace")
    need(re.search(r"^Tagged:\s+yes", info, re.M), "not tagged")
    struct = u.tagged_structure(out)
    need(re.search(r"^\s+(P|H1|H2)\b", struct, re.M), "no P or H elements")
    q = u.Qpdf(out)
    need(q.ok, "qpdf --json fails")
    if q.ok:
        need(isinstance(q.get(q.catalog.get("/Lang")), str), "no /Lang")
        need(q.flag("/MarkInfo", "/Marked"), "not Marked")
        need(q.flag("/ViewerPreferences", "/DisplayDocTitle"), "no DisplayDocTitle")
        pages = [q.get(p) for p in q.pages]
        need(all(isinstance(p, dict) and p.get("/Tabs") == "/S" for p in pages), "a page without /Tabs /S")
        root = q.get(q.catalog.get("/StructTreeRoot")) or {}
        nums = (q.get(root.get("/ParentTree")) or {}).get("/Nums") or []
        keys = set(nums[0::2])
        tagged = [p.get("/StructParents") for p in pages if isinstance(p, dict) and "/StructParents" in p]
        need(keys and all(k in keys for k in tagged), f"StructParents {tagged} not in the ParentTree keys {sorted(keys)[:8]}")
    meta = t.run(["pdfinfo", "-meta", out], timeout=u.SECONDS).stdout
    lint = t.run(["xmllint", "--noout", "-"], input=meta, timeout=u.SECONDS)
    need(lint.returncode == 0, f"xmllint: {lint.stderr[:200]!r}")
    need(b"<pdfuaid:part>1</pdfuaid:part>" in meta, "no pdfuaid:part 1")
    check_in = t.run(["qpdf", "--check", path], timeout=u.SECONDS)
    check = t.run(["qpdf", "--check", out], timeout=u.SECONDS)
    if check_in.returncode == 0:
        need(check.returncode == 0, f"qpdf --check: {check.stdout[-300:]!r}")
    need(text_of(out) == text_of(path), "pdftotext reads other text")
    failed = [c["id"] for c in result["after"]["checks"] if not c["passed"] and c["id"] != "fonts"]
    need(not failed, f"after audit fails {failed}")
    return failures


def main():
    t.need("qpdf", "pdfinfo", "pdffonts", "pdftotext", "xmllint")
    files = t.corpus_pdfs(
        hard=("ucode_bugs.pdf", "qpdf__qtest__qpdf__digitally-signed.pdf", *POPPLER_READS_NO_FONTS), what="pdfua audit"
    )
    failures = t.Failures()
    candidates = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for path, (found, candidate) in zip(files, pool.map(audit_file, files)):
            for f in found:
                failures.add(f)
            if candidate:
                candidates.append(path)
    print(f"audited {len(files)} files; {len(candidates)} untagged debian files with text")
    folder = t.scratch()
    chosen = candidates[:: max(1, len(candidates) // PREPARED_MAX)][:PREPARED_MAX]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for found in pool.map(lambda p: prepare_file(p, folder), chosen):
            for f in found:
                failures.add(f)
    if files.total == len(files) or len(files) > 40:
        failures.check(len(chosen) > 0, "no untagged debian file was prepared")
    failures.finish(len(files) + len(chosen))


if __name__ == "__main__":
    main()
