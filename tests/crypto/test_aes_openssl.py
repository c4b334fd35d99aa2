"""tarvik-dev aes-encrypt/aes-decrypt equal `openssl enc` for AES-128, -192 and -256 in CBC
mode, with and without padding, on random inputs of many sizes."""
import concurrent.futures
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import Failures, need, run, tool  # noqa: E402

SIZES = (0, 1, 15, 16, 17, 31, 32, 33, 100, 1000, 4096, (1 << 20) + 5)


def main():
    need("openssl")
    rng = random.Random(197)
    jobs = []
    for bits in (128, 192, 256):
        for n in SIZES:
            jobs.append((bits, rng.randbytes(bits // 8).hex(), rng.randbytes(16).hex(), rng.randbytes(n)))

    def check(job):
        bits, key, iv, data = job
        what = f"AES-{bits} {len(data)} bytes"
        problems = []
        enc = ["openssl", "enc", f"-aes-{bits}-cbc", "-K", key, "-iv", iv]
        for pad in (True, False):
            flag = [] if pad else ["-nopad"]
            # Without padding the engine drops a trailing partial block; OpenSSL refuses it.
            plain = data if pad else data[:len(data) // 16 * 16]
            ref = run(enc + flag, input=plain)
            ours = run([tool("tarvik-dev"), "aes-encrypt", key, iv] + ["--nopad"] * (not pad), input=data)
            if ref.returncode != 0 or ours.returncode != 0:
                problems.append(f"{what} pad={pad}: exit {ours.returncode}/{ref.returncode}")
                continue
            if ours.stdout != ref.stdout:
                problems.append(f"{what} pad={pad}: encryption differs from openssl")
            back = run([tool("tarvik-dev"), "aes-decrypt", key, iv] + ["--nopad"] * (not pad), input=ref.stdout)
            ref_back = run(enc + flag + ["-d"], input=ref.stdout)
            if back.returncode != 0 or back.stdout != ref_back.stdout or back.stdout != plain:
                problems.append(f"{what} pad={pad}: decryption differs from openssl")
        return problems

    failures = Failures()
    with concurrent.futures.ThreadPoolExecutor(8) as ex:
        for problems in ex.map(check, jobs):
            for p in problems:
                failures.add(p)
    failures.finish(len(jobs) * 2)


if __name__ == "__main__":
    main()
