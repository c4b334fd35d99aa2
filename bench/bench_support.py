"""Helpers the speed benchmarks share: page counts, timed runs and the Release build."""
import subprocess
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def pages(path):
    """The page count qpdf reads, 0 when it reads none."""
    r = subprocess.run(["qpdf", "--show-npages", str(path)], capture_output=True)
    return int(r.stdout) if r.stdout.strip().isdigit() else 0


def timed(args, **kw):
    """Wall time and result of one run, output captured."""
    start = time.perf_counter()
    r = subprocess.run([str(a) for a in args], capture_output=True, **kw)
    return time.perf_counter() - start, r


def ensure_release(build, target, binary):
    """Configures and builds `target` in the Release tree `build` unless `binary` exists."""
    if binary.exists():
        return
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   capture_output=True)
    subprocess.run(["nice", "cmake", "--build", build, "-j4", "--target", target], check=True, capture_output=True)
