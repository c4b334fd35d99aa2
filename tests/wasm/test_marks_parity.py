"""Page marks: the page engine (WebAssembly under Node, through the bindings the worker calls)
against the native engine. `wasm_tool.mjs marks-save|marks-read|measures-read` and
`tarvik-dev` with the same arguments must print the same answers, and the saves must be the
same bytes: on a two-page fixture (page 2 turned 90 degrees, its crop box offset), its RC4
copy (compared as written), its AES-256 copy (compared after `qpdf --decrypt`), and every
corpus PDF that opens (AES copies of a few of them too). Reports the counts.

Needs the module from the emscripten build (build/wasm-check/page-engine, or
TARVIK_PAGE_ENGINE), pako from web/node_modules, node, qpdf and tarvik-dev with the marks
drivers; skips, saying which, when one is absent."""
# ctest-timeout: 2700
import base64
import concurrent.futures
import json
import os
import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from pdf_fixtures import assemble  # noqa: E402
from tarvik_test import CORPUS, SOURCE, Failures, corpus_pdfs, need, run, scratch, skip, tool  # noqa: E402

HERE = Path(__file__).resolve().parent
ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = Path(os.environ.get("TARVIK_PAKO", SOURCE / "web" / "node_modules" / "pako"))
FONTS = "/usr/share/fonts/truetype/liberation2"
JOBS = min(4, len(os.sched_getaffinity(0)) or 1)
NOW = "1767000000000"
CREATED = 1700000000000
AES_EVERY = 25  # every 25th corpus file that opens also gets an AES-256 copy
PASSWORD = "u"
DRIVERS = set()  # the page-marks drivers this tarvik-dev has


def png(width, height, rows):
    """An 8-bit RGBA PNG; rows are lists of (r, g, b, a)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def two_page_fixture():
    text = b"BT /F1 14 Tf 72 700 Td (Marks on the first page) Tj ET"
    turned = b"BT /F1 14 Tf 100 500 Td (The second page, turned) Tj ET"
    return assemble({
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
           b" /Resources << /Font << /F1 7 0 R >> >> /Annots [8 0 R] >>",
        4: (b"<<", text),
        5: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [20 30 592 772] /Rotate 90"
           b" /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
        6: (b"<<", turned),
        7: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        8: b"<< /Type /Annot /Subtype /Text /Rect [500 700 520 720] /Contents (the file's own) >>",
        10: b"<< /Producer (tarvik tests) >>",
    })


def marks(pages):
    """One mark of every type, on page 0 and (when there is one) page 1."""
    stamp = base64.b64encode(png(2, 2, [[(200, 30, 30, 255), (30, 30, 200, 255)],
                                        [(30, 30, 200, 128), (200, 30, 30, 0)]])).decode()
    inch = {"factor": 1 / 72, "unit": "in", "decimals": 2, "ratio": "1 in = 1 in"}
    points = {"factor": 1, "unit": "pt", "decimals": 2, "ratio": "1 pt = 1 pt"}

    def mark(kind, ident, page, data, **extra):
        out = {"id": ident, "type": kind, "page": page, "color": extra.pop("color", "#c03020"),
               "text": extra.pop("text", ""), "note": extra.pop("note", ""), "createdAt": CREATED, "data": data}
        out.update(extra)
        return out

    shape = {"width": 2, "opacity": 0.8, "fill": "", "dashed": False}
    out = []
    for page in range(min(pages, 2)):
        p = f"p{page}-"
        out += [
            mark("underline", p + "u", page, {"quadPoints": [72, 716, 250, 716, 72, 698, 250, 698]}, note="underlined"),
            mark("strikeout", p + "s", page, {"rect": [72, 698, 250, 716], "quadPoints": [72, 716, 250, 716, 72, 698, 250, 698]}),
            mark("comment", p + "c", page, {"rect": [300, 600, 320, 620]}, note="a comment\nover two lines", color="#ffd84d"),
            mark("rectangle", p + "r", page, {"rect": [100, 100, 200, 166], "points": [[100, 100], [200, 166]], **shape,
                                             "fill": "#ffeeaa"}),
            mark("ellipse", p + "e", page, {"rect": [220, 100, 300, 160], "points": [[220, 100], [300, 160]], **shape,
                                           "dashed": True}),
            mark("line", p + "l", page, {"rect": [96, 196, 204, 254], "points": [[100, 200], [200, 250]], **shape}),
            mark("arrow", p + "a", page, {"rect": [96, 296, 204, 354], "points": [[100, 300], [200, 350]], **shape}),
            mark("stamp", p + "st", page, {"rect": [400, 100, 480, 180], "points": [[400, 100], [480, 180]], "image": stamp, "width": 1, "opacity": 1,
                                           "fill": "", "dashed": False}, text="Approved"),
            mark("freetext", p + "f", page, {"rect": [72, 400, 300, 460], "fontSize": 14, "textFont": "serif",
                                             "textBold": True, "textItalic": False, "rotation": 0},
                 text="Free text, caf\u00e9", color="#203040"),
            mark("measure", p + "md", page, {"kind": "distance", "points": [[72, 500], [144, 500]], "scale": inch,
                                             "rect": [68, 496, 148, 504]}, text="1.00 in", color="#bd3826"),
            mark("measure", p + "mp", page, {"kind": "perimeter", "points": [[300, 300], [372, 300], [372, 372]],
                                             "scale": points, "rect": [296, 296, 376, 376]},
                 text="144.00 pt", color="#bd3826"),
            mark("measure", p + "ma", page, {"kind": "area", "points": [[400, 300], [472, 300], [400, 372]],
                                             "scale": points, "rect": [396, 296, 476, 376]},
                 text="2592.00 pt\u00b2", color="#bd3826"),
        ]
    return out


def environment():
    if not (ENGINE / "tarvik-engine.mjs").is_file() or not (ENGINE / "tarvik-engine.wasm").is_file():
        skip(f"the page engine is not built ({ENGINE}); scripts/test builds it")
    try:
        version = json.loads((PAKO / "package.json").read_text())["version"]
    except (OSError, ValueError, KeyError):
        skip(f"pako is not installed under {PAKO} (npm ci in web/)")
    if not version.startswith("2."):
        skip(f"web/ has pako {version}, not 2.x")
    need("node", "qpdf")
    if not os.path.isdir(FONTS):
        skip(f"the Liberation fonts are not installed ({FONTS})")
    return dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))


class Pair:
    """The native and the page engine's answers to the same calls."""

    def __init__(self, env, work):
        self.env = env
        self.work = work

    def native(self, argv):
        r = run([tool("tarvik-dev"), *argv], timeout=600)
        return r.returncode, r.stdout.decode("utf-8", "replace").strip()

    def wasm_batch(self, calls, label):
        listing = self.work / f"{label}.batch"
        listing.write_text("".join(json.dumps([str(a) for a in c]) + "\n" for c in calls))
        r = run(["node", HERE / "wasm_tool.mjs", "marks-batch", listing], env=self.env, timeout=1800)
        lines = r.stdout.decode("utf-8", "replace").splitlines()
        if r.returncode != 0 or len(lines) != len(calls):
            return [(None, f"wasm_tool failed: {r.returncode} {r.stderr[-400:]!r}")] * len(calls)
        return [(int(line.split(" ", 1)[0]), line.split(" ", 1)[1]) for line in lines]


