#!/usr/bin/env python3
"""tarvik_check_updates over a release list of 20,000 entries against curl -fsS --cacert fetching
the same list from the HTTPS fake of tests/services, and tarvik_share_to of a 100 MB PDF against
cp and sync of the same file into the share folder, through the Release tarvik-invoke. Prints the
times and their ratios from one run (goals: the check within 1.5x of curl, the share within 2x
of the copy), also without the driver's own start. Not a test."""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "services"))
from bench_support import ROOT, ensure_release, timed  # noqa: E402

BUILD = ROOT / "build" / "release"
os.environ.setdefault("TARVIK_BUILD", str(BUILD))
from fake_service import RELEASE_PATHS, FakeService, Openers, test_env  # noqa: E402

INVOKE = BUILD / "tools" / "tarvik-invoke" / "tarvik-invoke"
ensure_release(BUILD, "tarvik-invoke", INVOKE)

work = Path(tempfile.mkdtemp(prefix="tarvik-bench-"))
fake = FakeService(work)
openers = Openers(work)
env = test_env(work, openers)
start = min(timed([INVOKE, "tarvik_system_memory_gb"], env=env)[0] for _ in range(3))
print(f"tarvik-invoke start: {start:.3f} s")

releases = [{"platform": ("linux", "macos", "windows")[i % 3], "arch": ("x64", "arm64")[i % 2], "version": f"2.{i // 100}.{i % 100}",
             "notes": f"Release {i} " + "n" * 200, "downloadUrl": f"{fake.origin}/files/{i}.deb"} for i in range(20000)]
fake.answers = {RELEASE_PATHS[0]: (200, json.dumps({"releases": releases}).encode())}
t_ours, r = timed([INVOKE, "tarvik_check_updates", *fake.options()], env=env)
assert r.returncode == 0 and json.loads(json.loads(r.stdout))["state"] == "available", r.stdout[:200]
t_curl, r = timed(["curl", "-fsS", "--proto", "=https", "--cacert", fake.ca, "-o", "/dev/null", fake.origin + RELEASE_PATHS[0]], env=env)
assert r.returncode == 0
print(f"check (20,000 releases): tarvik {t_ours:.3f} s, curl {t_curl:.3f} s, ratio {t_ours / t_curl:.2f}"
      f" ({(t_ours - start) / t_curl:.2f} without the driver's start)")

pdf = work / "big.pdf"
with open(pdf, "wb") as f:
    f.write(b"%PDF-1.4\n")
    f.write(os.urandom(100 * 1024 * 1024))
share_dir = work / "data" / "app.tarvik" / "tmp" / "share"
t_ours, r = timed([INVOKE, "tarvik_share_to", "--framed-body", json.dumps({"destination": "mail", "text": "t", "name": "Big", "kind": "pdf"}), pdf], env=env)
assert r.returncode == 0 and (share_dir / "Big.pdf").stat().st_size == pdf.stat().st_size, r.stdout
t_copy, r = timed(["sh", "-c", f'cp "{pdf}" "{share_dir}/copy.pdf" && sync "{share_dir}/copy.pdf"'])
assert r.returncode == 0
print(f"share (100 MB): tarvik {t_ours:.3f} s, cp and sync {t_copy:.3f} s, ratio {t_ours / t_copy:.2f}"
      f" ({(t_ours - start) / t_copy:.2f} without the driver's start)")
subprocess.run(["rm", "-rf", str(work)])
