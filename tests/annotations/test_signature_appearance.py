"""Signature stamps through tarvik-job writeAnnotations on pages rotated 0/90/180/270: the
appearance's BBox and Matrix and the image's SMask as qpdf shows them, and the picture drawn
upright by poppler and mupdf (a two-colour PNG whose top-left quarter alone is red, each
colour within 10 levels). PNGs of the same picture in other forms (palette, 16 bits, 2-bit
grey, Adam7, a second giant IHDR, image data going on far past the picture) render alike.
A PNG declaring 100,000 x 100,000 pixels fails at once with little memory. When the page
engine is built, it writes the same bytes for every one of them."""
import json
import os
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
import make_fixtures  # noqa: E402
import wasm_batch  # noqa: E402

JOB = t.tool("tarvik-job")
ROTATIONS = [0, 90, 180, 270]
BOX = [100, 100, 300, 200]  # view space: 200 wide, 100 tall
RED, BLUE = (200, 30, 40), (20, 40, 210)
SIZE = 8  # pixels a side


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def ihdr(width, height, depth, colour_type, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace))


def pack(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc, bits = (acc << depth) | s, bits + depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(pixels, depth, colour_type, interlace=False, before=(), extra_data=0, after_header=()):
    """pixels[y][x] is a tuple of samples; rows use the Sub and Paeth filters in turn where
    the depth is 8, filter 0 otherwise."""
    height, width = len(pixels), len(pixels[0])
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw = bytearray()
    for x0, y0, dx, dy in passes:
        if x0 >= width or y0 >= height:
            continue
        for y in range(y0, height, dy):
            row = pack([s for x in range(x0, width, dx) for s in pixels[y][x]], depth)
            if depth == 8 and not interlace:
                bpp = len(pixels[0][0])
                raw.append(1)
                raw += bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 255 for i in range(len(row)))
            else:
                raw.append(0)
                raw += row
    compressor = zlib.compressobj()
    data = compressor.compress(bytes(raw))
    for _ in range(extra_data):
        data += compressor.compress(bytes(1 << 20))
    data += compressor.flush()
    # Several IDATs, as encoders write them.
    idats = b"".join(chunk(b"IDAT", data[i:i + 100]) for i in range(0, len(data), 100))
    return (b"\x89PNG\r\n\x1a\n" + ihdr(width, height, depth, colour_type, 1 if interlace else 0) +
            b"".join(after_header) + b"".join(before) + idats + chunk(b"IEND", b""))


def picture(top_left, rest):
    return [[top_left if x < SIZE // 2 and y < SIZE // 2 else rest for x in range(SIZE)] for y in range(SIZE)]


def variants():
    """(name, PNG, colours top-left and rest) for each form of the two-colour picture."""
    rgb = picture(RED, BLUE)
    wide = [[tuple(s * 257 for s in p) for p in row] for row in rgb]
    index = picture((1,), (0,))
    palette = chunk(b"PLTE", bytes(BLUE + RED))
    grey = picture((3,), (1,))  # 255 and 85 at 2 bits
    return [
        ("RGB", png(rgb, 8, 2), RED, BLUE),
        ("RGBA opaque", png([[p + (255,) for p in row] for row in rgb], 8, 6), RED, BLUE),
        ("palette", png(index, 8, 3, before=[palette]), RED, BLUE),
        ("palette 1 bit", png(index, 1, 3, before=[palette]), RED, BLUE),
        ("16 bits", png(wide, 16, 2), RED, BLUE),
        ("interlaced", png(rgb, 8, 2, interlace=True), RED, BLUE),
        ("second giant IHDR", png(rgb, 8, 2, after_header=[ihdr(100000, 100000, 16, 6)]), RED, BLUE),
        ("data far past the picture", png(rgb, 8, 2, extra_data=200), RED, BLUE),
        ("grey", png([[(255 if p == (3,) else 85,) for p in row] for row in grey], 8, 0), (255,) * 3, (85,) * 3),
        ("2-bit grey", png(grey, 2, 0), (255,) * 3, (85,) * 3),
        ("interlaced 2-bit grey", png(grey, 2, 0, interlace=True), (255,) * 3, (85,) * 3),
    ]


def fixture():
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids = []
    for i, rotation in enumerate(ROTATIONS):
        kids.append(b"%d 0 R" % (10 + i))
        objects[10 + i] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate %d >>" % rotation
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
    return make_fixtures.assemble(objects)


ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", t.SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = t.SOURCE / "web" / "node_modules" / "pako"


def page_engine():
    """The environment for the page engine's command-line twin, or None when it is not built."""
    if not (ENGINE / "tarvik-engine.wasm").is_file() or not (PAKO / "package.json").is_file():
        return None
    if t.run(["node", "--version"]).returncode != 0:
        return None
    return dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))


