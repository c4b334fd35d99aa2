"""Writing encrypted files, checked with qpdf and pdftotext.

New: a fresh AES-256 handler; the output passes qpdf --check with the user password, qpdf
shows revision 6 and the permissions asked for, pdftotext reads the plain text with the
user password, and two runs with the same passwords give different O and U.
Keep: files qpdf encrypted (R4 AESV2 and R3 RC4), opened, one object changed, written back
under their own handler: they still pass qpdf --check with their password and read the
same text. Corpus files whose streams pick their own crypt filter (an Identity Metadata
stream, attachments encrypted while other streams are not) keep that choice, and their
attachments read back the same."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pdf_fixtures as fx
import tarvik_test as t

DEV = t.tool("tarvik-dev")


def text_of(path, password=None):
    r = t.run(["pdftotext", "-q"] + (["-upw", password] if password else []) + [path, "-"])
    return r.stdout if r.returncode == 0 else None


def qpdf_check(path, password, failures, label):
    r = t.run(["qpdf", "--check", f"--password={password}", path])
    if r.returncode != 0 or b"WARNING" in r.stdout + r.stderr:
        failures.add(f"{label}: qpdf --check: {(r.stdout + r.stderr).decode(errors='replace')[-400:]}")


def encrypt_entries(path, password):
    trailer = t.run(["qpdf", f"--password={password}", "--show-object=trailer", path]).stdout
    m = re.search(rb"/Encrypt (\d+) 0 R", trailer)
    if not m:
        return {}
    d = t.run(["qpdf", f"--password={password}", f"--show-object={m.group(1).decode()}", path]).stdout
    return dict(re.findall(rb"/(O|U|OE|UE|Perms) <([0-9a-f]+)>", d))


def sources(work):
    """Our plain fixture, plus a few multi-page corpus files when the corpus is there."""
    plain = os.path.join(work, "plain.pdf")
    with open(plain, "wb") as f:
        f.write(fx.plain_pdf())
    out = [plain]
    if t.CORPUS.is_dir():
        for name in ("py-pdf/004-pdflatex-4-pages__pdflatex-4-pages.pdf", "pdf20/PDF-2.0-UTF-8-string-and-annotation.pdf",
                     "py-pdf/002-trivial-libre-office-writer__002-trivial-libre-office-writer.pdf"):
            p = t.CORPUS / name
            if p.is_file():
                out.append(str(p))
    return out


def check_new(src, work, failures):
    label = f"new {os.path.basename(src)}"
    plain_text = text_of(src)
    outs = []
    for run in range(2):
        out = os.path.join(work, f"new-{run}-{os.path.basename(src)}")
        r = t.run([DEV, "write", src, out, "--gc", "--images", "keep", "--parity",
                   "--encrypt-new", "open sesame", "owner secret", "--p", "-2056"])
        if r.returncode != 0:
            failures.add(f"{label}: write failed: {r.stderr.decode(errors='replace')}")
            return
        outs.append(out)
    out = outs[0]
    qpdf_check(out, "open sesame", failures, label)
    shown = t.run(["qpdf", "--show-encryption", "--password=owner secret", out]).stdout.decode()
    for want in ("R = 6", "P = -2056", "Supplied password is owner password", "print low resolution: not allowed",
                 "print high resolution: not allowed", "extract for any purpose: allowed",
                 "modify anything: allowed", "stream encryption method: AESv3", "string encryption method: AESv3"):
        if want not in shown:
            failures.add(f"{label}: qpdf --show-encryption lacks {want!r}:\n{shown}")
    if text_of(out, "open sesame") != plain_text:
        failures.add(f"{label}: pdftotext -upw gives other text")
    if text_of(out) is not None:
        failures.add(f"{label}: opens without the password")
    a, b = encrypt_entries(outs[0], "open sesame"), encrypt_entries(outs[1], "open sesame")
    if len(a) != 5 or len(b) != 5:
        failures.add(f"{label}: Encrypt entries missing: {sorted(a)} {sorted(b)}")
    elif a[b"O"] == b[b"O"] or a[b"U"] == b[b"U"]:
        failures.add(f"{label}: two runs gave the same O or U")
    if text_of(outs[1], "open sesame") != plain_text:
        failures.add(f"{label}: the second run reads other text")


def check_keep(src, variant, args, work, failures):
    label = f"keep {variant} {os.path.basename(src)}"
    enc = os.path.join(work, f"{variant}-{os.path.basename(src)}")
    fx.qpdf_encrypt(src, enc, args)
    plain_text = text_of(src)
    shown_before = t.run(["qpdf", "--show-encryption", f"--password={fx.USER}", enc]).stdout
    # Take the first page object for change, so that it is written anew.
    pages = t.run(["qpdf", f"--password={fx.USER}", "--show-pages", enc]).stdout
    page = re.search(rb"page 1: (\d+) 0 R", pages)
    out = enc + ".kept.pdf"
    cmd = [DEV, "write", enc, out, "--renumber", "--preserve", "--keep", fx.USER]
    if page:
        cmd += ["--touch", page.group(1).decode()]
    r = t.run(cmd)
    if r.returncode != 0:
        failures.add(f"{label}: write failed: {r.stderr.decode(errors='replace')}")
        return
    for pw in (fx.USER, fx.OWNER):
        qpdf_check(out, pw, failures, label)
    if text_of(out, fx.USER) != plain_text:
        failures.add(f"{label}: pdftotext -upw gives other text")
    shown = t.run(["qpdf", "--show-encryption", f"--password={fx.USER}", out]).stdout
    methods = lambda s: re.findall(rb"^(?:R|P|\w+ encryption method) = ?.*$|^\w+ encryption method: .*$", s, re.M)
    if methods(shown) != methods(shown_before):
        failures.add(f"{label}: handler changed: {methods(shown_before)} -> {methods(shown)}")


CRYPT_STEP_FILES = [
    ("qpdf/qpdf__qtest__qpdf__metadata-crypt-filter.pdf", ""),
    ("qpdf/qpdf__qtest__qpdf__enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf", "attachment"),
]


def attachments(path, password):
    listed = t.run(["qpdf", f"--password={password}", "--list-attachments", path]).stdout.decode()
    keys = [line.split(" -> ")[0] for line in listed.splitlines() if " -> " in line]
    return {k: t.run(["qpdf", f"--password={password}", f"--show-attachment={k}", path]).stdout for k in keys}


def check_keep_crypt_steps(work, failures):
    checked = 0
    for name, pw in CRYPT_STEP_FILES:
        src = t.CORPUS / name
        if not src.is_file():
            continue
        label = f"keep {src.name}"
        out = os.path.join(work, "steps-" + str(checked) + ".pdf")
        r = t.run([DEV, "write", src, out, "--renumber", "--preserve", "--keep", pw])
        if r.returncode != 0:
            failures.add(f"{label}: write failed: {r.stderr.decode(errors='replace')}")
            continue
        qpdf_check(out, pw, failures, label)
        if text_of(out, pw or None) != text_of(str(src), pw or None):
            failures.add(f"{label}: pdftotext gives other text")
        methods = lambda p: re.findall(rb"^\w+ encryption method: .*$", t.run(
            ["qpdf", "--show-encryption", f"--password={pw}", p]).stdout, re.M)
        if methods(out) != methods(str(src)):
            failures.add(f"{label}: methods {methods(str(src))} became {methods(out)}")
        if attachments(out, pw) != attachments(str(src), pw):
            failures.add(f"{label}: attachments differ")
        checked += 1
    return checked


def main():
    t.need("qpdf", "pdftotext")
    work = str(t.scratch())
    failures = t.Failures()
    checked = 0
    for src in sources(work):
        check_new(src, work, failures)
        for variant in ("R4-AESV2", "R3-RC4"):
            check_keep(src, variant, fx.QPDF_VARIANTS[variant], work, failures)
        checked += 1
    if t.CORPUS.is_dir():
        checked += check_keep_crypt_steps(work, failures)
    failures.finish(checked)


if __name__ == "__main__":
    main()
