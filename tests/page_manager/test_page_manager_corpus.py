"""The page manager over the corpus, through tarvik-dev pages.

Inspection, on every unencrypted PDF that qpdf reads: pageCount is qpdf --show-npages and
every page's size is the visible box pdfinfo -box reports (CropBox within MediaBox),
exchanged for turned pages, within 0.01 (a page tree the engine's bounded walk refuses gives
"This PDF has a damaged page tree." instead). A copy encrypted with a user password gives
pageCount 0 and the encryption sentence; the signed qpdf file gives the signature sentence
and some tagged file rotationOnlyReason or reorderOnlyReason. Edit, on the untagged files that qpdf --check
passes cleanly and the inspection accepts (a sample of them), with reverse, delete page 2,
extract with a repeat, rotate, a blank page and a merge with the next file: the output
passes qpdf --check without warnings, has the plan's page count, each page reads its
source page's words with pdftotext and has its boxes and rotation; after delete and
extract qpdf sees exactly as many page objects as pages. The page engine (WebAssembly,
under Node) writes the same bytes for the first edits (skipped without it)."""
# ctest-timeout: 1800
import concurrent.futures
import json
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402
import wasm_batch  # noqa: E402

DEV = t.tool("tarvik-dev")
SECONDS = 120
EDITED_FILES = 30  # files edited (spread over the accepted ones)
PARITY_FILES = 6
ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", t.SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = t.SOURCE / "web" / "node_modules" / "pako"

# Pages whose text pdftotext reads otherwise in any copy, and why.
OTHER_READINGS = {
    # /Fields is not an array: poppler leaves the source's form alone, but draws the radio
    # button's on state from NeedAppearances once the copy's form is sound.
    "qpdf__qtest__qpdf__form-bad-fields-array.pdf": "poppler draws the copy's repaired form",
}
# poppler drops a lone '-' of a table cell once the page is turned (so it does after qpdf --rotate).
TURNED_READINGS = {"011-google-doc-document__google-doc-document.pdf"}

BOX = re.compile(r"^Page\s+(\d+)\s+(rot|MediaBox|CropBox):\s+(.*)$")


def dev(*args):
    return t.run([DEV, "pages", *args], timeout=SECONDS)


def answer(r):
    try:
        return json.loads(r.stdout)
    except ValueError:
        return None


def encrypted(path):
    r = t.run(["qpdf", "--show-encryption", path], timeout=SECONDS)
    return r.returncode != 0 or b"File is not encrypted" not in r.stdout


def boxes(path, count):
    r = t.run(["pdfinfo", "-f", "1", "-l", str(count), "-box", path], timeout=SECONDS)
    if r.returncode != 0:
        return None
    info = {}
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        m = BOX.match(line)
        if m:
            value = m.group(3).split() if m.group(2) != "rot" else int(m.group(3))
            info.setdefault(int(m.group(1)), {})[m.group(2)] = value
    return [info.get(i + 1, {}) for i in range(count)]


def visible(page):
    m = [float(v) for v in page["MediaBox"]]
    c = [float(v) for v in page.get("CropBox", page["MediaBox"])]
    w = min(m[2], c[2]) - max(m[0], c[0])
    h = min(m[3], c[3]) - max(m[1], c[1])
    if w <= 0 or h <= 0:
        w, h = m[2] - m[0], m[3] - m[1]
    return (h, w) if page.get("rot", 0) in (90, 270) else (w, h)


def page_texts(path):
    r = t.run(["pdftotext", path, "-"], timeout=SECONDS)
    if r.returncode != 0 or b"reconstruct" in r.stderr:
        return None
    return r.stdout.decode("utf-8", "replace").split("\f")[:-1]


def same_words(a, b, turned):
    if turned:
        return sorted("".join(a.split())) == sorted("".join(b.split()))
    return sorted(a.split()) == sorted(b.split())


def page_objects(path):
    """The number of objects whose /Type is /Page, as qpdf lists the file's objects."""
    r = t.run(["qpdf", "--json=2", "--json-key=qpdf", path], timeout=SECONDS)
    try:
        objects = json.loads(r.stdout)["qpdf"][1] if r.returncode in (0, 3) else None
    except (ValueError, KeyError, IndexError):
        objects = None
    if objects is None:
        return None
    count = 0
    for entry in objects.values():
        value = entry.get("value") if isinstance(entry, dict) else None
        if value is None and isinstance(entry, dict) and isinstance(entry.get("stream"), dict):
            value = entry["stream"].get("dict")
        if isinstance(value, dict) and value.get("/Type") == "/Page":
            count += 1
    return count


