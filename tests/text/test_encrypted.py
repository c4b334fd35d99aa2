"""Encrypted files in extractText and search: without a password PASSWORD_REQUIRED, with a
wrong one WRONG_PASSWORD, with the right one the report of the `qpdf --decrypt` copy, byte
for byte. Files: an AES-256 copy of simh_faq.pdf (`qpdf --encrypt u o 256`), debian's
pdf-example-password (user "test", RC4) and py-pdf's 005 (user "openpassword");
pdf-example-encryption (an empty user password) opens without one."""
import json

import text_oracles as o
from text_oracles import t

JOBS = [("extractText", {}), ("search", {"query": "the"})]


def answer(job, path, options):
    r = t.run([o.JOB, job, str(path), json.dumps(options)], timeout=600)
    return r.returncode, r.stdout


def main():
    t.need("qpdf")
    if not t.CORPUS.is_dir():
        t.skip(f"the shared corpus is absent ({t.CORPUS})")
    tmp = t.scratch()
    aes = tmp / "simh-aes.pdf"
    r = t.run(["qpdf", "--encrypt", "u", "o", "256", "--", str(t.CORPUS / "debian/simh_faq.pdf"), str(aes)])
    if r.returncode != 0:
        t.skip("qpdf could not encrypt")
    files = [(aes, "u"), (t.CORPUS / "debian/pdf-example-password.original.pdf", "test"),
             (t.CORPUS / "py-pdf/005-libreoffice-writer-password__libreoffice-writer-password.pdf", "openpassword")]
    failures = t.Failures()
    checked = 0
    for i, (path, password) in enumerate(files):
        plain = tmp / f"plain{i}.pdf"
        r = t.run(["qpdf", f"--password={password}", "--decrypt", str(path), str(plain)])
        if r.returncode not in (0, 3):
            failures.add(f"{path.name}: qpdf --decrypt failed")
            continue
        for job, options in JOBS:
            checked += 1
            status, out = answer(job, path, options)
            code = json.loads(out).get("code") if status == 1 else None
            failures.check(code == "PASSWORD_REQUIRED", f"{path.name} {job} without a password: {out[:200]}")
            status, out = answer(job, path, dict(options, password="wrong"))
            code = json.loads(out).get("code") if status == 1 else None
            failures.check(code == "WRONG_PASSWORD", f"{path.name} {job} with a wrong password: {out[:200]}")
            status, out = answer(job, path, dict(options, password=password))
            want_status, want = answer(job, plain, dict(options, password=password))
            same = status == 0 and want_status == 0 and out == want
            print(f"{path.name} {job}: {'the decrypted copy' if same else 'differs'} ({len(out)} bytes)")
            failures.check(same, f"{path.name} {job}: the report differs from the decrypted copy's")
    open_one = t.CORPUS / "debian/pdf-example-encryption.original.pdf"
    for job, options in JOBS:
        checked += 1
        status, out = answer(job, open_one, options)
        failures.check(status == 0, f"{open_one.name} {job}: {out[:200]}")
    failures.finish(checked)


if __name__ == "__main__":
    main()