def same_answer(a, b):
    try:
        return json.loads(a) == json.loads(b)
    except ValueError:
        return a == b


def decrypted(path, password):
    out = Path(str(path) + ".plain")
    r = run(["qpdf", f"--password={password}", "--decrypt", "--static-id", path, out])
    return out.read_bytes() if r.returncode in (0, 3) and out.exists() else None


def compare_file(pair, src, label, password=None, by_decrypting=False):
    """Saves and reads one file through both engines: (opened, saved, problems)."""
    work = pair.work
    marks_file = work / f"{label}.json"
    pages = page_count(src, password)
    marks_file.write_text(json.dumps(marks(max(pages, 1))))
    pw = ["--password", password] if password else []
    native_out, wasm_out = work / f"{label}-native.pdf", work / f"{label}-wasm.pdf"
    save = ["marks-save", src, marks_file, "--fonts", FONTS, *pw, "--now", NOW,
            "--scale", json.dumps({"factor": 2, "unit": "mm", "decimals": 1, "ratio": "1 : 2"})]
    calls = [["marks-read", src, *pw], ["measures-read", src, *pw, "--now", NOW],
             [*save[:3], "-o", native_out, *save[3:]]]
    wasm_calls = [c[:] for c in calls]
    wasm_calls[2] = [*save[:3], "-o", wasm_out, *save[3:]]
    # Only the drivers this build has (the others are reported once, in main).
    keep = [i for i, c in enumerate(calls) if c[0] in DRIVERS]
    calls, wasm_calls = [calls[i] for i in keep], [wasm_calls[i] for i in keep]
    names = [["marks-read", "measures-read", "marks-save"][i] for i in keep]
    native = [pair.native(c) for c in calls]
    problems = []
    answers = dict(zip(names, native))
    opened = any(code == 0 for code, _ in native)
    saved = answers.get("marks-save", (1, ""))[0] == 0
    written = [native_out] if saved else []
    # The reads of what was saved, by both.
    if saved:
        for c in (["marks-read", native_out, *pw], ["measures-read", native_out, *pw, "--now", NOW]):
            calls.append(c)
            native.append(pair.native(c))
            wasm_calls.append(c)
            names.append(c[0] + " of the save")
    wasm = pair.wasm_batch(wasm_calls, label)
    for name, n, w in zip(names, native, wasm):
        if n[0] != w[0] or not same_answer(n[1], w[1]):
            problems.append(f"{label} {name}: native {n[0]} {n[1][:300]!r} page {w[0]} {w[1][:300]!r}")
    if saved and wasm_out.exists():
        written.append(wasm_out)
        # AES draws a fresh IV for every string and stream: those saves are compared
        # decrypted (corpus files that are AES-encrypted with an empty password too).
        if native_out.read_bytes() != wasm_out.read_bytes():
            if by_decrypting or run(["qpdf", "--is-encrypted", src]).returncode == 0:
                a, b = decrypted(native_out, password or ""), decrypted(wasm_out, password or "")
                if a is None or a != b:
                    problems.append(f"{label}: the saves differ after qpdf --decrypt")
            else:
                problems.append(f"{label}: the saves differ")
    for f in [*written, marks_file, Path(str(native_out) + ".plain"), Path(str(wasm_out) + ".plain")]:
        if f.exists():
            f.unlink()
    return opened, saved, problems


