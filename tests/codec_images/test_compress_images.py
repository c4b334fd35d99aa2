"""compressImages against outside tools, on the fixtures of compress_fixtures.py and on
every corpus PDF:
- when the job says `changed`, the output is smaller, passes qpdf --check when the input
  did, has the same page count and pdftotext text, pdfimages -list shows each replaced
  image as an 8-bit gray or RGB JPEG at the size its item gives, and every page rendered
  at 72 dpi is within PSNR 30 dB of the input's (20 dB where a replaced image was CMYK,
  4-component ICC or indexed: the plain CMYK formula is not pdftoppm's conversion);
- when it does not, the output bytes are the input's;
- the fixtures' statuses, sizes and refusals are the expected ones;
- the page engine (Node) gives the same answer and the same bytes for every case.
The corpus files the job refuses are counted by reason."""
import collections
import concurrent.futures
import json
import os
import shutil
import sys
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "images"))
sys.path.insert(0, os.path.dirname(__file__))
import tarvik_test as t  # noqa: E402
import imagetools as it  # noqa: E402

it.use_debian_python()
import compress_fixtures  # noqa: E402

JOBS = 4
ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", t.SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = t.SOURCE / "web" / "node_modules" / "pako"
WASM_TOOL = t.SOURCE / "tests" / "wasm" / "wasm_tool.mjs"
LOW_FIDELITY = {"cmyk", "index"}
PATTERN = "a small colour test pattern drawn large: JPEG at quality 75 keeps it only to about 26-30 dB"
SHORT = ("image data shorter than the image (its predictor Columns do not match the width): pdftoppm fills the "
         "missing rows its own way, the decoder with black")
# Files whose pages need not be within the PSNR bounds, and why.
PSNR_EXCEPTIONS = {
    "qpdf/qpdf__qtest__qpdf__png-filters.pdf": PATTERN,
    "qpdf/qpdf__qtest__qpdf__png-filters-decoded.pdf": PATTERN,
    "qpdf/qpdf__qtest__qpdf__image-streams-small.pdf": PATTERN,
    "qpdf/qpdf__qtest__qpdf__png-filters-1-column.pdf": SHORT,
    "qpdf/qpdf__qtest__qpdf__png-filters-no-columns.pdf": SHORT,
    "qpdf/qpdf__qtest__qpdf__png-filters-no-columns-decoded.pdf": SHORT,
    "qpdf/qpdf__qtest__qpdf__fax-decode-parms.pdf": ("an unchanged fax page whose MediaBox the writer rounds "
                                                     "(660.0762001524 to 660.0762): its fine edges move"),
}


def native(pdf, options, out):
    r = t.run([t.tool("tarvik-job"), "compressImages", pdf, options, "-o", out], timeout=600)
    try:
        answer = json.loads(r.stdout.decode().strip())
    except ValueError:
        answer = {"ok": False, "code": "NO_ANSWER", "message": r.stderr.decode(errors="replace")[-300:]}
    return r.stdout.decode().strip(), answer


def listing(pdf):
    r = t.run(["pdfimages", "-list", pdf], timeout=120)
    rows = []
    for line in r.stdout.decode(errors="replace").splitlines()[2:]:
        f = line.split()
        if len(f) >= 11 and f[10].isdigit():
            rows.append({"page": int(f[0]), "type": f[2], "w": int(f[3]), "h": int(f[4]), "color": f[5],
                         "comp": int(f[6]), "bpc": int(f[7]), "enc": f[8], "object": int(f[10])})
    return rows


def npages(pdf):
    r = t.run(["qpdf", "--show-npages", pdf], timeout=60)
    return r.stdout.decode().strip() if r.returncode in (0, 3) else None


def text_of(pdf):
    return t.run(["pdftotext", "-q", pdf, "-"], timeout=300).stdout


def qpdf_ok(pdf):
    return t.run(["qpdf", "--check", pdf], timeout=300).returncode in (0, 3)


def worst_psnr(tmp, a, b, low_pages):
    """The lowest page PSNR below its page's threshold: (page, psnr, threshold) or None;
    also the lowest PSNR of all."""
    pa, pb = tmp / "a", tmp / "b"
    pa.mkdir()
    pb.mkdir()
    t.run(["pdftoppm", "-r", "72", a, pa / "p"], timeout=600)
    t.run(["pdftoppm", "-r", "72", b, pb / "p"], timeout=600)
    worst, below = float("inf"), None
    names = sorted(os.listdir(pa))
    if sorted(os.listdir(pb)) != names:
        return (0, 0.0, 30), 0.0
    for name in names:
        page = int(name.rsplit("-", 1)[1].split(".")[0])
        x, y = it.read_netpbm(pa / name), it.read_netpbm(pb / name)
        value = it.psnr(x, y) if x.shape == y.shape else 0.0
        threshold = 20 if page in low_pages else 30
        worst = min(worst, value)
        if value < threshold and below is None:
            below = (page, value, threshold)
    return below, worst


