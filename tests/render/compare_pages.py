#!/usr/bin/env python3
"""Renders page 1 of PDFs with `tarvik-dev render` and compares with pdftoppm (and mutool
when present) by PSNR: prints one line per file and a summary.

compare_pages.py TARVIK_DEV FONTS_DIR [--dpi N] [--limit N] FILE...
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    # P6/P5 with a header of three numbers.
    parts = []
    pos = 2
    while len(parts) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(int(data[pos:end]))
        pos = end
    pos += 1
    w, h, _ = parts
    n = 3 if data[:2] == b"P6" else 1
    return w, h, n, data[pos:pos + w * h * n]


def psnr(a, b, w, h, n):
    try:
        import numpy
        x = numpy.frombuffer(a, dtype=numpy.uint8).astype(numpy.int32)
        y = numpy.frombuffer(b, dtype=numpy.uint8).astype(numpy.int32)
        d = x - y
        mse = float((d * d).mean())
        within = float((numpy.abs(d).reshape(-1, n).max(axis=1) <= 32).mean())
    except ImportError:
        total, close = 0, 0
        for i in range(0, min(len(a), len(b)) - n + 1, n):
            worst = 0
            for k in range(n):
                d = a[i + k] - b[i + k]
                total += d * d
                worst = max(worst, abs(d))
            close += worst <= 32
        mse = total / max(1, len(a))
        within = close / max(1, len(a) // n)
    return (99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)), within


def crop(data, w, h, n, cw, ch):
    rows = [data[y * w * n:(y * w + cw) * n] for y in range(ch)]
    return b"".join(rows)


def main():
    args = sys.argv[1:]
    dev, fonts = args[0], args[1]
    dpi, limit, files = 72, None, []
    i = 2
    while i < len(args):
        if args[i] == "--dpi":
            dpi = int(args[i + 1])
            i += 2
        elif args[i] == "--limit":
            limit = int(args[i + 1])
            i += 2
        else:
            files.append(args[i])
            i += 1
    mutool = shutil.which("mutool")
    results = []
    with tempfile.TemporaryDirectory() as tmp:
        for f in files[:limit]:
            ours = os.path.join(tmp, "ours.ppm")
            ref = os.path.join(tmp, "ref")
            try:
                r = subprocess.run(["pdftoppm", "-cropbox", "-r", str(dpi), "-f", "1", "-l", "1", "-singlefile", f, ref],
                                   capture_output=True, timeout=60)
            except subprocess.TimeoutExpired:
                continue
            if r.returncode != 0 or not os.path.exists(ref + ".ppm"):
                continue
            try:
                run = subprocess.run([dev, "render", f, "1", "--dpi", str(dpi), "--fonts", fonts, "-o", ours],
                                     capture_output=True, text=True, timeout=120)
            except subprocess.TimeoutExpired:
                results.append((f, None, "timeout"))
                print(json.dumps({"file": f, "error": "timeout"}), flush=True)
                continue
            line = run.stdout.strip().splitlines()[-1] if run.stdout.strip() else "{}"
            info = json.loads(line) if line.startswith("{") else {}
            if run.returncode != 0 or "error" in info or not os.path.exists(ours):
                results.append((f, None, info.get("error", run.stderr.strip()[-200:])))
                print(json.dumps({"file": f, "error": info.get("error", run.stderr.strip()[-200:])}), flush=True)
                continue
            w1, h1, n1, a = read_pnm(ours)
            w2, h2, n2, b = read_pnm(ref + ".ppm")
            size_ok = abs(w1 - w2) <= 1 and abs(h1 - h2) <= 1
            cw, ch = min(w1, w2), min(h1, h2)
            p, within = psnr(crop(a, w1, h1, 3, cw, ch), crop(b, w2, h2, 3, cw, ch), cw, ch, 3)
            best, peers = p, None
            if mutool:
                mu = os.path.join(tmp, "mu.ppm")
                m = subprocess.run([mutool, "draw", "-q", "-r", str(dpi), "-c", "rgb", "-o", mu, f, "1"],
                                   capture_output=True, timeout=60)
                if m.returncode == 0 and os.path.exists(mu):
                    w3, h3, _, c = read_pnm(mu)
                    cw3, ch3 = min(w1, w3, w2), min(h1, h3, h2)
                    best = max(best, psnr(crop(a, w1, h1, 3, cw3, ch3), crop(c, w3, h3, 3, cw3, ch3), cw3, ch3, 3)[0])
                    peers = psnr(crop(b, w2, h2, 3, cw3, ch3), crop(c, w3, h3, 3, cw3, ch3), cw3, ch3, 3)[0]
                    os.unlink(mu)
            goal = min(30.0, peers) - 2 if peers is not None else 28.0
            ok = size_ok and best >= goal
            results.append((f, ok, best))
            print(json.dumps({"file": f, "psnr": round(p, 2), "best": round(best, 2),
                              "peers": None if peers is None else round(peers, 2), "within32": round(within, 4),
                              "size": size_ok, "ok": ok, "skipped": info.get("skipped", [])}), flush=True)
            os.unlink(ours)
            os.unlink(ref + ".ppm")
    good = sum(1 for r in results if r[1])
    print(json.dumps({"pages": len(results), "passing": good}))


if __name__ == "__main__":
    main()