def page_count(src, password):
    args = ["qpdf", "--show-npages", src] if not password else ["qpdf", f"--password={password}", "--show-npages", src]
    r = run(args)
    try:
        return int(r.stdout.decode().strip().splitlines()[0])
    except (ValueError, IndexError):
        return 1


def encrypted_copy(src, dst, aes):
    args = ["qpdf", "--allow-weak-crypto", src, "--encrypt", PASSWORD, "owner"]
    args += ["256"] if aes else ["128", "--use-aes=n"]
    r = run([*args, "--", dst])
    return r.returncode in (0, 3) and Path(dst).exists()


def main():
    env = environment()
    work = scratch()
    if not Path(tool("tarvik-dev")).is_file():
        skip(f"tarvik-dev is not built ({tool('tarvik-dev')})")
    usage = run([tool("tarvik-dev")])
    listed = (usage.stdout + usage.stderr).decode("utf-8", "replace").split()
    DRIVERS.update(d for d in ("marks-save", "marks-read", "measures-read") if d in listed)
    if not DRIVERS:
        skip("tarvik-dev has no page-marks drivers in this build")
    missing = sorted({"marks-save", "marks-read", "measures-read"} - DRIVERS)
    if missing:
        print(f"tarvik-dev has no {', '.join(missing)} in this build: comparing the others only")
    pair = Pair(env, work)
    fails = Failures()
    fixture = work / "fixture.pdf"
    fixture.write_bytes(two_page_fixture())
    cases = [(str(fixture), "fixture", None, False)]
    rc4, aes = work / "fixture-rc4.pdf", work / "fixture-aes.pdf"
    if encrypted_copy(fixture, rc4, aes=False):
        cases.append((str(rc4), "fixture-rc4", PASSWORD, False))
    if encrypted_copy(fixture, aes, aes=True):
        cases.append((str(aes), "fixture-aes", PASSWORD, True))
    corpus = []
    if CORPUS.is_dir():
        corpus = corpus_pdfs()
    else:
        print(f"the shared corpus is absent ({CORPUS}): fixtures only")
    cases += [(str(p), f"c{i}-{p.stem[:30]}", None, False) for i, p in enumerate(corpus)]

    counts = {"files": 0, "opened": 0, "saved": 0, "rc4": 0, "aes": 0}
    opened_corpus = []
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        for (src, label, password, aes_copy), (opened, saved, problems) in zip(
                cases, pool.map(lambda c: compare_file(pair, *c), cases)):
            counts["files"] += 1
            counts["opened"] += opened
            counts["saved"] += saved
            if label.endswith("-rc4"):
                counts["rc4"] += saved
            if aes_copy:
                counts["aes"] += saved
            if opened and label.startswith("c") and password is None:
                opened_corpus.append(src)
            for p in problems:
                fails.add(p)
        # RC4 and AES copies of some corpus files that open.
        extra = []
        for i, src in enumerate(opened_corpus[::AES_EVERY]):
            for kind in ("rc4", "aes"):
                dst = work / f"corpus{i}-{kind}.pdf"
                if encrypted_copy(src, dst, aes=kind == "aes"):
                    extra.append((str(dst), f"e{i}-{kind}", PASSWORD, kind == "aes"))
        for (src, label, password, aes_copy), (opened, saved, problems) in zip(
                extra, pool.map(lambda c: compare_file(pair, *c), extra)):
            counts["files"] += 1
            counts["opened"] += opened
            counts["saved"] += saved
            counts["aes" if aes_copy else "rc4"] += saved
            for p in problems:
                fails.add(p)
    print("files {files}, opened {opened}, saved {saved}, RC4 saves {rc4}, AES saves {aes}".format(**counts))
    if "marks-save" in DRIVERS:
        fails.check(counts["saved"] >= 1, "the fixture did not save")
    fails.check(counts["opened"] >= 1, "the fixture did not open")
    fails.finish(counts["files"])


main()
