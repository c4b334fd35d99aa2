"""The page engine's image writers and extractImages against the native build, byte for
byte: PNG files and JPEG files (every quality rule, both samplings, gray, edge sizes,
densities and the encoder's refusals) from the twin drivers, and the extractImages
answers, image bytes included, on small fixtures of our own and on the corpus PDFs with
images.

Needs the module from the emscripten build (build/wasm-check/page-engine, or
TARVIK_PAGE_ENGINE) and pako from web/node_modules (or TARVIK_PAKO); skips when either is
absent."""
import concurrent.futures
import json
import os
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import test_wasm_parity as parity  # noqa: E402
import wasm_batch  # noqa: E402
from tarvik_test import CORPUS, Failures, corpus_pdfs, run, scratch, tool  # noqa: E402

if os.environ.get("TARVIK_PAKO"):
    parity.PAKO = Path(os.environ["TARVIK_PAKO"])

HERE = Path(__file__).resolve().parent
JOBS = len(os.sched_getaffinity(0)) or 4


def smooth(w, h, channels, seed):
    rng = random.Random(seed)
    phase = [rng.random() * 6 for _ in range(channels)]
    out = bytearray()
    for y in range(h):
        for x in range(w):
            for c in range(channels):
                v = 128 + 90 * ((x * 0.07 + phase[c]) % 2 - 1) * ((y * 0.05) % 2 - 1) + rng.randrange(-9, 10)
                out.append(max(0, min(255, int(v))))
    return bytes(out)


def writer_cases():
    rng = random.Random(29)
    noise = lambda n: rng.randbytes(n)  # noqa: E731
    yield ["png", 1, 1, 3], b"\xff\0\0"
    yield ["png", 37, 23, 4], noise(37 * 23 * 4)
    yield ["png", 300, 200, 3], smooth(300, 200, 3, 1)
    yield ["png", 64, 64, 3], noise(1000)  # short: padded
    for q in (0, 1, 20, 50, 75, 89, 90, 100, 150):
        yield ["jpeg-encode", 133, 71, 3, q], smooth(133, 71, 3, q)
    for sub in ("4:2:0", "4:4:4"):
        yield ["jpeg-encode", 257, 129, 3, 75, "--subsampling", sub], smooth(257, 129, 3, 7)
        yield ["jpeg-encode", 64, 64, 3, 100, "--subsampling", sub], noise(64 * 64 * 3)
    yield ["jpeg-encode", 1, 1, 3, 75], b"\x10\x80\xf0"
    yield ["jpeg-encode", 1, 1, 1, 75], b"\x33"
    yield ["jpeg-encode", 500, 17, 1, 60, "--dpi", "300.4"], smooth(500, 17, 1, 3)
    yield ["jpeg-encode", 9, 9, 1, 75, "--dpi", "nan"], noise(81)
    yield ["jpeg-encode", 0, 5, 1, 75], b"\0" * 5
    yield ["jpeg-encode", 4, 4, 3, 75], b"\0" * 47


def compare_writer(f, args, data, theirs):
    """theirs: the page engine's answer to the same call."""
    ours = run([tool("tarvik-dev"), *map(str, args)], input=data)
    got = (theirs.returncode, theirs.stdout, theirs.stderr.decode().strip())
    want = (ours.returncode, ours.stdout, ours.stderr.decode().strip())
    if got != want:
        f.add(f"{' '.join(map(str, args))}: wasm exit {got[0]} ({len(got[1])} bytes) {got[2][-200:]!r}, "
              f"native exit {want[0]} ({len(want[1])} bytes) {want[2][-200:]!r}")


def image_pdf(path, images, content):
    """A one-page PDF drawing image XObjects 4, 5, ... (dictionary text, data) with `content`."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", None]
    names = b" ".join(b"/Im%d %d 0 R" % (i, 4 + i) for i in range(len(images)))
    objects[2] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << " + names +
                  b" >> >> /Contents %d 0 R >>" % (4 + len(images)))
    for entries, data in images:
        objects.append(b"<< /Type /XObject /Subtype /Image " + entries + b" /Length %d >>\nstream\n" % len(data) + data +
                       b"\nendstream")
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    path.write_bytes(bytes(out))
    return path


def fixtures(tmp):
    jpeg = run([tool("tarvik-dev"), "jpeg-encode", 40, 30, 3, 80], input=smooth(40, 30, 3, 2)).stdout
    gray = smooth(30, 20, 1, 4)
    smask = bytes((x * 9) % 256 for x in range(15 * 10))
    yield image_pdf(tmp / "mixed.pdf", [
        (b"/Width 40 /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", jpeg),
        (b"/Width 30 /Height 20 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 7 0 R", gray),
        (b"/Width 8 /Height 2 /ImageMask true", b"\x5a\xa5"),
        (b"/Width 15 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 /Matte [0.5]", smask),
    ], b"q 40 0 0 30 10 10 cm /Im0 Do Q q 1 0 0 rg 50 0 0 50 60 60 cm /Im2 Do Q q 0 0 1 rg 20 0 0 20 0 0 cm /Im2 Do "
       b"Q q 60 0 0 40 100 100 cm /Im1 Do Q BI /W 2 /H 2 /CS /G /BPC 8 ID \x01\x02\x03\x04 EI")


def main():
    env = parity.environment()
    f = Failures()
    tmp = scratch()
    cases = list(writer_cases())
    theirs = wasm_batch.run_calls(env, [(args, data) for args, data in cases])
    with concurrent.futures.ThreadPoolExecutor(JOBS) as ex:
        for w in [ex.submit(compare_writer, f, args, data, answer) for (args, data), answer in zip(cases, theirs)]:
            w.result()
    checked = len(cases)

    jobs = [(f"fixture {p.name}", "extractImages", p, "{}") for p in fixtures(tmp)]
    jobs.append(("fixture with limits", "extractImages", tmp / "mixed.pdf", json.dumps({"maxImages": 2})))
    if CORPUS.is_dir():
        for p in corpus_pdfs():
            listed = run(["pdfimages", "-list", "-f", "1", "-l", "3", p], timeout=60)
            if listed.returncode == 0 and len(listed.stdout.splitlines()) > 2:
                count = run(["qpdf", "--show-npages", p]).stdout.decode().strip()
                pages = list(range(1, min(3, int(count) if count.isdigit() else 1) + 1))
                jobs.append((f"corpus {p.name}", "extractImages", p,
                             json.dumps({"pages": pages, "maxImages": 100000, "maxOccurrences": 100000})))
    else:
        print(f"NOTE: the shared corpus is absent ({CORPUS}); fixtures only")
    tally = parity.compare_jobs(env, f, tmp, jobs)
    counts = tally.get("extractImages", {})
    print(f"extractImages: {len(jobs)} documents, {len(jobs) - len(f)} answered alike "
          f"({counts.get('refused', 0)} refused alike)")
    f.finish(checked + len(jobs))


if __name__ == "__main__":
    main()
