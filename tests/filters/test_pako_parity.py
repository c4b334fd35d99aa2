"""deflate_zlib at levels 1 and 6 gives exactly the bytes of pako 2.x (the page's DEFLATE
library) on a few thousand inputs: generated edge cases and every decoded stream of the
shared corpus. Also the parity rule of zlib_compress (level 1 above 262,144 bytes).
Uses the page's pako (web/node_modules) when installed, else installs pako 2.x with npm
into the build folder; skips when neither is possible."""
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import BUILD, CORPUS, SOURCE, Failures, corpus_pdfs, need, run, skip, tool  # noqa: E402

HERE = Path(__file__).resolve().parent
WORK = BUILD / "pako-parity"
PAKO = WORK / "node_modules" / "pako"
PAGE_PAKO = SOURCE / "web" / "node_modules" / "pako"
JOBS = len(os.sched_getaffinity(0)) or 4


def install_pako():
    """The page's own pako when web/ has it installed (the version it pins), else 2.x from npm."""
    global PAKO
    need("node")
    try:
        version = json.loads((PAGE_PAKO / "package.json").read_text())["version"]
        if version.startswith("2."):
            PAKO = PAGE_PAKO
            return version
    except (OSError, ValueError, KeyError):
        pass
    need("npm")
    try:
        version = json.loads((PAKO / "package.json").read_text())["version"]
    except (OSError, ValueError, KeyError):
        version = ""
    if not version.startswith("2."):
        WORK.mkdir(parents=True, exist_ok=True)
        (WORK / "package.json").write_text('{"private": true}\n')
        r = run(["npm", "install", "--no-audit", "--no-fund", "--no-save", "--loglevel=error", "pako@2"],
                cwd=WORK, timeout=300)
        if r.returncode != 0:
            skip("npm could not install pako 2.x: " + r.stderr.decode(errors="replace").strip()[-300:])
        version = json.loads((PAKO / "package.json").read_text())["version"]
    if not version.startswith("2."):
        skip(f"npm installed pako {version}, not 2.x")
    return version


def text_like(rng, n):
    words = [b"BT ", b"ET\n", b"/F1 12 Tf ", b"(Hello) Tj ", b"0 0 612 792 re ", b"q ", b"Q\n",
             b"1 0 0 1 72 720 cm ", b"stream", b"endobj\n", b"<< /Type /Page >>"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words)
        if rng.random() < 0.3:
            out += str(rng.randrange(100000)).encode()
    return bytes(out[:n])