def job_call(work, name, pdf, options, out=None, tag="options"):
    """The arguments of one job, its options in a file of `tag`."""
    path = work / f"{tag}.json"
    path.write_text(json.dumps(options))
    return [name, pdf, "@" + str(path)] + (["-o", out] if out else [])


def job_answer(r):
    try:
        return json.loads(r.stdout.decode().strip().splitlines()[-1])
    except (ValueError, IndexError):
        return {"ok": False, "stderr": r.stderr.decode(errors="replace")[-500:]}


def job(work, name, pdf, options, out=None):
    return job_answer(t.run([JOB, *job_call(work, name, pdf, options, out)], timeout=600))


def signatures(image):
    return [{"id": f"sig{p}", "pageNumber": p, "colour": "#000000", "kind": "signature", "box": BOX,
             "image": {"$bytes": list(image)}, "imageType": "png"} for p in range(1, len(ROTATIONS) + 1)]


def ppm(path):
    data = path.read_bytes()
    head = data.split(maxsplit=4)
    return int(head[1]), int(head[2]), head[4][:]


def pixel(image, x, y):
    w, _, data = image
    o = (y * w + x) * 3
    return tuple(data[o:o + 3])


def renders(work, pdf, tag):
    """Per page, the poppler and the mupdf rendering at 72 dpi."""
    out = []
    for page in range(1, len(ROTATIONS) + 1):
        prefix = work / f"{tag}-p{page}"
        t.run(["pdftoppm", "-r", "72", "-f", page, "-l", page, "-singlefile", pdf, prefix])
        mu = work / f"{tag}-m{page}.ppm"
        t.run(["mutool", "draw", "-q", "-r", "72", "-F", "ppm", "-o", mu, pdf, page])
        out.append({"poppler": ppm(prefix.with_suffix(".ppm")), "mupdf": ppm(mu)})
    return out


