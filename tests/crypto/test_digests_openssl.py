"""tarvik-dev digest equals `openssl dgst` for MD5, SHA-256, SHA-384 and SHA-512 on random
inputs of many sizes, around every padding boundary of both block sizes and up to a few MB."""
import concurrent.futures
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import Failures, need, run, scratch, tool  # noqa: E402

ALGOS = ("md5", "sha256", "sha384", "sha512")
# 55/56 and 111/112 are where the length field stops fitting in the last block of 64
# and of 128 bytes; 63/64 and 127/128 are whole blocks.
SIZES = (0, 1, 3, 54, 55, 56, 57, 63, 64, 65, 110, 111, 112, 113, 119, 120, 127, 128, 129, 191, 192, 255, 256,
         1000, 4096, 65537, (3 << 20) + 17)


def main():
    need("openssl")
    rng = random.Random(1321)
    tmp = scratch()
    files = []
    for n in SIZES:
        p = tmp / f"in-{n}"
        p.write_bytes(rng.randbytes(n))
        files.append(p)

    def check(job):
        algo, path = job
        ours = run([tool("tarvik-dev"), "digest", algo, path])
        ref = run(["openssl", "dgst", "-" + algo, "-r", path])
        if ours.returncode != 0 or ref.returncode != 0:
            return f"{algo} {path.name}: exit {ours.returncode}/{ref.returncode} {ours.stderr[-200:]!r}"
        if ours.stdout.split()[0] != ref.stdout.split()[0]:
            return f"{algo} {path.name}: {ours.stdout.split()[0].decode()} != {ref.stdout.split()[0].decode()}"
        return None

    jobs = [(a, p) for a in ALGOS for p in files]
    failures = Failures()
    with concurrent.futures.ThreadPoolExecutor(8) as ex:
        for problem in ex.map(check, jobs):
            if problem:
                failures.add(problem)
    failures.finish(len(jobs))


if __name__ == "__main__":
    main()
