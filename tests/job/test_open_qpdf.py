"""The job open step (tarvik-dev open) on files qpdf encrypted: the password gate's coded
errors and their details, opening with the user or the owner password or none, and page
trees that loop back to an ancestor."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pdf_fixtures as fx  # noqa: E402
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")


def encrypt(src, dst, user, owner, *args):
    r = t.run(["qpdf", "--allow-weak-crypto", str(src), "--encrypt", user, owner, *args, "--",
               str(dst)])
    if r.returncode != 0:
        raise SystemExit(f"qpdf --encrypt {user!r} {owner!r} {args}: {r.stderr.decode(errors='replace')}")
    return dst


def required(cipher):
    enc = {"encrypted": True, "needsPassword": True, "authenticated": False, "cipher": cipher}
    return {"ok": False, "code": "PASSWORD_REQUIRED", "message": "This PDF requires a password to open.",
            "retryable": True, "details": {"job": "extractText", **enc}, "encryption": enc}


def wrong(cipher):
    return {"ok": False, "code": "WRONG_PASSWORD", "message": "The password is incorrect for this PDF.",
            "retryable": True, "details": {"job": "extractText", "encrypted": True, "needsPassword": True,
                                           "cipher": cipher}}


def opened(cipher, pages=2, page_objects=None):
    want = {"ok": True, "encrypted": cipher != "None", "authenticated": cipher != "None", "security": cipher,
            "pageCount": pages}
    if page_objects is not None:
        want["pages"] = page_objects
    return want


def cycle_pdf():
    """Two pages under a middle node whose Kids also lead back to the root and to itself."""
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 3 >>",
        3: b"<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 2 0 R 3 0 R 5 0 R] /Count 2 >>",
        4: b"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 100 100] >>",
        5: b"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 100 100] >>",
        6: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
    }
    return fx.assemble(objs).replace(b" /Info 10 0 R", b"")


def main():
    t.need("qpdf")
    f = t.Failures()
    work = t.scratch()
    plain = work / "plain.pdf"
    plain.write_bytes(fx.plain_pdf())
    r6 = encrypt(plain, work / "r6.pdf", "u", "o", "256")
    aes128_open = encrypt(plain, work / "aes128-open.pdf", "", "o", "128", "--use-aes=y")
    rc4 = encrypt(plain, work / "rc4.pdf", "u", "o", "128", "--use-aes=n")
    owner_only = encrypt(plain, work / "owner-only.pdf", "u", "", "256", "--allow-insecure")
    cycle = work / "cycle.pdf"
    cycle.write_bytes(cycle_pdf())

    R6, AES, RC4 = "Standard V5 R6 256-bit AES", "Standard V4 R4 128-bit AES", "Standard V2 R3 128-bit RC4"
    cases = [
        (r6, {}, required(R6)),
        (r6, {"password": ""}, required(R6)),
        # currentPassword counts as provided but never opens the file.
        (r6, {"currentPassword": "u"}, required(R6)),
        (r6, {"password": "wrong"}, wrong(R6)),
        (r6, {"password": "u"}, opened(R6)),
        (r6, {"password": "o"}, opened(R6)),
        (r6, {"password": "u", "limits": {"maxPages": 1}},
         {"ok": False, "code": "LIMIT_EXCEEDED", "message": "PDF page count (2) exceeds the limit of 1 pages.",
          "retryable": False, "details": {"job": "extractText", "limit": "maxPages", "maxPages": 1,
                                          "actualPages": 2}}),
        (aes128_open, {}, opened(AES)),
        (aes128_open, {"password": "o"}, opened(AES)),
        (aes128_open, {"password": "u"}, wrong(AES)),
        (rc4, {}, required(RC4)),
        (rc4, {"password": "u"}, opened(RC4)),
        # The empty password opens this one only as its owner: the user's password is asked for.
        (owner_only, {}, required(R6)),
        (owner_only, {"password": "u"}, opened(R6)),
        (plain, {"password": "anything"}, opened("None")),
        # Each page once, though Kids lead back to the root and to the node itself.
        (cycle, {}, opened("None", 3, [4, 5, 6])),
    ]
    for path, options, want in cases:
        label = f"{path.name} {json.dumps(options)}"
        r = t.run([DEV, "open", path, json.dumps(options)])
        try:
            got = json.loads(r.stdout)
        except ValueError:
            f.add(f"{label}: exit {r.returncode}, {r.stdout!r} {r.stderr!r}")
            continue
        if "pages" not in want:
            got.pop("pages", None)
        if got != want or list(got) != list(want) or (want.get("details") and list(got["details"]) != list(want["details"])):
            f.add(f"{label}:\n  got    {json.dumps(got)}\n  wanted {json.dumps(want)}")
        if r.returncode != (0 if want["ok"] else 1):
            f.add(f"{label}: exit {r.returncode}")

    # The page count agrees with qpdf's on the files that open.
    for path, password in [(r6, "u"), (aes128_open, ""), (rc4, "o"), (cycle, "")]:
        n = t.run(["qpdf", f"--password={password}", "--show-npages", path])
        got = json.loads(t.run([DEV, "open", path, json.dumps({"password": password})]).stdout)
        if n.returncode not in (0, 3) or int(n.stdout) != got.get("pageCount"):
            f.add(f"{path.name}: qpdf counts {n.stdout!r}, we {got}")
    f.finish(len(cases) + 4)


if __name__ == "__main__":
    main()
