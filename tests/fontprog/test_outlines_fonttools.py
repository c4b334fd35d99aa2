"""The outline reader against Debian's fontTools (a decomposing recording pen): every glyph of
the Liberation, DejaVu and URW base35 fonts (TrueType, OpenType CFF and Type 1 files) and of
the font programs embedded in the corpus PDFs. Quadratic segments are compared after
fontTools' implied on-curve points are expanded; closed and open contour ends count alike.
Glyphs fontTools itself cannot draw are left out and counted."""
import json
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

DEBIAN_PYTHON = "/usr/bin/python3"
REFERENCE = Path(__file__).resolve().parent / "outline_reference.py"
PACKAGES = {"fonts-liberation2": (".ttf",), "fonts-dejavu-core": (".ttf",), "fonts-urw-base35": (".otf", ".t1")}
TOLERANCE = 2e-3  # the driver writes six decimals; 16.16 fixed numbers and composite scales round


def kind_of(path, data=None):
    data = data if data is not None else Path(path).read_bytes()[:4]
    if data[:4] in (b"\x00\x01\x00\x00", b"true", b"OTTO"):
        return "sfnt"
    if data[:1] == b"\x01":
        return "cff"
    return "type1"


def installed_fonts():
    files = []
    for package, suffixes in PACKAGES.items():
        r = t.run(["dpkg", "-L", package])
        if r.returncode != 0:
            t.skip(f"{package} is not installed")
        files += [line for line in r.stdout.decode().splitlines()
                  if line.lower().endswith(suffixes) and os.path.isfile(line)]
    return sorted(set(files))


OBJECT = re.compile(rb"(?m)^(\d+) 0 obj\n")
FONT_FILE = re.compile(rb"/FontFile[23]? (\d+) 0 R")


def corpus_programs(folder):
    """The embedded font programs of the corpus PDFs, written into `folder` (qpdf decodes them)."""
    if not t.CORPUS.is_dir():
        return []
    out = []
    seen = set()
    for pdf in t.corpus_pdfs():
        r = t.run(["qpdf", "--qdf", "--object-streams=disable", "--decode-level=generalized", "--no-warn",
                   "--password=", pdf, "-"], timeout=60)
        if r.returncode not in (0, 3):
            continue
        data = r.stdout
        starts = [(m.start(), m.end(), int(m.group(1))) for m in OBJECT.finditer(data)]
        bodies = {}
        for i, (_, end, num) in enumerate(starts):
            stop = starts[i + 1][0] if i + 1 < len(starts) else len(data)
            bodies[num] = data[end:stop]
        programs = set()
        for body in bodies.values():
            programs.update(int(n) for n in FONT_FILE.findall(body.split(b"\nstream\n", 1)[0]))
        for num in sorted(programs):
            body = bodies.get(num, b"")
            if b"\nstream\n" not in body:
                continue
            head, rest = body.split(b"\nstream\n", 1)
            if b"/Filter" in head:
                continue  # left encoded: a filter qpdf does not decode
            payload = rest.rsplit(b"\nendstream", 1)[0]
            if len(payload) < 16 or payload in seen:
                continue
            seen.add(payload)
            path = folder / f"{pdf.stem[:40]}-{num}.font"
            path.write_bytes(payload)
            out.append(str(path))
    return out


def ours_contours(commands):
    contours, current = [], None
    for c in commands:
        if c[0] == "M":
            current = [c]
            contours.append(current)
        elif c[0] == "Z":
            current = None
        else:
            current.append(c)
    return contours


def same(a, b):
    if len(a) != len(b):
        return False
    for ca, cb in zip(a, b):
        if len(ca) != len(cb):
            return False
        for sa, sb in zip(ca, cb):
            if sa[0] != sb[0] or len(sa) != len(sb):
                return False
            if any(abs(x - y) > TOLERANCE * max(1, abs(y) / 1000) for x, y in zip(sa[1:], sb[1:])):
                return False
    return True


def check(path):
    """(glyphs compared, glyphs fontTools could not draw, problems) for one program."""
    kind = kind_of(path)
    ref = t.run([DEBIAN_PYTHON, REFERENCE, kind, path], timeout=600)
    if ref.returncode != 0:
        return 0, 0, [], f"{path}: fontTools cannot read it ({ref.stderr.decode().strip().splitlines()[-1:]})"
    ours = t.run([t.tool("tarvik-dev"), "outlines", path], timeout=600)
    if ours.returncode != 0:
        return 0, 0, [f"{path}: outlines failed: {ours.stderr.decode().strip()}"], None
    mine = {}
    for line in ours.stdout.decode().splitlines():
        g = json.loads(line)
        key = g.get("name") if kind == "type1" else g["glyph"]
        mine[key] = g
    compared, undrawable, problems = 0, 0, []
    for line in ref.stdout.decode().splitlines():
        r = json.loads(line)
        if "error" in r:
            undrawable += 1
            continue
        key = r["name"] if kind == "type1" else r["glyph"]
        g = mine.get(key)
        compared += 1
        if g is None:
            problems.append(f"{path}: glyph {key} missing")
        elif "error" in g:
            problems.append(f"{path}: glyph {key}: {g['error']}")
        elif not same(ours_contours(g["commands"]), r["contours"]):
            problems.append(f"{path}: glyph {key} ({r['name']}) differs")
    return compared, undrawable, problems, None


def main():
    t.need("qpdf")
    if not Path(DEBIAN_PYTHON).exists():
        t.skip("Debian's python3 is not installed")
    if subprocess.run([DEBIAN_PYTHON, "-c", "import fontTools"], capture_output=True).returncode != 0:
        t.skip("python3-fonttools is not installed")
    files = installed_fonts()
    embedded = corpus_programs(t.scratch())
    if not embedded:
        print("the shared corpus is absent: the installed fonts only")
    failures = t.Failures()
    totals = [0, 0]
    unreadable = []
    with ThreadPoolExecutor(max_workers=6) as pool:
        for path, (compared, undrawable, problems, note) in zip(files + embedded, pool.map(check, files + embedded)):
            totals[0] += compared
            totals[1] += undrawable
            if note:
                unreadable.append(note)
            for p in problems[:5]:
                failures.add(p)
            if len(problems) > 5:
                failures.add(f"{path}: {len(problems) - 5} more glyphs differ")
    print(f"{len(files)} installed fonts, {len(embedded)} embedded programs; "
          f"{totals[0]} glyphs compared, {totals[1]} that fontTools cannot draw left out")
    for note in unreadable:
        print("not compared:", note)
    failures.finish(totals[0])


if __name__ == "__main__":
    main()
