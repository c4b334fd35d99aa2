"""tarvik-dev rc4 equals `openssl enc` RC4 with 16-byte keys (-rc4) and 5-byte keys (-rc4-40)
on random inputs. OpenSSL 3 keeps RC4 in its legacy provider."""
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import Failures, need, run, skip, tool  # noqa: E402

PROVIDERS = ["-provider", "legacy", "-provider", "default"]


def main():
    need("openssl")
    probe = run(["openssl", "enc", "-rc4", "-K", "00" * 16] + PROVIDERS, input=b"x")
    if probe.returncode != 0:
        skip("openssl has no RC4 (legacy provider missing): " + probe.stderr.decode(errors="replace").strip()[-200:])
    rng = random.Random(4)
    failures = Failures()
    checked = 0
    for cipher, key_len in (("-rc4", 16), ("-rc4-40", 5)):
        for n in (0, 1, 5, 16, 255, 256, 257, 1000, 65536, (1 << 20) + 3):
            key, data = rng.randbytes(key_len).hex(), rng.randbytes(n)
            ref = run(["openssl", "enc", cipher, "-K", key] + PROVIDERS, input=data)
            ours = run([tool("tarvik-dev"), "rc4", key], input=data)
            checked += 1
            if ref.returncode != 0 or ours.returncode != 0 or ours.stdout != ref.stdout:
                failures.add(f"RC4 {key_len}-byte key, {n} bytes: differs from openssl "
                             f"(exit {ours.returncode}/{ref.returncode})")
    failures.finish(checked)


if __name__ == "__main__":
    main()
