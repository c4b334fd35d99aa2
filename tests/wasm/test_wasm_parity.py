"""The page engine (WebAssembly, run under Node) against the native engine, byte for byte:
DEFLATE output at levels 1 and 6 and under the parity rule, inflate results and
messages (including the output cap and truncated, damaged and trailing data), job
answers for every offered and refused job name, and, over the shared corpus, the
documents of unprotect (written as the page engine writes) and compress, the protected copies as
the native engine decrypts them, the reports of extractText and search, and the copies
duplicatePages writes of the unencrypted files' first page.

Needs the module from the emscripten build (build/wasm-check/page-engine, or
TARVIK_PAGE_ENGINE) and pako from web/node_modules; skips when either is absent."""
import concurrent.futures
import json
import os
import random
import re
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import wasm_batch  # noqa: E402
from pdf_fixtures import minimal_pdf  # noqa: E402
from tarvik_test import CORPUS, SOURCE, Failures, corpus_pdfs, need, run, scratch, skip, tool  # noqa: E402

HERE = Path(__file__).resolve().parent
ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = SOURCE / "web" / "node_modules" / "pako"
JOBS = len(os.sched_getaffinity(0)) or 4
CAP = 104857600

# The offered jobs, then refused ones (not ported, unknown, wrong case, empty).
JOB_NAMES = ["search", "inspect", "protect", "compress", "readForm", "fillForm", "unprotect", "readOutline",
             "editOutline", "extractText", "organisePages", "extractImages", "duplicatePages", "repairDocument",
             "compressImages", "readAnnotations", "writeAnnotations", "detectFormFields",
             "redact", "signWithCertificate", "renderPage", "Search", "noSuchJob", ""]


def environment():
    if not (ENGINE / "tarvik-engine.mjs").is_file() or not (ENGINE / "tarvik-engine.wasm").is_file():
        skip(f"the page engine is not built ({ENGINE}); scripts/test builds it")
    try:
        version = json.loads((PAKO / "package.json").read_text())["version"]
    except (OSError, ValueError, KeyError):
        skip(f"pako is not installed under {PAKO} (npm ci in web/)")
    if not version.startswith("2."):
        skip(f"web/ has pako {version}, not 2.x")
    need("node")
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))
    return env


def wasm(env, args, stdin=None, timeout=300):
    return run(["node", HERE / "wasm_tool.mjs", *args], input=stdin, env=env, timeout=timeout)


def text_like(rng, n):
    words = [b"BT ", b"ET\n", b"/F1 12 Tf ", b"(Hello) Tj ", b"0 0 612 792 re ", b"q ", b"Q\n", b"1 0 0 1 72 720 cm "]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words)
        if rng.random() < 0.3:
            out += str(rng.randrange(100000)).encode()
    return bytes(out[:n])


def deflate_inputs(rng):
    yield b""
    yield b"x"
    for n in (100, 258, 32768, 32769, 65536, 100000):
        yield text_like(rng, n)
        yield rng.randbytes(n)
    yield b"\0" * 300000
    # Around the parity rule's limit, where the level changes from 6 to 1.
    for n in (262144, 262145, 1 << 20):
        yield text_like(rng, n)


