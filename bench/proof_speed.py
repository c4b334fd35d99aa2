#!/usr/bin/env python3
"""Redaction proof speed: a fake redaction with one mark per page on the first ten pages
(a black box over each page's first word laid over with qpdf --overlay) proved against
its original, natively (`tarvik-dev prove`) and in the page engine under Node
(`wasm_tool.mjs prove`), against the neighbouring work an outside reader does in the same
run: `pdftotext -bbox` of both files, `pdftoppm -gray -scale-to-x 300 -scale-to-y -1` of the
compared (unmarked, at most 200) pages of both and `pdftoppm -r 72` of the marked ones.
Goals: native at most 2x the outside work, the page engine within 2x of native, and the
300-page book proved within 15 s in the page engine.

The page engine is timed twice per round, by run-batch (one compiled module, a fresh
instance per proof): the first proof in the process ("cold": V8 still compiles the module's
functions with its baseline compiler, tiers the hot ones up and warms pako's inflater: about
0.1 s on a 3 KB file, more where more code runs, such as image decoding), and the same proof
again ("engine": a worker that has already run the engine). Both are shown against native;
native code has no such start.

    bench/proof_speed.py [--rounds R] [PDF ...]
Without files: the three largest files of the shared corpus and a Debian book of about 300
pages (fetched as bench/load_speed.py fetches its books). Builds tarvik-dev in
build/release; the page engine is build/wasm-check's, with pako from web/node_modules.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench_support as bs  # noqa: E402
import load_speed  # noqa: E402

ROOT = bs.ROOT
FONTS = "/usr/share/fonts/truetype/liberation2"
WORD = re.compile(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">')
# A Debian book of about 300 pages, fetched the way load_speed fetches its books.
BOOK_PACKAGES = {"texlive-latex-base-doc": "interface3.pdf"}  # 345 pages


def crop_boxes(pdf, last):
    r = subprocess.run(["pdfinfo", "-f", "1", "-l", str(last), "-box", pdf], capture_output=True, text=True)
    boxes = {}
    for m in re.finditer(r"Page\s+(\d+) CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)", r.stdout):
        boxes[int(m.group(1))] = [float(v) for v in m.groups()[1:]]
    return boxes


def fake_redaction(pdf, work, count=10):
    """(marks, fake file): a box over the first word of each of the first pages."""
    last = min(count, bs.pages(pdf))
    boxes = crop_boxes(pdf, last)
    marks, pages = [], []
    for page in range(1, last + 1):
        r = subprocess.run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), pdf, "-"], capture_output=True,
                           text=True, errors="replace")
        m = WORD.search(r.stdout)
        box = boxes.get(page)
        if not m or not box:
            continue
        a, b, c, d = (float(v) for v in m.groups())
        rect = [box[0] + a, box[3] - d, box[0] + c, box[3] - b]
        marks.append({"page": page, "rect": rect})
        pages.append((page, box, rect))
    if not marks:
        return None, None
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for page, box, rect in pages:
        content = b"0 0 0 rg %.3f %.3f %.3f %.3f re f" % (rect[0] - 1, rect[1] - 1, rect[2] - rect[0] + 2,
                                                         rect[3] - rect[1] + 2)
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [%.3f %.3f %.3f %.3f] /Contents %d 0 R >>"
                       % (*box, len(objects)))
        kids.append(len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    (work / "boxes.pdf").write_bytes(bytes(out))
    fake = work / "fake.pdf"
    to = ",".join(str(p) for p, _, _ in pages)
    subprocess.run(["qpdf", pdf, "--overlay", work / "boxes.pdf", f"--to={to}", f"--from=1-{len(pages)}", "--",
                    fake], capture_output=True)
    (work / "marks.json").write_text(json.dumps(marks))
    return marks, fake


def outside_work(pdf, fake, marks):
    """Seconds of the outside reader's share of the same work."""
    marked = sorted({m["page"] for m in marks})
    total = bs.pages(pdf)
    unmarked = [p for p in range(1, total + 1) if p not in marked][:200]
    start = time.perf_counter()
    for f in (pdf, fake):
        subprocess.run(["pdftotext", "-bbox", f, os.devnull], capture_output=True)
    with tempfile.TemporaryDirectory() as tmp:
        # Consecutive unmarked pages in runs, as one pdftoppm call each.
        runs = []
        for p in unmarked:
            if runs and runs[-1][1] == p - 1:
                runs[-1][1] = p
            else:
                runs.append([p, p])
        for f in (pdf, fake):
            for a, b in runs:
                subprocess.run(["pdftoppm", "-gray", "-scale-to-x", "300", "-scale-to-y", "-1", "-f", str(a), "-l",
                                str(b), f, os.path.join(tmp, "u")], capture_output=True)
        for p in marked:
            subprocess.run(["pdftoppm", "-r", "72", "-f", str(p), "-l", str(p), fake, os.path.join(tmp, "m")],
                           capture_output=True)
    return time.perf_counter() - start