def inspect_file(path):
    """(path, inspection or None, failure text or None)."""
    if encrypted(path):
        return path, None, None
    npages = t.run(["qpdf", "--show-npages", path], timeout=SECONDS)
    if npages.returncode not in (0, 3):
        return path, None, None
    expected = int(npages.stdout.split()[0])
    r = dev("inspect", path)
    got = answer(r)
    if got is None:
        return path, None, f"{path.name}: no answer ({r.stderr[-200:]!r})"
    if "error" in got:
        # Out of range, or a page tree the engine's bounded walk refuses (deeper than 256
        # levels, pages that are not objects of their own): refused everywhere alike.
        if expected == 0 or expected > 5000 or got["error"] == "This PDF has a damaged page tree.":
            print(f"refused {path.name}: {got['error']}")
            return path, None, None
        return path, None, f"{path.name}: inspection failed: {got['error']}"
    if got["pageCount"] != expected:
        return path, None, f"{path.name}: pageCount {got['pageCount']}, qpdf {expected}"
    info = boxes(path, expected)
    if info is not None and len(got["pages"]) == expected:
        for i, (page, box) in enumerate(zip(got["pages"], info)):
            if "MediaBox" not in box:
                continue
            w, h = visible(box)
            if abs(page["width"] - w) > 0.01 or abs(page["height"] - h) > 0.01:
                return path, got, f"{path.name} page {i + 1}: {page} but pdfinfo {w} x {h}"
    return path, got, None


def check_output(fails, label, out, plan, sources):
    """The output against its plan: qpdf, count, words, boxes, rotation."""
    r = t.run(["qpdf", "--check", out], timeout=SECONDS)
    if r.returncode != 0:
        fails.add(f"{label}: qpdf --check {r.returncode}: {r.stdout[-300:]!r}")
        return
    count = len(plan)
    got = boxes(out, count)
    texts = page_texts(out)
    if got is None or len(got) != count or not got[-1]:
        fails.add(f"{label}: pdfinfo does not see {count} pages")
        return
    source_info = {sid: (boxes(p, 5000), page_texts(p)) for sid, p in sources.items()}
    for i, entry in enumerate(plan):
        if entry["sourceId"] == "blank":
            if [float(v) for v in got[i]["MediaBox"]] != [0, 0, entry["width"], entry["height"]]:
                fails.add(f"{label} page {i + 1}: blank page box {got[i]['MediaBox']}")
            continue
        sinfo, stexts = source_info[entry["sourceId"]]
        src = sinfo[entry["page"] - 1] if sinfo else None
        turn = entry.get("rotate", 0)
        if src and "MediaBox" in src:
            if [float(v) for v in got[i]["MediaBox"]] != [float(v) for v in src["MediaBox"]]:
                fails.add(f"{label} page {i + 1}: MediaBox {got[i]['MediaBox']} vs {src['MediaBox']}")
            if got[i].get("rot", 0) != (src.get("rot", 0) + turn) % 360:
                fails.add(f"{label} page {i + 1}: rotation {got[i].get('rot')} vs {src.get('rot')} + {turn}")
        name = Path(sources[entry["sourceId"]]).name
        if name in OTHER_READINGS or (turn and name in TURNED_READINGS):
            continue
        if texts is not None and stexts is not None and i < len(texts) and entry["page"] - 1 < len(stexts):
            if not same_words(texts[i], stexts[entry["page"] - 1], turn != 0):
                fails.add(f"{label} page {i + 1}: text differs from source page {entry['page']}")


