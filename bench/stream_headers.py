"""Hostile stream headers: a file of N objects `<</Length 999999999>>stream` with no
endstream anywhere, so every stream's length is wrong and each falls back to a search for
the keyword. Times `tarvik-dev frame` (which reads every object found by scanning) against
qpdf and mutool on the same file, for a few sizes; the figure that matters is how the time
grows with N (linear here, since the keyword positions are indexed once per buffer).

    python3 bench/stream_headers.py [BUILD_DIR] [N ...]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
sizes = [int(a) for a in sys.argv[2:]] or [25_000, 50_000, 100_000, 200_000]
dev = os.path.join(build, "tools", "tarvik-dev")
if not os.path.exists(dev):
    sys.exit(f"no {dev}: cmake -S . -B {build} -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build {build}")


def timed(args, limit=120):
    start = time.perf_counter()
    try:
        subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=limit)
    except subprocess.TimeoutExpired:
        return None
    return time.perf_counter() - start


def fmt(t):
    return f"{t:8.2f}s" if t is not None else "  >120 s"


work = tempfile.mkdtemp()
try:
    print(f"{'objects':>8} {'bytes':>10} {'tarvik':>9} {'qpdf':>9} {'mutool':>9}")
    for n in sizes:
        path = os.path.join(work, f"h{n}.pdf")
        with open(path, "wb") as f:
            f.write(b"%PDF-1.7\n")
            for i in range(1, n + 1):
                f.write(b"%d 0 obj <</Length 999999999>>stream\nxxxxxxxx\n" % i)
        size = os.path.getsize(path)
        ours = timed([dev, "frame", path])
        qpdf = timed(["qpdf", "--check", path]) if shutil.which("qpdf") else None
        mutool = timed(["mutool", "info", path]) if shutil.which("mutool") else None
        print(f"{n:>8} {size:>10} {fmt(ours)} {fmt(qpdf)} {fmt(mutool)}")
finally:
    shutil.rmtree(work)
