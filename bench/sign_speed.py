#!/usr/bin/env python3
"""Certificate signing of the largest corpus files: the page tool's `sign` against
`pdfsig -add-signature`, one run each, from the same RSA .p12.

The page tool signs with the page's own signing library under Node's WebCrypto (an incremental
update, the CMS built in memory); pdfsig signs through an NSS database made with certutil and
pk12util from that .p12. Both times include their program's start and the whole file's
reading and writing. Files either side cannot sign (encrypted, damaged) are skipped. The goal
is within 2x of pdfsig.

    bench/sign_speed.py [--files N]
"""
import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
from bench_support import timed  # noqa: E402
from tarvik_test import all_corpus_pdfs  # noqa: E402

TOOL = ROOT / "web" / "dist-tool" / "page-tool.mjs"
PASSWORD = "bench-password"
NICK = "bench-signer"


def identity(work):
    key, cert, p12 = work / "key.pem", work / "cert.pem", work / "signer.p12"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-subj",
                    "/CN=Bench Signer/O=Tarvik Bench", "-days", "30"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-name", NICK, "-out", p12, "-passout",
                    f"pass:{PASSWORD}"], check=True, capture_output=True)
    nss = work / "nss"
    nss.mkdir()
    subprocess.run(["certutil", "-N", "-d", f"sql:{nss}", "--empty-password"], check=True, capture_output=True)
    subprocess.run(["pk12util", "-i", p12, "-d", f"sql:{nss}", "-W", PASSWORD], check=True, capture_output=True)
    return p12, nss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", type=int, default=6)
    args = parser.parse_args()
    if not TOOL.is_file():
        sys.exit(f"{TOOL} is not built (cd web && npm run build:tool)")
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        p12, nss = identity(work)
        candidates = sorted(all_corpus_pdfs(), key=lambda p: p.stat().st_size, reverse=True)
        ours_total = theirs_total = 0.0
        done = 0
        print(f"{'file':48} {'MB':>6} {'page tool':>10} {'pdfsig':>8} {'ratio':>6}")
        for path in candidates:
            if done >= args.files:
                break
            ours, r = timed(["node", TOOL, "sign", path, work / "ours.pdf", "--p12", p12, "--password", PASSWORD])
            if r.returncode != 0:
                continue
            theirs, s = timed(["pdfsig", "-nssdir", f"sql:{nss}", "-nick", NICK, "-add-signature", "-reason", "bench",
                               path, work / "theirs.pdf"])
            if s.returncode != 0:
                continue
            check = subprocess.run(["pdfsig", work / "ours.pdf"], capture_output=True, text=True)
            if "Signature is Valid." not in check.stdout:
                sys.exit(f"{path.name}: pdfsig does not validate the page tool's signature")
            done += 1
            ours_total += ours
            theirs_total += theirs
            mb = path.stat().st_size / 1e6
            print(f"{path.name[:48]:48} {mb:6.1f} {ours:9.2f}s {theirs:7.2f}s {ours / theirs:6.2f}")
        if not done:
            sys.exit("no corpus file could be signed by both")
        print(f"total: page tool {ours_total:.2f}s, pdfsig {theirs_total:.2f}s, ratio {ours_total / theirs_total:.2f} "
              f"(goal: within 2x)")


if __name__ == "__main__":
    main()
