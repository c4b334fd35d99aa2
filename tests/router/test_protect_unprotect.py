"""protect and unprotect through tarvik-job, checked with qpdf and pdftotext.

protect: the file opens in qpdf with the new open password, shows revision 6 and the
permission word asked for, passes qpdf --check, and reads the same text with pdftotext -upw;
two runs with the same options give different O strings.
unprotect: files qpdf encrypted at revisions 6, 4 (AESV2) and 3 (RC4), and the corpus's
encrypted files whose password is known, come back unencrypted with the same text."""
import concurrent.futures
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pdf_fixtures as fx  # noqa: E402
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")
PROTECT = {"openPassword": "o1", "ownerPassword": "w2", "permissions": {"printing": False}}


def job(name, src, options, out):
    r = t.run([JOB, name, src, json.dumps(options), "-o", out], timeout=300)
    try:
        return json.loads(r.stdout)
    except ValueError:
        return {"ok": False, "stderr": r.stderr.decode(errors="replace")[-300:]}


def text(path, password=None):
    r = t.run(["pdftotext", "-q"] + (["-upw", password] if password else []) + [path, "-"], timeout=60)
    return r.stdout if r.returncode == 0 else None


def check_clean(path, password=None):
    args = ["qpdf", "--check"] + ([f"--password={password}"] if password else []) + [path]
    r = t.run(args, timeout=120)
    out = (r.stdout + r.stderr).decode(errors="replace")
    return None if r.returncode == 0 and "WARNING" not in out else out[-400:]


def o_string(path):
    m = re.search(rb"/O <([0-9a-f]+)>", path.read_bytes())
    return m.group(1) if m else None


def check_protect(src, work, f):
    label = f"protect {src.name}"
    outs = []
    for n in range(2):
        out = work / f"p{n}-{src.name}"
        report = job("protect", src, PROTECT, out)
        want = {"ok": True, "job": "protect", "changed": ["encryption", "permissions", "trailer_id"], "dropped": []}
        if report != want:
            f.add(f"{label}: {report}")
            return
        outs.append(out)
    out = outs[0]
    shown = t.run(["qpdf", "--show-encryption", "--password=o1", out]).stdout.decode()
    for want in ("R = 6", "P = -2056", "print high resolution: not allowed", "modify anything: allowed",
                 "stream encryption method: AESv3"):
        if want not in shown:
            f.add(f"{label}: --show-encryption lacks {want!r}:\n{shown}")
    owner = t.run(["qpdf", "--show-encryption", "--password=w2", out]).stdout.decode()
    if "Supplied password is owner password" not in owner:
        f.add(f"{label}: w2 is not the owner password:\n{owner}")
    problem = check_clean(out, "o1")
    if problem:
        f.add(f"{label}: qpdf --check: {problem}")
    if text(out, "o1") != text(src):
        f.add(f"{label}: pdftotext -upw o1 reads other text")
    if text(out) is not None:
        f.add(f"{label}: opens without a password")
    if o_string(outs[0]) is None or o_string(outs[0]) == o_string(outs[1]):
        f.add(f"{label}: two runs give the O strings {o_string(outs[0])} and {o_string(outs[1])}")


def check_unprotect(src, password, plain_text, work, label):
    out = work / f"u-{label}.pdf"
    report = job("unprotect", src, {"password": password}, out)
    if not report.get("ok") or report.get("changed") != ["encryption_removed"]:
        return f"unprotect {label}: {report}"
    shown = t.run(["qpdf", "--show-encryption", out]).stdout
    if b"File is not encrypted" not in shown:
        return f"unprotect {label}: still encrypted: {shown[:200]!r}"
    problem = check_clean(out)
    if problem and check_clean(src, password) is None:
        return f"unprotect {label}: qpdf --check: {problem}"
    # Some inputs poppler itself cannot open (an odd key Length); then only the output is read.
    got = text(out)
    if got is None or (plain_text is not None and got != plain_text):
        return f"unprotect {label}: pdftotext reads other text"
    return None


def corpus_encrypted():
    """Corpus files with a known user password that qpdf opens: (path, password)."""
    if not t.CORPUS.is_dir():
        return []
    out = []
    for p in t.all_corpus_pdfs():
        m = re.search(r"U=([^,=]*?)(?:,|\.pdf$)", p.name)
        password = m.group(1) if m else {"pdf-example-password.original.pdf": "test"}.get(p.name, "")
        if "005-libreoffice-writer-password" in p.name:
            password = "openpassword"
        # qpdf shows the handler even for a wrong password; it must say the password opens the file.
        r = t.run(["qpdf", "--show-encryption", f"--password={password}", p], timeout=60)
        if b"Supplied password is user password" in r.stdout or (
                password and b"Supplied password is owner password" in r.stdout):
            out.append((p, password))
    chosen = set(t.corpus_sample([p for p, _ in out], what="encrypted corpus files"))
    return [(p, password) for p, password in out if p in chosen]


def main():
    t.need("qpdf", "pdftotext")
    f = t.Failures()
    work = t.scratch()
    plain = work / "plain.pdf"
    plain.write_bytes(fx.plain_pdf())
    sources = [plain]
    if t.CORPUS.is_dir():
        for name in ("py-pdf/004-pdflatex-4-pages__pdflatex-4-pages.pdf",
                     "pdf20/PDF-2.0-UTF-8-string-and-annotation.pdf", "debian/felsen-wasser-small.pdf"):
            if (t.CORPUS / name).is_file():
                sources.append(t.CORPUS / name)
    else:
        print(f"NOTE: the shared corpus is absent ({t.CORPUS}); only our own fixtures are checked")
    for src in sources:
        check_protect(src, work, f)

    # unprotect: qpdf's handlers over our fixture, then the corpus's own encrypted files.
    plain_text = text(plain)
    cases = []
    for name, args in (("R6", ["256"]), ("R4-AESV2", ["128", "--use-aes=y"]), ("R3-RC4", ["128", "--use-aes=n"])):
        dst = work / f"{name}.pdf"
        fx.qpdf_encrypt(plain, dst, args)
        for password in (fx.USER, fx.OWNER):
            cases.append((dst, password, plain_text, f"{name}-{password}"))
    for p, password in corpus_encrypted():
        cases.append((p, password, text(p, password), p.name))
    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0)) or 4) as ex:
        for problem in ex.map(lambda c: check_unprotect(c[0], c[1], c[2], work, c[3]), cases):
            if problem:
                f.add(problem)
    f.finish(len(sources) + len(cases))


if __name__ == "__main__":
    main()
