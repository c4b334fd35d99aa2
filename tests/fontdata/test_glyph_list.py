"""Every line of the Adobe Glyph List through `tarvik-dev glyphname`: each name gives the
listed code points."""
import os
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

GLYPH_LIST = t.SOURCE.parent / "shared" / "data" / "agl" / "glyphlist.txt"


def run_chunk(chunk):
    r = t.run([t.tool("tarvik-dev"), "glyphname"] + [name for name, _ in chunk])
    if r.returncode != 0:
        return [f"glyphname failed: {r.stderr.decode().strip()}"]
    lines = r.stdout.decode().split("\n")[:-1]
    if len(lines) != len(chunk):
        return [f"{len(chunk)} names gave {len(lines)} lines"]
    return [f"{name}: got {got!r}, listed {want!r}" for (name, want), got in zip(chunk, lines) if got != want]


def main():
    if not GLYPH_LIST.is_file():
        t.skip(f"the glyph list is absent ({GLYPH_LIST})")
    entries = []
    for line in GLYPH_LIST.read_text(encoding="ascii").splitlines():
        if line and not line.startswith("#"):
            name, codes = line.split(";")
            entries.append((name, codes))
    chunks = [entries[i:i + 500] for i in range(0, len(entries), 500)]
    failures = t.Failures()
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 4) as pool:
        for problems in pool.map(run_chunk, chunks):
            for p in problems:
                failures.add(p)
    failures.finish(len(entries))


if __name__ == "__main__":
    main()
