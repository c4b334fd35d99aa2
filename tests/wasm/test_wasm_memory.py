"""The page engine out of memory: with all of the module's memory held but room for the
input and a megabyte, each job that writes a document answers LIMIT_EXCEEDED "out of
memory" (as the native engine's boundary does), and once the memory is back the same
module gives the answer and the bytes it gives unsqueezed. Also files with object
numbers spread to 2^31 - 1, which the page engine loads and writes as cheaply as the
native one (the module's memory stays within 64 MB of what a one-page file takes), with
the same bytes.

Needs the module from the emscripten build (build/wasm-check/page-engine, or
TARVIK_PAGE_ENGINE) and pako from web/node_modules; skips when either is absent."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "load"))
import pdf_fixtures as fx  # noqa: E402
import test_spread_numbers as spread  # noqa: E402
import wasm_batch  # noqa: E402
from tarvik_test import Failures, run, scratch, tool  # noqa: E402
from test_wasm_parity import environment  # noqa: E402

JOBS = [("compress", "{}"), ("unprotect", "{}"), ("protect", json.dumps({"openPassword": "o", "ownerPassword": "p"}))]


def document(pages):
    """`pages` pages, each with its own content stream of some kilobytes."""
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               2: b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (10 + 2 * i)
                                                                           for i in range(pages)), pages),
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    for i in range(pages):
        objects[10 + 2 * i] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                               b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (11 + 2 * i))
        text = b"".join(b"BT /F1 10 Tf 40 %d Td (Page %d, line %d of the squeeze fixture) Tj ET\n" % (750 - 12 * k, i, k)
                        for k in range(40))
        objects[11 + 2 * i] = b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream"
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, objects[n])
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 00000 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def module_mb(r):
    """The module's memory in MB from a `memory` call's answer (one job in a fresh module), or None."""
    try:
        return float(r.stdout.split()[1])
    except (ValueError, IndexError):
        return None


def main():
    env = environment()
    work = scratch()
    f = Failures()
    pdf = work / "pages.pdf"
    pdf.write_bytes(document(400))
    small = work / "small.pdf"
    small.write_bytes(fx.minimal_pdf(1))
    spreads = []
    for i, (name, (data, _)) in enumerate(spread.FIXTURES.items()):
        src = work / f"spread-{i}.pdf"
        src.write_bytes(data)
        spreads.append((i, name, src))
    # Every page engine call up front, in batches (each call in a fresh module).
    calls = {}
    for k, (job, options) in enumerate(JOBS):
        calls["plain", job] = ["job", job, pdf, options, "-o", work / f"out-{job}.pdf"]
        calls["squeeze", job] = ["squeeze", job, pdf, options]
        calls["base", job] = ["memory", job, small, options]
        for i, _, src in spreads:
            calls["memory", job, i] = ["memory", job, src, options]
            if k < 2:
                calls["job", job, i] = ["job", job, src, options, "-o", work / f"wasm-{job}-{i}.pdf"]
    answers = dict(zip(calls, wasm_batch.run_calls(env, list(calls.values()))))

    checked = 0
    for job, options in JOBS:
        plain = answers["plain", job]
        f.check(plain.returncode == 0, f"{job}: the job fails unsqueezed: {plain.stdout[:300]!r}")
        r = answers["squeeze", job]
        checked += 1
        lines = r.stdout.decode().splitlines()
        if r.returncode != 0 or len(lines) != 2:
            f.add(f"{job}: squeeze ended with {r.returncode}: {r.stdout[-300:]!r} {r.stderr[-300:]!r}")
            continue
        squeezed, again = (json.loads(line) for line in lines)
        f.check(squeezed.get("ok") is False and squeezed.get("code") == "LIMIT_EXCEEDED"
                and "out of memory" in squeezed.get("message", "").lower(),
                f"{job}: squeezed, the answer is {lines[0][:300]}")
        want = json.loads(plain.stdout)
        f.check(again == want or job == "protect" and again.get("ok") is True,
                f"{job}: after the squeeze the answer is {lines[1][:300]}, not {plain.stdout[:300]!r}")

    # Spread-out numbers: same bytes as the native engine, and the module's memory after
    # each job (its high-water mark, one module per job) within 64 MB of a one-page file's.
    base = {job: module_mb(answers["base", job]) for job, options in JOBS}
    for i, name, src in spreads:
        for job, options in JOBS:
            mb = module_mb(answers["memory", job, i])
            checked += 1
            f.check(mb is not None and base[job] is not None and mb - base[job] <= spread.BOUND_MB,
                    f"{name}: {job}: the module's memory reaches {mb} MB ({base[job]} for one page)")
        for job, options in JOBS[:2]:
            ours, theirs = work / f"native-{job}-{i}.pdf", work / f"wasm-{job}-{i}.pdf"
            n = run([tool("tarvik-job"), job, src, options, "-o", ours])
            w = answers["job", job, i]
            checked += 1
            f.check((n.returncode, n.stdout) == (w.returncode, w.stdout), f"{name}: {job}: the answers differ: "
                                                                        f"{n.stdout[:200]!r} / {w.stdout[:200]!r}")
            f.check((ours.read_bytes() if ours.exists() else None) == (theirs.read_bytes() if theirs.exists() else None),
                    f"{name}: {job}: the documents differ")
    f.finish(checked)


if __name__ == "__main__":
    main()