def check_output(label, pdf, out, answer, tmp):
    """What is wrong with a job's output; empty when nothing."""
    problems = []
    source = Path(pdf).read_bytes()
    written = Path(out).read_bytes() if Path(out).exists() else None
    if not answer.get("ok"):
        return problems
    if written is None:
        return [f"{label}: no output written"]
    if not answer["changed"]:
        if written != source:
            problems.append(f"{label}: unchanged, yet the output differs from the input")
        return problems
    if len(written) >= len(source):
        problems.append(f"{label}: changed but not smaller ({len(written)} >= {len(source)})")
    if qpdf_ok(pdf) and not qpdf_ok(out):
        problems.append(f"{label}: qpdf --check fails on the output")
    if npages(pdf) != npages(out):
        problems.append(f"{label}: page count {npages(pdf)} became {npages(out)}")
    if text_of(pdf) != text_of(out):
        problems.append(f"{label}: pdftotext differs")
    replaced = {item["objectNumber"]: item for item in answer["imageReport"]["items"]
                if item["status"] in ("recompressed", "downsampled_and_recompressed")}
    before = listing(pdf)
    low_pages = {row["page"] for row in before if row["object"] in replaced and
                 (row["color"] in LOW_FIDELITY or (row["color"] == "icc" and row["comp"] == 4))}
    # Objects are renumbered in ascending order: the n-th surviving object is number n.
    after = listing(out)
    shown = {}
    for row in after:
        shown.setdefault((row["w"], row["h"]), []).append(row)
    for number, item in replaced.items():
        rows = shown.get((item["outputWidth"], item["outputHeight"]), [])
        # pdfimages names DeviceGray and DeviceRGB "icc" where the page has a DefaultGray or DefaultRGB.
        if rows and not any(r["enc"] == "jpeg" and r["bpc"] == 8 and r["comp"] in (1, 3) and
                            r["color"] in ("gray", "rgb", "icc") for r in rows):
            problems.append(f"{label}: image {number} is not shown as an 8-bit gray or RGB JPEG "
                            f"of {item['outputWidth']}x{item['outputHeight']}: {rows[0]}")
    drawn = {row["object"] for row in before}
    if any(n in drawn for n in replaced) and not any(r["enc"] == "jpeg" for r in after):
        problems.append(f"{label}: pdfimages shows no JPEG in the output")
    if label in PSNR_EXCEPTIONS:
        return problems
    below, worst = worst_psnr(tmp, pdf, out, low_pages)
    if below:
        problems.append(f"{label}: page {below[0]} renders at PSNR {below[1]:.1f} dB (below {below[2]})")
    return problems


def fixture_expectations(paths):
    """(label, pdf, options, check of the answer -> message or None)."""
    def statuses(*want):
        def check(a):
            got = [(i["objectNumber"], i["status"]) for i in a.get("imageReport", {}).get("items", [])]
            return None if got == list(want) else f"statuses {got}"
        return check

    def sized(w, h):
        def check(a):
            items = a.get("imageReport", {}).get("items", [])
            got = [(i["outputWidth"], i["outputHeight"], i["status"]) for i in items]
            return None if got == [(w, h, "downsampled_and_recompressed")] else f"sizes {got}"
        return check

    def refused(reason):
        return lambda a: None if a.get("details", {}).get("reason") == reason else f"answer {a}"

    return [
        ("photo-rgb", paths["photo-rgb"], "{}", sized(2000, 1414)),
        ("photo-rgb strong", paths["photo-rgb"], '{"preset":"strong"}', sized(1280, 905)),
        ("photo-gray", paths["photo-gray"], "{}", sized(2000, 1417)),
        ("photo-gray 4:4:4", paths["photo-gray"], '{"subsampling":"4:4:4","quality":90}', sized(2000, 1417)),
        ("drawn-small 150 dpi", paths["drawn-small"], '{"targetDpi":150}', sized(625, 417)),
        ("drawn-small", paths["drawn-small"], "{}", sized(2000, 1333)),
        ("masks", paths["masks"], "{}",
         statuses((10, "recompressed"), (11, "skipped_masked"), (12, "skipped_masked"), (13, "skipped_masked"),
                  (14, "skipped_small"), (15, "skipped_masked"), (16, "skipped_masked"))),
        ("cmyk-inverted", paths["cmyk-inverted"], "{}", statuses((10, "recompressed"))),
        ("kept", paths["kept"], "{}", statuses((10, "kept_original"), (11, "kept_original"), (12, "kept_original"))),
        ("text-altered", paths["text-altered"], "{}", refused("COMPRESSION_VERIFY_FAILED")),
        ("many", paths["many"], "{}", refused("IMAGE_COUNT_LIMIT_EXCEEDED")),
        ("many, raised limit", paths["many"], '{"limits":{"maxImages":501}}', lambda a: None if a.get("ok") else f"{a}"),
    ]


