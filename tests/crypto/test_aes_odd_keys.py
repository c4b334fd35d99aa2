"""AES keys of any length (length / 4 words, that plus 6 rounds) against aes_reference.py,
an independent textbook implementation; OpenSSL only takes 16, 24 and 32 bytes, so the
reference is first checked against it on those."""
import concurrent.futures
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import aes_reference as ref  # noqa: E402
from tarvik_test import Failures, need, run, tool  # noqa: E402

KEY_LENGTHS = list(range(4, 41)) + [48, 63, 64, 100]


def main():
    need("openssl")
    rng = random.Random(6)
    failures = Failures()
    checked = 0

    for key_len in (16, 24, 32):
        key, iv, data = rng.randbytes(key_len), rng.randbytes(16), rng.randbytes(45)
        ossl = run(["openssl", "enc", f"-aes-{key_len * 8}-cbc", "-K", key.hex(), "-iv", iv.hex()], input=data)
        checked += 1
        if ossl.stdout != ref.cbc_encrypt(key, iv, data):
            failures.add(f"the reference itself differs from openssl for a {key_len}-byte key")

    def check(key_len):
        problems = []
        for n in (0, 7, 16, 40):
            key, iv, data = rng.randbytes(key_len), rng.randbytes(16), rng.randbytes(n)
            for pad in (True, False):
                flag = [] if pad else ["--nopad"]
                expect = ref.cbc_encrypt(key, iv, data, pad)
                ours = run([tool("tarvik-dev"), "aes-encrypt", key.hex(), iv.hex()] + flag, input=data)
                if ours.stdout != expect:
                    problems.append(f"{key_len}-byte key, {n} bytes, pad={pad}: encryption differs")
                back = run([tool("tarvik-dev"), "aes-decrypt", key.hex(), iv.hex()] + flag, input=expect)
                if back.stdout != ref.cbc_decrypt(key, iv, expect, pad):
                    problems.append(f"{key_len}-byte key, {n} bytes, pad={pad}: decryption differs")
        return problems

    with concurrent.futures.ThreadPoolExecutor(8) as ex:
        for problems in ex.map(check, KEY_LENGTHS):
            checked += 16
            for p in problems:
                failures.add(p)
    failures.finish(checked)


if __name__ == "__main__":
    main()
