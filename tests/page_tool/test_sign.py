"""Certificate signing through the page tool, checked by outside tools: signed copies of corpus
files (a classic and a cross-reference-stream file, and qpdf copies with object streams) with a
new EC identity and an openssl-made RSA .p12 pass pdfsig ("Signature is Valid.", ETSI.CAdES.detached),
qpdf --check and openssl cms -verify, keep the first revision's bytes (cmp), add exactly the new
objects above every old number, and sign again as field 2; identities from openssl's .p12 files
(default, SHA-1 MAC, -legacy refused, wrong password), the exported .p12 read by openssl; the
ink box of a drawn PNG and of blank paper."""
import json
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import page_tool as pt  # noqa: E402
import tarvik_test as t  # noqa: E402

pt.require()
t.need("pdfsig", "qpdf", "openssl", "cmp")
failures = t.Failures()
check = failures.check
work = t.scratch()
FILES = ["py-pdf/024-annotations__annotated_pdf.pdf", "py-pdf/004-pdflatex-4-pages__pdflatex-4-pages.pdf"]
if not t.CORPUS.is_dir():
    t.skip(f"the shared corpus is absent ({t.CORPUS})")


def sh(*args, ok=True):
    r = subprocess.run([str(a) for a in args], capture_output=True, text=True, errors="replace")
    if ok and r.returncode != 0:
        raise AssertionError(f"{args[0]}: {r.stdout}{r.stderr}")
    return r


def object_numbers(path):
    return [int(m) for m in re.findall(r"^(\d+)/\d+:", sh("qpdf", "--show-xref", path).stdout, re.M)]


def container(digits):
    """The DER element at the start of the zero-padded hex, by its own length."""
    der = bytes.fromhex(digits.decode())
    if der[1] < 0x80:
        return der[:2 + der[1]]
    count = der[1] & 0x7F
    return der[:2 + count + int.from_bytes(der[2:2 + count], "big")]


def signatures(path):
    report = sh("pdfsig", path, ok=False).stdout
    return [(("Signature is Valid." in s), ("ETSI.CAdES.detached" in s), (re.search(r"Field Name: (\S+)", s) or [None, None])[1])
            for s in re.split(r"^Signature #\d+:", report, flags=re.M)[1:]]


sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", work / "rsa.key", "-out", work / "rsa.crt", "-subj",
   "/CN=Rita Script/O=Tarvik Tests", "-days", "30")
sh("openssl", "pkcs12", "-export", "-inkey", work / "rsa.key", "-in", work / "rsa.crt", "-out", work / "rsa.p12", "-passout", "pass:pw1")
sh("openssl", "pkcs12", "-export", "-inkey", work / "rsa.key", "-in", work / "rsa.crt", "-out", work / "sha1.p12", "-passout", "pass:pw1",
   "-macalg", "sha1")
sh("openssl", "pkcs12", "-export", "-legacy", "-inkey", work / "rsa.key", "-in", work / "rsa.crt", "-out", work / "legacy.p12",
   "-passout", "pass:pw1")

inputs = []
for name in FILES:
    source = t.CORPUS / name
    inputs.append((name, source))
    packed = work / (Path(name).stem + "-objstm.pdf")
    sh("qpdf", "--object-streams=generate", source, packed)
    inputs.append((name + " (object streams)", packed))

identities = [("new EC", ["--new", "ec", "--cn", "Eve Script"]), ("RSA .p12", ["--p12", work / "rsa.p12", "--password", "pw1"])]
for n, (label, source) in enumerate(inputs):
    for kind, flags in identities:
        what = f"{label}, {kind}"
        out = work / f"signed-{n}-{kind[:3]}.pdf"
        code, answer = pt.tool("sign", source, out, *flags, "--reason", "Checked", "--location", "Oslo")
        if code != 0:
            failures.add(f"{what}: {answer}")
            continue
        check(signatures(out) == [(True, True, "QuenlowPDF_Signature_1")], f"{what}: pdfsig {signatures(out)}")
        checked = sh("qpdf", "--check", out, ok=False)
        check(checked.returncode == 0 and "WARNING" not in checked.stdout + checked.stderr, f"{what}: qpdf --check {checked.stdout}{checked.stderr}")
        size = source.stat().st_size
        check(sh("cmp", "-n", size, source, out, ok=False).returncode == 0, f"{what}: the first revision changed")
        before, after = object_numbers(source), object_numbers(out)
        added = sorted(set(after) - set(before))
        stream = not source.read_bytes()[int(re.findall(rb"startxref\s+(\d+)", source.read_bytes())[-1]):].startswith(b"xref")
        check(len(after) == len(before) + (5 if stream else 4) and min(added) > max(before), f"{what}: objects {len(before)} -> {len(after)}, new {added}")
        shown = {a: sh("qpdf", f"--show-object={a}", out).stdout for a in added}
        widget = next((a for a, s in shown.items() if "/FT /Sig" in s), None)
        value = next((a for a, s in shown.items() if "/Adobe.PPKLite" in s), None)
        check(widget is not None and "/F 132" in shown[widget] and f"/V {value} 0 R" in shown[widget], f"{what}: widget {shown.get(widget)}")
        br = " ".join(str(v) for v in answer["byteRange"])
        check(value is not None and f"/ByteRange [ {br} ]" in shown[value], f"{what}: value has no /ByteRange [{br}]")
        data = out.read_bytes()
        _, a, b, c = answer["byteRange"]
        (work / "cms.der").write_bytes(container(data[a + 1:b - 1]))
        (work / "content.bin").write_bytes(data[:a] + data[b:])
        v = sh("openssl", "cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", work / "cms.der", "-content", work / "content.bin",
               "-out", "/dev/null", ok=False)
        check("Verification successful" in v.stderr, f"{what}: openssl cms {v.stderr}")
        if kind == "new EC":
            again = work / f"again-{n}.pdf"
            code, second = pt.tool("sign", out, again, "--p12", work / "rsa.p12", "--password", "pw1", "--invisible")
            check(code == 0 and second.get("fieldName") == "QuenlowPDF_Signature_2", f"{what}: signed again {second}")
            check(signatures(again) == [(True, True, "QuenlowPDF_Signature_1"), (True, True, "QuenlowPDF_Signature_2")],
                  f"{what}: both signatures {signatures(again)}")
            check(sh("cmp", "-n", out.stat().st_size, out, again, ok=False).returncode == 0, f"{what}: the signed revision changed")