def synthetic_inputs(rng):
    """Inputs chosen for DEFLATE's own edges: match lengths, the window, block and
    buffer sizes, stored, fixed and dynamic blocks, and the parity limit."""
    yield b""
    yield b"abc"
    for n in range(1, 300):
        yield rng.randbytes(n)
        yield text_like(rng, n)
    for n in (257, 258, 259, 260, 515, 516, 32767, 32768, 32769, 33026, 65535, 65536, 65537, 100000):
        yield bytes([rng.randrange(256)]) * n
    for n in (16383, 16384, 16385, 32768, 49151, 65536, 131072, 262144, 262145, 1 << 20, 3 << 20):
        yield text_like(rng, n)
        yield rng.randbytes(n)
    for period in (1, 2, 3, 4, 7, 100, 255, 32767, 32768, 32769, 40000):
        unit = rng.randbytes(period)
        yield (unit * (200000 // period + 2))[:200000]
    for _ in range(300):
        # Mixtures: text, runs and noise in pieces, the way real streams change character.
        parts = []
        for _ in range(rng.randrange(1, 12)):
            kind, n = rng.randrange(4), rng.choice((10, 100, 1000, 5000, 30000))
            parts.append(text_like(rng, n) if kind == 0 else rng.randbytes(n) if kind == 1 else
                         bytes([rng.randrange(256)]) * n if kind == 2 else
                         bytes((i * rng.randrange(1, 9)) & 255 for i in range(n)))
        yield b"".join(parts)
    for _ in range(100):
        # Image-like rows: gradients with small noise.
        w, h = rng.randrange(1, 300), rng.randrange(1, 100)
        yield bytes((x + y + rng.randrange(3)) & 255 for y in range(h) for x in range(w * 3))


def corpus_streams(out_dir):
    """Every stream of the corpus PDFs this run checks, decoded by qpdf, one file each."""
    pdfs = corpus_pdfs()

    def extract(item):
        i, pdf = item
        d = out_dir / f"{i:04d}"
        d.mkdir(parents=True)
        try:
            run(["qpdf", "--json=2", "--json-stream-data=file", f"--json-stream-prefix={d}/s", pdf, d / "out.json"],
                timeout=120)
        except subprocess.TimeoutExpired:
            pass
        return sorted(d.glob("s-*"))

    with concurrent.futures.ThreadPoolExecutor(JOBS) as ex:
        return len(pdfs), [p for files in ex.map(extract, enumerate(pdfs)) for p in files]


def digests(command, paths, tag):
    """Runs command over chunks of the path list in parallel; {path: sha256}."""
    chunks = [paths[i::JOBS] for i in range(JOBS)]
    lists = []
    for i, chunk in enumerate(chunks):
        f = WORK / f"list-{tag}-{i}.txt"
        f.write_text("".join(f"{p}\n" for p in chunk))
        lists.append(f)

    def one(lst):
        r = run(command + [lst], timeout=900)
        if r.returncode != 0:
            raise RuntimeError(f"{command[0]} failed: {r.stderr.decode(errors='replace')[-500:]}")
        return r.stdout.decode()

    result = {}
    with concurrent.futures.ThreadPoolExecutor(JOBS) as ex:
        for text in ex.map(one, lists):
            for line in text.splitlines():
                digest, path = line.split(" ", 1)
                result[path] = digest
    return result


def main():
    version = install_pako()
    need("qpdf")
    inputs = WORK / "inputs"
    shutil.rmtree(inputs, ignore_errors=True)
    inputs.mkdir(parents=True)

    paths, seen = [], set()

    def add(path, data):
        h = hashlib.sha256(data).digest()
        if h not in seen:
            seen.add(h)
            paths.append(str(path))

    rng = random.Random(1950)
    gen = inputs / "generated"
    gen.mkdir()
    for i, data in enumerate(synthetic_inputs(rng)):
        p = gen / f"g{i:05d}"
        p.write_bytes(data)
        add(p, data)
    generated = len(paths)

    if CORPUS.is_dir():
        pdf_count, streams = corpus_streams(inputs / "corpus")
        for p in streams:
            add(p, p.read_bytes())
        print(f"corpus: {pdf_count} PDFs, {len(streams)} decoded streams, {len(paths) - generated} distinct")
    else:
        print(f"NOTE: the shared corpus is absent ({CORPUS}); generated inputs only")
    print(f"pako {version}, {run([tool('tarvik-dev'), 'deflate', '--version']).stdout.decode().strip()}, "
          f"{len(paths)} distinct inputs")

    failures = Failures()
    pako_dir = str(PAKO)
    for level in ("1", "6"):
        ours = digests([tool("tarvik-dev"), "deflate", level, "--digests"], paths, f"ours{level}")
        theirs = digests(["node", str(HERE / "pako_digests.js"), pako_dir, level], paths, f"pako{level}")
        for p in paths:
            if ours.get(p) != theirs.get(p):
                failures.add(f"level {level}: {p} ({os.path.getsize(p)} bytes) differs from pako")

    # zlib_compress by the parity rule: level 6 up to the limit, level 1 above it.
    rule_paths = [str(gen / "rule-small"), str(gen / "rule-limit"), str(gen / "rule-over"), str(gen / "rule-big")]
    for p, n in zip(rule_paths, (1000, 262144, 262145, 2 << 20)):
        Path(p).write_bytes(text_like(rng, n))
    theirs = digests(["node", str(HERE / "pako_digests.js"), pako_dir, "rule"], rule_paths, "rule")
    for p in rule_paths:
        r = run([tool("tarvik-dev"), "deflate", "--parity"], stdin=open(p, "rb"))
        if r.returncode != 0 or hashlib.sha256(r.stdout).hexdigest() != theirs.get(p):
            failures.add(f"parity rule: {p} ({os.path.getsize(p)} bytes) differs from pako")

    failures.finish(2 * len(paths) + len(rule_paths))
    shutil.rmtree(inputs, ignore_errors=True)


if __name__ == "__main__":
    main()