def far_back_match():
    """A fixed-Huffman block whose first symbol copies from before the start."""
    bits = [1, 1, 0]  # final block, fixed codes
    bits += [0, 0, 0, 0, 0, 0, 1]  # length 3 (symbol 257), codes written high bit first
    bits += [0, 0, 0, 0, 0]  # distance 1
    bits += [0] * 7  # end of block
    out = bytearray((len(bits) + 7) // 8)
    for i, b in enumerate(bits):
        out[i // 8] |= b << (i % 8)
    return bytes(out)


def inflate_cases(rng):
    """(name, data, raw, cap): valid streams and every way the inflater can refuse one."""
    text = text_like(rng, 200000)
    z = zlib.compress(text, 6)
    r = zlib.compressobj(6, zlib.DEFLATED, -15)
    raw = r.compress(text) + r.flush()
    empty = zlib.compress(b"")
    cases = [
        ("zlib", z, False, CAP), ("raw", raw, True, CAP), ("empty stream", empty, False, CAP),
        ("level 1", zlib.compress(text, 1), False, CAP), ("level 9", zlib.compress(text, 9), False, CAP),
        ("stored", zlib.compress(rng.randbytes(70000), 0), False, CAP),
        ("trailing EOL", z + b"\r\n", False, CAP), ("trailing junk", z + b"endstream", False, CAP),
        ("raw trailing junk", raw + b"\x00\xff\x13", True, CAP),
        ("no input", b"", False, CAP), ("one byte", z[:1], False, CAP), ("raw no input", b"", True, CAP),
        ("header only", z[:2], False, CAP), ("half", z[: len(z) // 2], False, CAP),
        ("no trailer", z[:-4], False, CAP), ("short trailer", z[:-1], False, CAP),
        ("raw truncated", raw[:-3], True, CAP),
        ("bad adler", z[:-1] + bytes([z[-1] ^ 1]), False, CAP),
        ("bad header check", bytes([0x78, 0x9D]) + z[2:], False, CAP),
        ("bad method", bytes([0x79, 0x9C]) + z[2:], False, CAP),
        ("window too large", bytes([0x88, 0x98]) + z[2:], False, CAP),
        ("preset dictionary", bytes([0x78, 0xBB]) + b"\0\0\0\1" + z[2:], False, CAP),
        ("preset dictionary cut", bytes([0x78, 0xBB, 0, 0]), False, CAP),
        ("bad block type", bytes([0x78, 0x9C, 0x07]) + b"\0" * 8, False, CAP),
        ("distance too far back", far_back_match(), True, CAP),
        ("zlib as raw", z, True, CAP), ("raw as zlib", raw, False, CAP),
        # The output cap: exactly full, one short, nothing allowed.
        ("cap exact", z, False, len(text)), ("cap one short", z, False, len(text) - 1),
        ("cap exact raw", raw, True, len(text)), ("cap one short raw", raw, True, len(text) - 1),
        ("cap exact no trailer", z[:-4], False, len(text)), ("cap exact bad adler", z[:-1] + bytes([z[-1] ^ 1]), False, len(text)),
        ("cap zero, empty stream", empty, False, 0), ("cap zero, data", z, False, 0),
        ("cap zero, bad header", bytes([0x78, 0x9D]) + z[2:], False, 0), ("cap zero, no input", b"", False, 0),
        ("cap 64 KiB", zlib.compress(b"\0" * 1000000), False, 65536),
    ]
    for i in range(20):
        # Random damage in the middle of a stream.
        d = bytearray(z)
        for _ in range(3):
            d[rng.randrange(2, len(d) - 4)] = rng.randrange(256)
        cases.append((f"damaged {i}", bytes(d), False, CAP))
    return cases


def inflate_call(case):
    name, data, raw, cap, *mode = case
    return ["inflate", *(["--raw"] if raw else []), "--max", str(cap), *mode], data


def compare_inflate(f, case, theirs):
    """theirs: the page engine's answer to inflate_call(case)."""
    name, data, raw, cap, *mode = case
    flags = (["--raw"] if raw else []) + ["--max", str(cap)] + mode
    ours = run([tool("tarvik-dev"), "inflate", *flags], input=data)
    got = (theirs.returncode, theirs.stdout, theirs.stderr.decode().strip())
    want = (ours.returncode, ours.stdout, ours.stderr.decode().strip())
    if got != want:
        f.add(f"inflate {name}: wasm exit {got[0]} {got[2]!r} ({len(got[1])} bytes), "
              f"native exit {want[0]} {want[2]!r} ({len(want[1])} bytes)")


def compare_deflate(f, data, mode, theirs):
    """theirs: the page engine's answer to deflate MODE of data."""
    ours = run([tool("tarvik-dev"), "deflate", mode], input=data)
    if ours.returncode != 0 or theirs.returncode != 0 or ours.stdout != theirs.stdout:
        f.add(f"deflate {mode}: {len(data)} bytes: native exit {ours.returncode} ({len(ours.stdout)} bytes), "
              f"wasm exit {theirs.returncode} ({len(theirs.stdout)} bytes) {theirs.stderr.decode()[-300:]!r}")


def native_job(job, pdf, options, out):
    r = run([tool("tarvik-job"), job, pdf, options, "-o", out], timeout=600)
    return r.returncode, r.stdout.decode().strip(), out.read_bytes() if out.exists() else None


def compare_jobs(env, f, tmp, cases, same=None):
    """cases: (label, job, pdf, options). Runs the wasm side in parallel batches; the
    answers must be identical, and so must any written documents, or, with `same`
    (label, native document path, wasm document path -> None or what differs), what it
    says of them. Answers, per job, how many documents both builds wrote alike, how many
    of those the job changed (its report says `changed`: compress hands an unchanged input
    back) and how many inputs both refused alike."""
    lines, native = [], []
    for i, (label, job, pdf, options) in enumerate(cases):
        lines.append(json.dumps([job, str(pdf), options, str(tmp / f"w{i}.pdf")]))
    chunks = [list(range(len(cases)))[k::JOBS] for k in range(JOBS)]

    def wasm_chunk(k):
        lst = tmp / f"batch{k}.txt"
        lst.write_text("".join(lines[i] + "\n" for i in chunks[k]))
        r = wasm(env, ["batch", lst], timeout=1800)
        if r.returncode != 0:
            raise RuntimeError(f"wasm batch failed: {r.stderr.decode(errors='replace')[-500:]}")
        # Reports may hold U+2028 and other characters splitlines() breaks at: line feeds only.
        return dict(zip(chunks[k], r.stdout.decode().split("\n")))

    def compare(i):
        label = cases[i][0]
        rc, text, doc = native[i]
        status, _, wtext = wasm_answers[i].partition(" ")
        wpath = tmp / f"w{i}.pdf"
        wdoc = wpath.read_bytes() if wpath.exists() else None
        if (rc == 0) != (status == "ok") or text != wtext:
            return f"{label}: answers differ\n  native: {text[:400]}\n  wasm:   {wtext[:400]}"
        if (doc is None) != (wdoc is None) or (same is None and doc != wdoc):
            return f"{label}: documents differ (native {len(doc or b'')} bytes, wasm {len(wdoc or b'')} bytes)"
        if same is not None and doc is not None:
            return same(label, tmp / f"n{i}.pdf", wpath)
        return None

    with concurrent.futures.ThreadPoolExecutor(JOBS) as ex:
        native = list(ex.map(lambda i: native_job(cases[i][1], cases[i][2], cases[i][3], tmp / f"n{i}.pdf"),
                             range(len(cases))))
        wasm_answers = {}
        for part in ex.map(wasm_chunk, range(JOBS)):
            wasm_answers.update(part)
        differences = list(ex.map(compare, range(len(cases))))
    tally = {}
    for i, (label, job, pdf, options) in enumerate(cases):
        counts = tally.setdefault(job, {"documents": 0, "changed": 0, "refused": 0})
        rc, text, doc = native[i]
        if differences[i]:
            f.add(differences[i])
        elif doc is not None:
            counts["documents"] += 1
            changed = json.loads(text).get("changed")
            counts["changed"] += 1 if changed is True or (isinstance(changed, list) and changed) else 0
        elif rc != 0:
            counts["refused"] += 1
    return tally


# Protect draws its keys, salts and the trailer's /ID at random, so its copies are held
# to each other through the native engine: decrypted, they must be the same document but
# for the /ID.
OPEN_PASSWORD = "open sesame"
PROTECT = json.dumps({"openPassword": OPEN_PASSWORD, "ownerPassword": "permissions",
                      "permissions": {"printing": False, "copying": False, "editing": False}})
TRAILER_ID = re.compile(rb"/ID\s*\[\s*<([0-9A-Fa-f]*)>\s*<([0-9A-Fa-f]*)>\s*\]")


def without_id(document):
    return TRAILER_ID.sub(lambda m: b"/ID [<" + b"0" * len(m.group(1)) + b"> <" + b"0" * len(m.group(2)) + b">]", document)


def decrypted_alike(label, native_copy, wasm_copy):
    answers = []
    for copy in (native_copy, wasm_copy):
        answers.append(native_job("unprotect", copy, json.dumps({"password": OPEN_PASSWORD}), copy.with_suffix(".open.pdf")))
    (rc, text, doc), (wrc, wtext, wdoc) = answers
    if rc != wrc or text != wtext:
        return f"{label}: the protected copies decrypt differently\n  native: {text[:400]}\n  wasm:   {wtext[:400]}"
    if (doc is None) != (wdoc is None) or (doc is not None and without_id(doc) != without_id(wdoc)):
        return f"{label}: the decrypted copies differ (native {len(doc or b'')} bytes, wasm {len(wdoc or b'')} bytes)"
    return None


def known_password(pdf):
    """The corpus README's passwords: qpdf files name theirs (U=...), two others are listed."""
    m = re.search(r"U=([^,]+?)(?:,|\.pdf$)", pdf.name)
    if m:
        return m.group(1)
    return {"005-libreoffice-writer-password__libreoffice-writer-password.pdf": "openpassword",
            "pdf-example-password.original.pdf": "test"}.get(pdf.name)


def main():
    env = environment()
    f = Failures()
    tmp = scratch()
    rng = random.Random(2024)
    checked = 0

    deflates = [(data, mode) for data in deflate_inputs(rng) for mode in ("1", "6", "--parity")]
    cases = inflate_cases(rng)
    # The prefix form, which rebuilds damaged object streams: the same inputs.
    cases += [(f"{c[0]} (prefix)", c[1], c[2], c[3], "--prefix") for c in cases]
    theirs = wasm_batch.run_calls(env, [(["deflate", mode], data) for data, mode in deflates] +
                                  [inflate_call(case) for case in cases])
    with concurrent.futures.ThreadPoolExecutor(JOBS) as ex:
        work = [ex.submit(compare_deflate, f, data, mode, answer) for (data, mode), answer in zip(deflates, theirs)]
        work += [ex.submit(compare_inflate, f, case, answer) for case, answer in zip(cases, theirs[len(deflates):])]
        for w in work:
            w.result()
        checked += len(work)

    pdf = tmp / "tiny.pdf"
    pdf.write_bytes(minimal_pdf(3))
    empty = tmp / "empty.pdf"
    empty.write_bytes(b"")
    cases = []
    for name in JOB_NAMES:
        cases.append((f"job {name!r}", name, pdf, "{}"))
        cases.append((f"job {name!r} on no input", name, empty, '{"password":"x","limits":{"maxPages":1}}'))
    cases.append(("organisePages plan", "organisePages", pdf, '{"pages":[{"page":2,"rotate":90},{"source":"blank"}]}'))
    cases.append(("organisePages bad plan", "organisePages", pdf, '{"pages":[{"pageIndex":-1}]}'))
    cases.append(("duplicatePages copies", "duplicatePages", pdf, '{"pageNumbers":[3,1,1]}'))
    cases.append(("duplicatePages out of range", "duplicatePages", pdf, '{"pageNumbers":[4]}'))
    checked += len(cases)
    compare_jobs(env, f, tmp, cases)

    if CORPUS.is_dir():
        pdfs = corpus_pdfs()
        corpus_cases, text_cases = [], []
        for p in pdfs:
            password = known_password(p)
            options = json.dumps({"password": password}) if password else "{}"
            corpus_cases.append((f"unprotect {p.name}", "unprotect", p, options))
            corpus_cases.append((f"compress {p.name}", "compress", p, "{}"))
            text_options = {"password": password} if password else {}
            text_cases.append((f"extractText {p.name}", "extractText", p, json.dumps(text_options)))
            text_cases.append((f"search {p.name}", "search", p, json.dumps(dict(text_options, query="the"))))
        tally = compare_jobs(env, f, tmp, corpus_cases)
        text_tally = compare_jobs(env, f, scratch(), text_cases)
        protect_cases = [(f"protect {p.name}", "protect", p, PROTECT) for p in pdfs]
        tally.update(compare_jobs(env, f, scratch(), protect_cases, same=decrypted_alike))
        # Written in the clear only: an encrypted input is written with fresh IVs.
        duplicate_cases = [(f"duplicatePages {p.name}", "duplicatePages", p, '{"pageNumbers":[1,1]}') for p in pdfs
                           if b"not encrypted" in run(["qpdf", "--show-encryption", p]).stdout]
        tally.update(compare_jobs(env, f, scratch(), duplicate_cases))
        checked += len(corpus_cases) + len(protect_cases) + len(text_cases) + len(duplicate_cases)
        for job in ("extractText", "search"):
            c = text_tally.get(job, {})
            print(f"corpus {job}: {len(pdfs)} PDFs, reports identical between the builds, {c.get('refused', 0)} refused alike")
        for job, c in tally.items():
            what = {"compress": "rewritten", "unprotect": "decrypted", "protect": "encrypted",
                    "duplicatePages": "duplicated"}[job]
            alike = "alike once decrypted (but for the /ID)" if job == "protect" else "byte-identical"
            print(f"corpus {job}: {len(pdfs)} PDFs, {c['documents']} documents {alike} between the builds "
                  f"({c['changed']} of them {what}), {c['refused']} refused alike")
        # The jobs exist in both builds: a corpus where neither writes anything means a
        # build that refuses everything, not parity.
        for job in ("unprotect", "compress", "protect", "duplicatePages"):
            if not tally.get(job, {}).get("changed"):
                f.add(f"corpus {job}: no document was changed by the job in either build")
    else:
        print(f"NOTE: the shared corpus is absent ({CORPUS}); the corpus comparison is skipped")
    f.finish(checked)


if __name__ == "__main__":
    main()
