"""The TrueType reader against Debian's fontTools, on every font file of the Debian font
packages the project uses: units per em, glyph count, advances, the chosen character map
and the post glyph names."""
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

PACKAGES = ["fonts-noto-core", "fonts-liberation2", "fonts-dejavu-core"]
DEBIAN_PYTHON = "/usr/bin/python3"
REFERENCE = Path(__file__).resolve().parent / "fonttools_reference.py"


def font_files():
    files = []
    for package in PACKAGES:
        r = t.run(["dpkg", "-L", package])
        if r.returncode != 0:
            t.skip(f"{package} is not installed")
        files += [line for line in r.stdout.decode().splitlines()
                  if line.lower().endswith((".ttf", ".otf", ".ttc")) and os.path.isfile(line)]
    return sorted(set(files))


def check(path):
    problems = []
    ours_run = t.run([t.tool("tarvik-dev"), "ttinfo", path, "--full"])
    if ours_run.returncode != 0:
        return [f"{path}: ttinfo failed: {ours_run.stderr.decode().strip()}"]
    ours = json.loads(ours_run.stdout)
    ref_run = t.run([DEBIAN_PYTHON, REFERENCE, path])
    if ref_run.returncode != 0:
        return [f"{path}: fontTools failed: {ref_run.stderr.decode().strip()[-300:]}"]
    ref = json.loads(ref_run.stdout)

    for key in ("unitsPerEm", "glyphCount", "advances"):
        if ours[key] != ref[key]:
            problems.append(f"{path}: {key} differs")
    if ref["cmap"] is None:
        if ours["cmap"]["count"] != 0:
            problems.append(f"{path}: a character map where fontTools finds none")
    else:
        got = (ours["cmap"]["platform"], ours["cmap"]["encoding"])
        want = (ref["cmap"]["platform"], ref["cmap"]["encoding"])
        if got != want:
            problems.append(f"{path}: chose cmap {got}, fontTools {want}")
        elif [tuple(m) for m in ours["cmap"]["mappings"]] != [tuple(m) for m in ref["cmap"]["mappings"]]:
            problems.append(f"{path}: cmap {got} mappings differ")
    if ref["postNames"] is not None:
        names = ours["postNames"] or []
        # fontTools renames duplicate names (x#1) and names unnamed glyphs itself.
        bad = [i for i, n in enumerate(ref["postNames"])
               if "#" not in n and i < len(names) and names[i] is not None and names[i] != n]
        if ours["postNames"] is None or bad:
            problems.append(f"{path}: post names differ at {bad[:5]}")
    return problems


def main():
    if not os.path.exists(DEBIAN_PYTHON):
        t.skip("Debian's python3 is absent")
    if subprocess.run([DEBIAN_PYTHON, "-c", "import fontTools"], capture_output=True).returncode != 0:
        t.skip("python3-fonttools is not installed")
    files = font_files()
    if not files:
        t.skip("no font files found")
    failures = t.Failures()
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 4) as pool:
        for problems in pool.map(check, files):
            for p in problems:
                failures.add(p)
    failures.finish(len(files))


if __name__ == "__main__":
    main()
