#!/usr/bin/env python3
"""Save in place against a plain atomic write of the same bytes, as ratios of wall time
(ours / plain: 2.0 means the save takes twice as long).

Ours: `tarvik-invoke tarvik_save_in_place` with the file's handle and version (one process:
it reads the body, checks the version on disk, writes and flushes the temporary file with
the target's metadata, checks the version again, swaps, and checks the file swapped out).
Plain: one Python process that reads the same body, writes it to a temporary file in the
same folder, flushes it and renames it over another file. Both run ROUNDS times,
interleaved, and the best of each counts.

    bench/save_speed.py [--rounds R] [--folder DIR] [MB ...]
Sizes default to 50, 150 and 300 MB; the files are made in DIR (default build/bench/save).
Builds a release tree in build/release first.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PLAIN = """
import os, sys
body, target = sys.argv[1], sys.argv[2]
data = open(body, "rb").read()
temp = target + ".plain.tmp"
fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
view = memoryview(data)
while view:
    view = view[os.write(fd, view):]
os.fsync(fd)
os.close(fd)
os.rename(temp, target)
"""


def version_of(path):
    st = os.stat(path)
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return f"{st.st_dev}-{st.st_ino}-{st.st_mtime_ns}-{st.st_size}:{h.hexdigest()}"


def make(path, size, seed):
    block = hashlib.sha256(seed).digest() * 32768  # 1 MiB
    with open(path, "wb") as f:
        f.write(b"%PDF-1.7\n")
        left = size - 9
        while left > 0:
            f.write(block[:left])
            left -= len(block)


def wall(cmd, env=None):
    start = time.perf_counter()
    r = subprocess.run([str(c) for c in cmd], env=env, capture_output=True)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"{cmd[0]} failed: {r.stdout.decode()} {r.stderr.decode()}")
    return elapsed, r.stdout.decode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--folder", default=str(ROOT / "build" / "bench" / "save"))
    ap.add_argument("sizes", nargs="*", type=int, default=[50, 150, 300])
    a = ap.parse_args()
    build = ROOT / "build" / "release"
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   capture_output=True)
    subprocess.run(["cmake", "--build", build, "--target", "tarvik-invoke"], check=True, capture_output=True)
    invoke = build / "tools" / "tarvik-invoke" / "tarvik-invoke"

    folder = Path(a.folder)
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "bin").mkdir(parents=True)
    zenity = folder / "bin" / "zenity"
    zenity.write_text('#!/bin/sh\ncat "$ZENITY_ANSWER"\n')
    zenity.chmod(0o755)
    env = dict(os.environ, XDG_DATA_HOME=str(folder / "data"), PATH=f"{folder / 'bin'}{os.pathsep}{os.environ['PATH']}")
    print(f"{'MB':>5}{'ours s':>9}{'plain s':>9}{'ratio':>7}")
    try:
        for mb in a.sizes:
            size = mb * 1000 * 1000
            target, body, plain = folder / "doc.pdf", folder / "body.pdf", folder / "plain.pdf"
            make(target, size, b"old")
            make(body, size, b"new")
            make(plain, size, b"old")
            answer = folder / "answer"
            answer.write_text(str(target) + "\n")
            _, out = wall([invoke, "tarvik_pick_pdf_file", "--then", "tarvik_read_opened_pdf", "--json",
                           '{"token":"{{token}}"}'], env=dict(env, ZENITY_ANSWER=str(answer)))
            handle = json.loads(out.splitlines()[1])["header"]["handle"]
            ours, theirs = [], []
            for _ in range(a.rounds):
                expected = version_of(target)
                t, out = wall([invoke, "tarvik_save_in_place", "--body-file", body, "--header",
                               f"x-tarvik-handle={handle}", "--header", f"x-tarvik-expected-version={expected}"], env=env)
                if '"saved":true' not in out:
                    sys.exit(f"the save failed: {out}")
                ours.append(t)
                t, _ = wall([sys.executable, "-c", PLAIN, body, plain])
                theirs.append(t)
            print(f"{mb:5}{min(ours):9.2f}{min(theirs):9.2f}{min(ours) / min(theirs):7.2f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