def main():
    t.need("qpdf", "pdfinfo", "pdftotext")
    files = t.corpus_pdfs(hard=["qpdf__qtest__qpdf__digitally-signed.pdf", "debian/ucode_bugs.pdf", *OTHER_READINGS,
                                 *TURNED_READINGS])
    fails = t.Failures()
    work = t.scratch()
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        inspected = list(pool.map(inspect_file, files))
    accepted = []
    for path, got, failure in inspected:
        if failure:
            fails.add(failure)
        elif (got and "unsupportedReason" not in got and "rotationOnlyReason" not in got
              and "reorderOnlyReason" not in got and got["pageCount"] >= 1):
            accepted.append((path, got))
    print(f"inspected {len(inspected)}, editable {len(accepted)}")
    by_name = {p.name: g for p, g, _ in inspected}
    signed = by_name.get("qpdf__qtest__qpdf__digitally-signed.pdf")
    if signed is not None:
        fails.check(signed.get("unsupportedReason") ==
                    "Digitally signed PDFs cannot be reorganised without invalidating their signatures.",
                    f"the signed qpdf file: {signed}")
    tagged = [p.name for p, g, _ in inspected if g and ("rotationOnlyReason" in g or "reorderOnlyReason" in g)]
    fails.check(len(tagged) > 0, "no tagged corpus file gives rotationOnlyReason or reorderOnlyReason")
    print(f"tagged (rotation or reordering only): {len(tagged)}")

    # An encrypted copy of a small file.
    small = min((p for p, g in accepted), key=lambda p: p.stat().st_size, default=None)
    if small:
        locked = work / "locked.pdf"
        t.run(["qpdf", "--encrypt", "u", "o", "256", "--", small, locked], timeout=SECONDS)
        got = answer(dev("inspect", locked))
        fails.check(
            got == {"pageCount": 0, "pages": [],
                    "unsupportedReason": "Encrypted PDFs are not supported by page management yet."},
            f"encrypted copy: {got}")
        opened = answer(dev("inspect", locked, json.dumps({"password": "u"})))
        fails.check(opened and opened.get("pageCount", 0) >= 1, f"encrypted copy with its password: {opened}")

    clean = [(p, g) for p, g in accepted if t.run(["qpdf", "--check", p], timeout=SECONDS).returncode == 0]
    step = max(1, len(clean) // EDITED_FILES)
    chosen = clean[::step][:EDITED_FILES]
    parity_env = None
    if ENGINE.is_dir() and (PAKO / "package.json").is_file() and t.run(["node", "--version"]).returncode == 0:
        parity_env = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))
    else:
        print("SKIP parity: the page engine or pako is absent")

    edits = 0
    parity = []  # (label, the page engine's arguments, native stdout, native output, the page engine's)
    for n, (path, got) in enumerate(chosen):
        count = got["pageCount"]
        other = chosen[(n + 1) % len(chosen)]
        orig = lambda k, **kw: dict(sourceId="original", page=k, **kw)  # noqa: E731
        plans = {"reverse": [orig(k) for k in range(count, 0, -1)],
                 "rotate": [orig(1, rotate=90)] + [orig(k) for k in range(2, count + 1)],
                 "blank": [orig(1), {"sourceId": "blank", "width": 300, "height": 400}]}
        if count >= 2:
            plans["delete"] = [orig(k) for k in range(1, count + 1) if k != 2]
            plans["extract"] = [orig(count), orig(1), orig(1)]
        plans["merge"] = [orig(1), {"sourceId": "other", "page": 1}]
        for name, plan in plans.items():
            if len(plan) > 400:
                continue
            label = f"{path.name} {name}"
            out = work / f"{n}-{name}.pdf"
            args = ["edit", path, json.dumps(plan)]
            if name == "merge":
                args += ["--source", f"other={other[0]}"]
            r = dev(*args, "-o", out)
            result = answer(r)
            if result is None or "error" in result:
                # A refusal is a sentence; the only ones this table can meet are those of a
                # repeated page that cannot be drawn as a stamp or a bookmark tree.
                fails.check(result is not None and result["error"].endswith("."), f"{label}: {result} {r.stderr[-200:]!r}")
                continue
            edits += 1
            check_output(fails, label, out, plan, {"original": path, "other": other[0]})
            if name in ("delete", "extract"):
                objects = page_objects(out)
                fails.check(objects == len(plan), f"{label}: {objects} page objects for {len(plan)} pages")
            if parity_env and n < PARITY_FILES:
                wasm_out = work / f"{n}-{name}-wasm.pdf"
                parity.append((label, ["pages", *args, "-o", wasm_out], r.stdout, out, wasm_out))
    for (label, _, stdout, out, wasm_out), wr in zip(parity, wasm_batch.run_calls(parity_env, [p[1] for p in parity])):
        fails.check(wr.stdout == stdout, f"{label}: page engine answered {wr.stdout[:200]!r}")
        fails.check(wasm_out.is_file() and wasm_out.read_bytes() == out.read_bytes(),
                    f"{label}: the page engine wrote other bytes")
    print(f"edits {edits} on {len(chosen)} files, {len(parity)} of them also by the page engine")
    fails.finish(len(inspected))


main()
