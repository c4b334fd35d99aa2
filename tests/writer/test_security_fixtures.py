"""The security handler against qpdf: fixtures encrypted by qpdf (revisions 2 to 6, AESV2
and RC4 at revision 4, cleartext metadata, object streams), a hand-made file whose streams
and strings use different crypt filters, and the corpus's own encrypted files with known
passwords. The user password authenticates as user, the owner password as owner, a wrong
one as none; after decryption every object reads back as qpdf reads it from the
encrypted file (stream data fully decoded, other objects as text)."""
import json
import os
import re
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pdf_fixtures as fx
import tarvik_test as t

DEV = t.tool("tarvik-dev")


def auth(path, password):
    r = t.run([DEV, "auth", path, password])
    try:
        return json.loads(r.stdout)
    except ValueError:
        return {"error": r.stderr.decode(errors="replace")}


def qpdf_objects(path, password):
    """Object numbers of a file as qpdf lists them."""
    r = t.run(["qpdf", f"--password={password}", "--show-xref", path])
    return sorted({int(m) for m in re.findall(rb"^(\d+)/\d+:", r.stdout, re.M)})


def qpdf_object(path, password, num):
    """(kind, bytes): ("stream", decoded data), ("structure", b"") for object and
    cross-reference streams, or ("object", qpdf's text of it)."""
    args = ["qpdf", f"--password={password}", f"--show-object={num}"]
    text = t.run(args + [path])
    if text.returncode not in (0, 3):
        return ("missing", b"")
    if not text.stdout.startswith(b"Object is stream."):
        return ("object", text.stdout)
    if re.search(rb"/Type /(ObjStm|XRef)\b", text.stdout):
        return ("structure", b"")
    data = t.run(args + ["--filtered-stream-data", path])
    if data.returncode not in (0, 3):
        return ("object", text.stdout)
    return ("stream", data.stdout)


def real_text(m):
    """A real number the way the writer prints it (six decimals at most)."""
    v = float(m.group(0))
    if abs(v - round(v)) <= 1e-9:
        return str(int(round(v))).encode()
    s = ("%.6f" % v).rstrip("0").rstrip(".")
    return b"0" if s in ("", "-0") else s.encode()


def normalised(kind, text):
    return text if kind == "stream" else re.sub(rb"(?<![\w.#])-?\d*\.\d+", real_text, text)


def compare_decrypted(label, path, password, out, failures):
    """Every object of the encrypted file, as qpdf decrypts it, against our clear rewrite."""
    count = 0
    for num in qpdf_objects(path, password):
        kind, theirs = qpdf_object(path, password, num)
        if kind in ("missing", "structure"):
            continue
        if kind == "object" and re.search(rb"/Filter /Standard\b", theirs):
            continue  # the Encrypt dictionary itself is not written back
        okind, ours = qpdf_object(out, "", num)
        if okind != kind or normalised(kind, ours) != normalised(kind, theirs):
            failures.add(f"{label}: object {num} differs ({kind} vs {okind}): {theirs[:120]!r} / {ours[:120]!r}")
        count += 1
    if count == 0:
        failures.add(f"{label}: no objects compared")


def check_fixture(name, path, passwords, description, work, failures):
    user, owner = passwords
    expected = [(user, "user"), ("wrong-password", "none")]
    if owner is not None and owner != user:
        expected.append((owner, "owner"))
    for pw, result in expected:
        got = auth(path, pw)
        if got.get("result") != result:
            failures.add(f"{name}: password {pw!r} gave {got}, expected {result}")
        elif description and got.get("handler") != description:
            failures.add(f"{name}: handler {got.get('handler')!r}, expected {description!r}")
    out = os.path.join(work, re.sub(r"[^\w.,=-]", "_", name) + ".clear.pdf")
    r = t.run([DEV, "write", path, out, "--no-compress", "--password", user], timeout=300)
    if r.returncode != 0:
        failures.add(f"{name}: write failed: {r.stderr.decode(errors='replace')[-300:]}")
        return
    check = t.run(["qpdf", "--check", out])
    if check.returncode != 0:
        failures.add(f"{name}: qpdf --check of the decrypted file: {check.stdout.decode(errors='replace')[-300:]}")
    compare_decrypted(name, path, user, out, failures)


def corpus_encrypted():
    """(name, path, (user, owner)) for corpus files qpdf reports as encrypted and opens with
    the password their name gives (or the empty one)."""
    if not t.CORPUS.is_dir():
        return []
    found = []
    for p in t.all_corpus_pdfs():
        r = t.run(["qpdf", "--show-encryption", "--password=", p])
        if b"not encrypted" in r.stdout or b"R = " not in r.stdout:
            continue
        m_u = re.search(r"U=([^,]*?)(?:,|\.pdf$)", p.name)
        m_o = re.search(r"O=([^,]*?)(?:,|\.pdf$)", p.name)
        user = m_u.group(1) if m_u else ""
        owner = m_o.group(1) if m_o else None
        if "libreoffice-writer-password" in p.name:
            user, owner = "openpassword", "permissionpassword"
        if p.name == "pdf-example-password.original.pdf":
            user = "test"
        ok = t.run(["qpdf", f"--password={user}", "--check", p])
        if ok.returncode not in (0, 3) or b"invalid password" in ok.stderr:
            continue  # a password given nowhere
        found.append(("corpus/" + p.name, str(p), (user, owner)))
    chosen = {str(p) for p in t.corpus_sample([t.Path(f[1]) for f in found], what="encrypted corpus files")}
    return [f for f in found if f[1] in chosen]


def main():
    t.need("qpdf", "openssl")
    work = str(t.scratch())
    failures = t.Failures()
    fixtures = fx.make_encrypted_fixtures(work)
    jobs = []
    for name, path in fixtures.items():
        base = name[:-len("-objstm")] if name.endswith("-objstm") else name
        jobs.append((name, path, (fx.USER, fx.OWNER), fx.DESCRIPTIONS[base]))
    corpus = corpus_encrypted()
    if not corpus:
        print("note: corpus absent or without openable encrypted files; fixtures only")
    jobs += [(n, p, pw, None) for n, p, pw in corpus]
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 4) as pool:
        list(pool.map(lambda j: check_fixture(*j, work, failures), jobs))
    failures.finish(len(jobs))


if __name__ == "__main__":
    main()