def best(cmd, rounds, env=None):
    """(best wall seconds, the last answer) of `rounds` runs; None when a run fails."""
    best_s, answer = None, None
    for _ in range(rounds):
        start = time.perf_counter()
        r = subprocess.run([str(c) for c in cmd], capture_output=True, text=True, env=env)
        elapsed = time.perf_counter() - start
        if r.returncode != 0:
            return None, None
        answer = json.loads(r.stdout)
        best_s = elapsed if best_s is None else min(best_s, elapsed)
    return best_s, answer


def engine_best(args, rounds, env, work):
    """(cold, warm): the best durationMs seconds of the first proof in a process and of the same
    proof run again in it; None when a run fails."""
    batch = work / "prove-twice.txt"
    line = json.dumps([str(a) for a in args])
    batch.write_text(line + "\n" + line + "\n")
    cold = warm = None
    for _ in range(rounds):
        r = subprocess.run(["node", load_speed.WASM_TOOL, "run-batch", batch], capture_output=True, text=True, env=env)
        frames = [json.loads(x) for x in r.stdout.splitlines() if x]
        if r.returncode != 0 or len(frames) != 2 or any(f["code"] != 0 for f in frames):
            return None, None
        first, second = (json.loads(f["stdout"])["durationMs"] / 1000 for f in frames)
        cold = first if cold is None else min(cold, first)
        warm = second if warm is None else min(warm, second)
    return cold, warm


def fetch_book():
    saved = load_speed.BOOKS
    load_speed.BOOKS = BOOK_PACKAGES
    try:
        return load_speed.fetch_books()
    finally:
        load_speed.BOOKS = saved


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    load_speed.build_release("tarvik-dev")
    dev = ROOT / "build" / "release" / "tools" / "tarvik-dev"
    files = [Path(f) for f in a.files]
    if not files:
        corpus = ROOT.parent / "shared" / "corpus"
        if corpus.is_dir():
            found = sorted((p for p in corpus.rglob("*.pdf") if p.is_file()), key=lambda p: -p.stat().st_size)
            files = found[:12]  # the three largest with words to mark are used
        files += fetch_book()
    engine_ok = (load_speed.PAGE_ENGINE / "tarvik-engine.wasm").is_file() and load_speed.PAKO.is_dir()
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(load_speed.PAGE_ENGINE), TARVIK_PAKO=str(load_speed.PAKO))
    # Native: the process's wall time against the outside programs' (processes too); the
    # page engine against native by the proof's own durationMs (a Node process spends its
    # first half second compiling the module).
    print(f"{'file':42} {'pages':>5} {'marks':>5} {'outside s':>9} {'native s':>8} {'x out':>6} "
          f"{'proof s':>7} {'cold s':>7} {'x cold':>6} {'engine s':>8} {'x nat':>6} verdict")
    corpus_used = 0
    for pdf in files:
        book = pdf.name == next(iter(BOOK_PACKAGES.values()))
        if not book and corpus_used >= 3:
            continue
        with tempfile.TemporaryDirectory() as tmp:
            work = Path(tmp)
            marks, fake = fake_redaction(pdf, work)
            if not marks or not fake.exists():
                continue
            corpus_used += not book
            args = ["prove", pdf, fake, work / "marks.json", "--fonts", FONTS, "--date", "2026-12-28"]
            outside = min(outside_work(pdf, fake, marks) for _ in range(a.rounds))
            native, answer = best([dev, *args], a.rounds)
            native_proof = answer["durationMs"] / 1000 if answer else None
            cold = engine = None
            if engine_ok:
                cold, engine = engine_best(args, a.rounds, env, work)
            ratio = native / outside if native and outside else None
            eratio = engine / native_proof if engine and native_proof else None
            cratio = cold / native_proof if cold and native_proof else None
            verdict = answer["verdict"] if answer else "-"
            print(f"{pdf.name[:42]:42} {bs.pages(pdf):5} {len(marks):5} {outside:9.2f} {bs_cell(native):>8} "
                  f"{bs_cell(ratio):>6} {bs_cell(native_proof):>7} {bs_cell(cold):>7} {bs_cell(cratio):>6} "
                  f"{bs_cell(engine):>8} {bs_cell(eratio):>6} {verdict}")


def bs_cell(v):
    return f"{v:.2f}" if v is not None else "-"


if __name__ == "__main__":
    main()