def parity(cases, tmp, natives, f):
    """The page engine's answers and documents against the native ones; the count alike."""
    if not (ENGINE / "tarvik-engine.mjs").is_file():
        print(f"parity skipped: the page engine is not built ({ENGINE})")
        return None
    if not (PAKO / "package.json").is_file() or not shutil.which("node"):
        print("parity skipped: node or pako is missing")
        return None
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))
    lines = [json.dumps(["compressImages", str(pdf), options, str(tmp / f"w{i}.pdf")])
             for i, (_, pdf, options) in enumerate(cases)]
    chunks = [list(range(len(cases)))[k::JOBS] for k in range(JOBS)]

    def batch(k):
        lst = tmp / f"batch{k}.txt"
        lst.write_text("".join(lines[i] + "\n" for i in chunks[k]))
        r = t.run(["node", WASM_TOOL, "batch", lst], env=env, timeout=3600)
        if r.returncode != 0:
            raise RuntimeError(r.stderr.decode(errors="replace")[-500:])
        return dict(zip(chunks[k], r.stdout.decode().splitlines()))

    answers = {}
    with concurrent.futures.ThreadPoolExecutor(JOBS) as ex:
        for part in ex.map(batch, range(JOBS)):
            answers.update(part)
    alike = 0
    for i, (label, pdf, options) in enumerate(cases):
        text, answer, out = natives[i]
        status, _, wtext = answers[i].partition(" ")
        wpath = tmp / f"w{i}.pdf"
        if (status == "ok") != bool(answer.get("ok")) or wtext != text:
            f.add(f"{label}: the page engine answers otherwise\n  native: {text[:300]}\n  wasm:   {wtext[:300]}")
            continue
        ndoc = Path(out).read_bytes() if answer.get("ok") else None
        wdoc = wpath.read_bytes() if wpath.exists() else None
        if ndoc != wdoc:
            f.add(f"{label}: the page engine writes other bytes ({len(ndoc or b'')} / {len(wdoc or b'')})")
            continue
        alike += 1
    return alike


def main():
    t.need("qpdf", "pdftotext", "pdfimages", "pdftoppm")
    pdfs = t.corpus_pdfs(hard=PSNR_EXCEPTIONS)
    tmp = t.scratch()
    paths = compress_fixtures.make_fixtures(str(tmp / "fixtures"))
    expectations = fixture_expectations(paths)
    cases = [(label, pdf, options) for label, pdf, options, _ in expectations]
    cases += [(str(p.relative_to(t.CORPUS)), str(p), "{}") for p in pdfs]
    f = t.Failures()

    def one(i):
        label, pdf, options = cases[i]
        out = tmp / f"n{i}.pdf"
        text, answer = native(pdf, options, out)
        work = tmp / f"check{i}"
        work.mkdir()
        return (text, answer, out), check_output(label, pdf, out, answer, work)

    with concurrent.futures.ThreadPoolExecutor(JOBS) as ex:
        results = list(ex.map(one, range(len(cases))))
    natives = [r[0] for r in results]
    for _, problems in results:
        for p in problems:
            f.add(p)
    for i, (label, _, _, expect) in enumerate(expectations):
        message = expect(natives[i][1])
        if message:
            f.add(f"{label}: {message}")

    refusals = collections.Counter()
    changed = unchanged = 0
    for i in range(len(expectations), len(cases)):
        answer = natives[i][1]
        if not answer.get("ok"):
            refusals[f"{answer.get('code')} {answer.get('details', {}).get('reason', answer.get('message', ''))[:70]}"] += 1
        elif answer["changed"]:
            changed += 1
        else:
            unchanged += 1
    alike = parity(cases, tmp, natives, f)
    print(f"{len(pdfs)} corpus PDFs: {changed} changed, {unchanged} returned unchanged, "
          f"{sum(refusals.values())} refused")
    for reason, count in refusals.most_common():
        print(f"  {count} {reason}")
    if alike is not None:
        print(f"page engine: {alike} of {len(cases)} cases with the same answer and bytes")
    f.finish(len(cases))


if __name__ == "__main__":
    main()
