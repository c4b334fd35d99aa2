#!/usr/bin/env python3
"""Cloud copies against the shell, one run each.

Save: `tarvik_cloud_save` of a 50 MB and a 150 MB payload through tarvik-invoke (what a save
writes: the plain copy, the versioned copy and the sidecar) against two `cp`s of the file into
the folder and `sync`. List: `tarvik_cloud_list` of a synced folder of 5,000 entries (300 PDFs
among them) against `find ROOT -maxdepth 2 -iname '*.pdf' -size +0c`. Both times include the
program's start. Goals: save within 1.5x, listing within 3x.

    bench/cloud_speed.py [--build build/release]
"""
import argparse
import json
import os
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def timed(argv, env=None):
    t0 = time.monotonic()
    r = subprocess.run(argv, env=env, capture_output=True)
    if r.returncode != 0:
        raise SystemExit(f"{argv[:2]} failed: {r.stdout[-300:]} {r.stderr[-300:]}")
    return time.monotonic() - t0, r.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build" / "release"))
    args = ap.parse_args()
    invoke = Path(args.build) / "tools" / "tarvik-invoke" / "tarvik-invoke"
    with tempfile.TemporaryDirectory(prefix="tarvik-cloud-bench-") as tmp:
        home = Path(tmp)
        root = home / "Dropbox"
        (root / "Tarvik").mkdir(parents=True)
        env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"))
        timed([invoke, "tarvik_cloud_connect", "--json", '{"provider":"dropbox"}'], env)
        start, _ = timed([invoke, "tarvik_drain_open_files"], env)
        results = {}
        for mb in (50, 150):
            payload = home / f"p{mb}.pdf"
            with open(payload, "wb") as f:
                f.write(b"%PDF-1.7\n")
                f.write(os.urandom(mb * 1024 * 1024))
            subprocess.run(["sync"])
            ours, _ = timed([invoke, "tarvik_cloud_save", "--framed-body", json.dumps({"provider": "dropbox",
                             "name": f"p{mb}.pdf"}), payload], env)
            subprocess.run(["sync"])
            shell_dir = home / "shell"
            shell_dir.mkdir(exist_ok=True)
            t0 = time.monotonic()
            subprocess.run(["cp", payload, shell_dir / "a.pdf"], check=True)
            subprocess.run(["cp", payload, shell_dir / "b.pdf"], check=True)
            subprocess.run(["sync"], check=True)
            theirs = time.monotonic() - t0
            results[f"save {mb} MB"] = (ours, theirs, 1.5)
            payload.unlink()
        # 5,000 entries: 300 PDFs at the top and one level down, the rest other files and folders.
        listing = home / "OneDrive"
        for i in range(50):
            (listing / f"d{i}").mkdir(parents=True)
        n = 50
        for i in range(300):
            folder = listing if i % 2 else listing / f"d{i % 50}"
            (folder / f"p{i}.pdf").write_bytes(b"%PDF-1.4 x")
            n += 1
        while n < 5000:
            (listing / f"d{n % 50}" / f"f{n}.txt").write_bytes(b"x")
            n += 1
        timed([invoke, "tarvik_cloud_connect", "--json", '{"provider":"onedrive"}'], env)
        ours, out = timed([invoke, "tarvik_cloud_list", "--json", '{"provider":"onedrive"}'], env)
        theirs, found = timed(["find", listing, "-maxdepth", "2", "-iname", "*.pdf", "-size", "+0c"])
        listed = len(json.loads(out.decode().splitlines()[0]))
        results[f"list 5,000 entries ({listed} listed, find {len(found.splitlines())})"] = (ours, theirs, 3)
    for what, (ours, theirs, goal) in results.items():
        ratio = ours / theirs if theirs else float("inf")
        work = max(ours - start, 0) / theirs if theirs else float("inf")
        print(f"{what}: {ours:.3f} s against {theirs:.3f} s, {ratio:.2f}x (goal {goal}x) {'ok' if ratio <= goal else 'over'};"
              f" without the program's start ({start:.3f} s) {work:.2f}x")


if __name__ == "__main__":
    main()