# Identities.
fingerprint = sh("openssl", "x509", "-in", work / "rsa.crt", "-noout", "-fingerprint", "-sha256").stdout.strip().split("=")[1]
for name in ["rsa.p12", "sha1.p12"]:
    code, answer = pt.tool("identity", work / name, "--password", "pw1")
    check(code == 0 and answer == {"algorithm": "RSA", "commonName": "Rita Script", "organization": "Tarvik Tests", "email": "",
                                   "fingerprintSha256": fingerprint, "chain": 0}, f"identity {name}: {answer}")
refusals = [
    ("rsa.p12", "wrong", "Incorrect certificate password (PKCS#12 MAC verification failed)."),
    ("legacy.p12", "pw1", "PKCS#12 archive must contain both an X.509 certificate and a private key."),
]
for name, password, sentence in refusals:
    code, answer = pt.tool("identity", work / name, "--password", password)
    check((code, answer) == (1, {"error": sentence}), f"identity {name} / {password}: {answer}")
code, answer = pt.tool("sign", work / "signed-0-new.pdf", work / "never.pdf", "--p12", work / "rsa.p12", "--password", "wrong")
check(code == 1 and not (work / "never.pdf").exists(), f"a refused identity wrote a file: {answer}")

code, answer = pt.tool("sign", t.CORPUS / FILES[0], work / "exported.pdf", "--new", "rsa", "--cn", "Xavier Port", "--export-p12", work / "x.p12",
                       "--export-password", "expw")
check(code == 0, f"export: {answer}")
info = sh("openssl", "pkcs12", "-info", "-noout", "-in", work / "x.p12", "-passin", "pass:expw", ok=False)
check(info.returncode == 0 and "Iteration 10000" in info.stderr, f"openssl pkcs12 -info: {info.stderr}")
cert = sh("openssl", "pkcs12", "-in", work / "x.p12", "-passin", "pass:expw", "-nokeys", "-clcerts").stdout
text = subprocess.run(["openssl", "x509", "-noout", "-text"], input=cert, capture_output=True, text=True).stdout
for want in ["CA:FALSE", "Digital Signature, Non Repudiation", "1.3.6.1.5.5.7.3.36, E-mail Protection, 1.2.840.113583.1.1.5",
             "Subject Key Identifier", "CN = Xavier Port"]:
    check(want in text, f"exported certificate lacks {want!r}")
exported = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256"], input=cert, capture_output=True, text=True)
code, answer = pt.tool("identity", work / "x.p12", "--password", "expw")
check(code == 0 and answer["commonName"] == "Xavier Port" and answer["fingerprintSha256"] == exported.stdout.strip().split("=")[-1],
      f"exported identity: {answer}")

# The ink box.
try:
    from PIL import Image, ImageDraw
except ImportError:
    Image = None
if Image is not None:
    drawn = Image.new("RGB", (400, 200), "white")
    ImageDraw.Draw(drawn).line([(50, 120), (150, 60), (250, 130), (330, 80)], fill="black", width=6)
    drawn.save(work / "drawn.png")
    Image.new("RGB", (400, 200), "white").save(work / "blank.png")
    code, answer = pt.tool("ink-box", work / "drawn.png")
    check(code == 0 and 280 < answer["width"] and 70 < answer["height"] < 200, f"ink box: {answer}")
    code, answer = pt.tool("ink-box", work / "blank.png")
    check((code, answer) == (1, "No signature found. Crop closer or increase ink sensitivity."), f"blank paper: {answer}")

failures.end(f"signed {len(inputs)} files with two identities")