def close(a, b, tolerance=10):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def check_upright(f, name, pages, top_left, rest):
    x0, y0, x1, y1 = BOX
    mx, my = (x0 + x1) // 2, (y0 + y1) // 2
    spots = {"top left": ((x0 + mx) // 2, (y0 + my) // 2, top_left), "top right": ((mx + x1) // 2, (y0 + my) // 2, rest),
             "bottom left": ((x0 + mx) // 2, (my + y1) // 2, rest), "bottom right": ((mx + x1) // 2, (my + y1) // 2, rest)}
    for page, by_tool in enumerate(pages):
        for tool, image in by_tool.items():
            for spot, (x, y, want) in spots.items():
                got = pixel(image, x, y)
                f.check(close(got, want), f"{name}, rotation {ROTATIONS[page]}, {tool}: {spot} is {got}, not {want}")
            outside = pixel(image, x0 - 10, y0 - 10)
            f.check(close(outside, (255, 255, 255)), f"{name}, rotation {ROTATIONS[page]}, {tool}: outside is {outside}")


def structure(f, pdf, masked):
    """BBox, Matrix and SMask of each page's signature appearance."""
    r = t.run(["qpdf", "--json", "--json-stream-data=none", pdf])
    objects = json.loads(r.stdout)["qpdf"][1]

    def get(ref):
        o = objects["obj:" + ref]
        return o["stream"]["dict"] if "stream" in o else o["value"]

    w, h = BOX[2] - BOX[0], BOX[3] - BOX[1]
    matrices = {0: None, 90: [0, 1, -1, 0, h, 0], 180: [-1, 0, 0, -1, w, h], 270: [0, -1, 1, 0, 0, w]}
    kids = get(get(objects["trailer"]["value"]["/Root"])["/Pages"])["/Kids"]
    for page, kid in enumerate(kids):
        rotation = ROTATIONS[page]
        annots = get(kid)["/Annots"]
        stamp = get(annots[0]) if isinstance(annots, list) else get(get(annots)[0])
        form = get(stamp["/AP"]["/N"])
        f.check(form["/BBox"] == [0, 0, w, h], f"rotation {rotation}: BBox {form['/BBox']}")
        f.check(form.get("/Matrix") == matrices[rotation], f"rotation {rotation}: Matrix {form.get('/Matrix')}")
        image = get(form["/Resources"]["/XObject"]["/Im0"])
        # (qpdf lists keys sorted: their order is the unit tests' to check)
        f.check(("/SMask" in image) == masked, f"rotation {rotation}: image keys {list(image)}")
        if masked:
            mask = get(image["/SMask"])
            f.check(mask["/ColorSpace"] == "/DeviceGray" and mask["/Width"] == SIZE, f"soft mask {mask}")


def peak_rss_kb(args):
    """The peak resident set of one run of a program, from a child of its own."""
    probe = ("import resource, subprocess, sys\n"
             "subprocess.run(sys.argv[1:], capture_output=True)\n"
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    r = subprocess.run([sys.executable, "-c", probe, *map(str, args)], capture_output=True, timeout=600)
    return int(r.stdout.decode().strip() or 0)


def main():
    t.need("qpdf", "pdftoppm", "mutool")
    f = t.Failures()
    work = t.scratch()
    src = work / "pages.pdf"
    src.write_bytes(fixture())

    # The refusal of a giant picture: before any image data is read.
    giant = b"\x89PNG\r\n\x1a\n" + ihdr(100000, 100000, 8, 6) + chunk(b"IDAT", zlib.compress(bytes(1 << 20)))
    (work / "giant.json").write_text(json.dumps({"add": signatures(giant)[:1]}))
    started = time.monotonic()
    kb = peak_rss_kb([JOB, "writeAnnotations", src, "@" + str(work / "giant.json"), "-o", work / "giant.pdf"])
    elapsed = time.monotonic() - started
    answer = job(work, "writeAnnotations", src, {"add": signatures(giant)[:1]}, work / "giant.pdf")
    f.check(not answer.get("ok") and answer.get("code") == "LIMIT_EXCEEDED" and answer.get("message") == "Signature image exceeds the pixel limit.",
            f"giant picture: {answer}")
    f.check(not (work / "giant.pdf").exists(), "giant picture: a file was written")
    f.check(kb < 200 * 1024, f"giant picture: peak RSS {kb} kB")
    print(f"giant picture refused in {elapsed:.2f} s, peak RSS {kb} kB")

    # A mask where the picture has transparency.
    translucent = png([[p + (128 if p == RED else 255,) for p in row] for row in picture(RED, BLUE)], 8, 6)
    out = work / "translucent.pdf"
    answer = job(work, "writeAnnotations", src, {"add": signatures(translucent)}, out)
    f.check(answer.get("ok"), f"translucent: {answer}")
    if answer.get("ok"):
        structure(f, out, True)

    wasm = page_engine()
    if wasm is None:
        print("the page engine is not built: no comparison of the two builds")
    base = None
    twins = []  # (name, native answer, native document, the page engine's document)
    page_calls = []  # the page engine's jobs, run in one go at the end
    for k, (name, image, top_left, rest) in enumerate([("translucent", translucent, None, None)] + variants()):
        if wasm:
            native, paged = work / f"native-{k}.pdf", work / f"paged-{k}.pdf"
            a = job(work, "writeAnnotations", src, {"add": signatures(image)}, native)
            page_calls.append(["job", *job_call(work, "writeAnnotations", src, {"add": signatures(image)}, paged,
                                                f"paged-{k}")])
            twins.append((name, a, native, paged))
        if top_left is None:
            continue
        out = work / "signed.pdf"
        answer = job(work, "writeAnnotations", src, {"add": signatures(image)}, out)
        if not answer.get("ok"):
            f.add(f"{name}: {answer}")
            continue
        r = t.run(["qpdf", "--check", out])
        f.check(r.returncode == 0, f"{name}: qpdf --check: {r.stdout.decode(errors='replace')[-300:]}")
        structure(f, out, False)
        pages = renders(work, out, name.replace(" ", "_"))
        check_upright(f, name, pages, top_left, rest)
        if name in ("RGB", "grey"):
            base = pages
        elif base is not None:
            for page, by_tool in enumerate(pages):
                for tool, image in by_tool.items():
                    ref = base[page][tool][2]
                    same = ref == image[2] or (
                        len(ref) == len(image[2]) and all(abs(a - b) <= 10 for a, b in zip(ref, image[2])))
                    f.check(same, f"{name}, rotation {ROTATIONS[page]}, {tool}: renders unlike its twin")
    if wasm:
        page_calls.append(["job", *job_call(work, "writeAnnotations", src, {"add": signatures(giant)[:1]},
                                            work / "g.pdf", "paged-giant")])
        *answers, giant_run = wasm_batch.run_calls(wasm, page_calls)
        for (name, a, native, paged), r in zip(twins, answers):
            b = job_answer(r)
            f.check(a == b and native.read_bytes() == paged.read_bytes(), f"{name}: the page engine writes otherwise: {b}")
        giant_answer = job_answer(giant_run)
        f.check(giant_answer.get("message") == "Signature image exceeds the pixel limit.", f"page engine: {giant_answer}")
        print(f"{len(twins)} outputs the same from both builds")
    f.end("signature appearances: structure, upright renders and twins as expected")


if __name__ == "__main__":
    main()
