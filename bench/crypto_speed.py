#!/usr/bin/env python3
"""The engine's SHA-256 and AES-256-CBC against `openssl speed` on 16 KiB blocks, one
core, as ratios (OpenSSL's throughput / ours: 2.0 means OpenSSL is twice as fast).

OpenSSL runs without its AES-NI and PCLMUL paths (OPENSSL_ia32cap), so it is compared
with portable table code on equal terms; its SHA-256 uses what the CPU offers.

    bench/crypto_speed.py [SECONDS] [ROUNDS]
Both sides run ROUNDS times (default 3), interleaved, and the best of each counts: the
figures are noisy on a shared machine. Builds bench/crypto_speed.cpp with the engine's sources at -O2 into build/bench/.
"""
import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "build" / "bench"
NO_AESNI = {"OPENSSL_ia32cap": "~0x200000200000000"}


def build():
    OUT.mkdir(parents=True, exist_ok=True)
    exe = OUT / "crypto_speed"
    sources = [ROOT / "bench" / "crypto_speed.cpp"] + sorted((ROOT / "engine" / "crypto").glob("*.cpp"))
    sources = [s for s in sources if not s.name.endswith("_test.cpp")]
    subprocess.run(["g++", "-std=c++20", "-O2", "-I", ROOT / "engine", "-o", exe] + sources, check=True)
    return exe


def openssl_speed(seconds, what, decrypt=False):
    cmd = ["openssl", "speed", "-seconds", str(seconds), "-bytes", "16384", "-evp", what]
    if decrypt:
        cmd.insert(2, "-decrypt")
    env = dict(os.environ, **NO_AESNI)
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True).stdout
    line = [l for l in out.splitlines() if l.lower().startswith(what.lower())][-1]
    kbs = float(re.findall(r"([\d.]+)k", line)[-1])  # openssl's "k" is 1000 bytes per second
    return kbs / 1000.0


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 2
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    exe = build()
    ours, theirs = {}, {}
    for _ in range(rounds):
        out = subprocess.run([exe, str(seconds)], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            name, mbs = line.split()
            ours[name] = max(ours.get(name, 0.0), float(mbs))
        for name, args in (("sha256", ("sha256",)), ("aes-256-cbc-encrypt", ("aes-256-cbc",)),
                           ("aes-256-cbc-decrypt", ("aes-256-cbc", True))):
            theirs[name] = max(theirs.get(name, 0.0), openssl_speed(seconds, *args))
    print(f"{'':22}{'ours MB/s':>12}{'openssl MB/s':>14}{'ratio':>8}")
    for name, mbs in ours.items():
        if name in theirs:
            print(f"{name:22}{mbs:12.1f}{theirs[name]:14.1f}{theirs[name] / mbs:8.2f}")
        else:
            print(f"{name:22}{mbs:12.1f}")


if __name__ == "__main__":
    main()
