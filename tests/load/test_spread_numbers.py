"""Files that name object numbers up to 2^31 - 1 (a classic table of far-apart subsections,
cross-reference streams whose /Size or /Index claims two billion entries) cost what their
objects cost: the load, every write option set and the compress, unprotect and protect
jobs stay within 64 MB of the peak memory that a one-page file needs (compress and protect
refuse such files as too complex, by their object count), each written copy passes
qpdf --check, and it loads again with the same objects.

The peaks are those of the child processes (getrusage), measured against the same tools
on a minimal file, so a sanitizer's own overhead cancels out."""
import json
import os
import resource
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pdf_fixtures as fx
import tarvik_test as t

DEV = t.tool("tarvik-dev")
JOB = t.tool("tarvik-job")
BOUND_MB = 64
BIG = 2147483647


# A catalog, its page tree and one page.
PAGE_TREE = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"}


def classic(numbers):
    """The page tree, and a string object under each of `numbers`, one subsection each."""
    objects = dict(PAGE_TREE)
    for n in numbers:
        objects[n] = b"(far)"
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, objects[n])
    xref = len(out)
    out += b"xref\n0 4\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % offsets[n] for n in (1, 2, 3))
    for n in numbers:
        out += b"%d 1\n%010d 00000 n \n" % (n, offsets[n])
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (max(objects) + 1, xref)
    return bytes(out)


def xref_stream(size, index, far=None):
    """The page tree, an optional string object `far`, and a cross-reference stream
    (W [1 4 2], uncompressed) whose /Size and /Index are as given; its entries cover the
    objects that exist, in the order /Index lists their numbers."""
    objects = dict(PAGE_TREE)
    if far:
        objects[far] = b"(far)"
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, objects[n])
    own = (far + 1) if far else 4
    offsets[own] = len(out)

    def entry(n):
        if n == 0:
            return bytes([0]) + (0).to_bytes(4, "big") + (65535).to_bytes(2, "big")
        return bytes([1]) + offsets[n].to_bytes(4, "big") + (0).to_bytes(2, "big")

    numbers = [0, 1, 2, 3] + ([far, own] if far else [own])
    data = b"".join(entry(n) for n in numbers)
    index_text = b" /Index [%s]" % b" ".join(b"%d" % v for v in index) if index else b""
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d%s /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n"
            % (own, size, index_text, len(data)) + data + b"\nendstream\nendobj\n")
    out += b"startxref\n%d\n%%%%EOF\n" % offsets[own]
    return bytes(out)


FIXTURES = {
    "classic table, object 2147483647": (classic([BIG]), [1, 2, 3, BIG]),
    "classic table, objects spread to 2147483647": (classic([1000, 70000000, BIG]), [1, 2, 3, 1000, 70000000, BIG]),
    "xref stream with /Size 2147483647": (xref_stream(BIG, None), [1, 2, 3]),
    "xref stream with /Index [0 2147483647]": (xref_stream(5, [0, BIG]), [1, 2, 3]),
    "xref stream naming object 2147483640": (xref_stream(BIG, [0, 4, BIG - 7, 2], far=BIG - 7), [1, 2, 3, BIG - 7]),
}

WRITES = [[], ["--gc"], ["--renumber"], ["--preserve"], ["--renumber", "--preserve"]]


def sanitized(path):
    r = subprocess.run(["ldd", path], capture_output=True, text=True)
    return "libasan" in r.stdout


SANITIZED = sanitized(DEV)


def limited():
    # A regression must not take the machine down: without a sanitizer (whose shadow
    # memory needs a huge address space) the address space is capped.
    if not SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))


def peak(args):
    """(exit status, stdout, peak resident MB) of one child."""
    env = dict(os.environ)
    # Under a sanitizer a runaway allocation fails as it would for lack of memory.
    env["ASAN_OPTIONS"] = "max_allocation_size_mb=1024:allocator_may_return_null=1"
    with tempfile.TemporaryFile() as out:
        p = subprocess.Popen([str(a) for a in args], stdout=out, stderr=subprocess.DEVNULL, env=env,
                             preexec_fn=limited)
        _, status, usage = os.wait4(p.pid, 0)
        out.seek(0)
        return os.waitstatus_to_exitcode(status), out.read(), usage.ru_maxrss / 1024


def commands(pdf, target):
    for extra in WRITES:
        yield f"write {' '.join(extra) or '(default)'}", [DEV, "write", pdf, target, *extra]
    yield "compress", [JOB, "compress", pdf, "{}", "-o", target]
    yield "unprotect", [JOB, "unprotect", pdf, "{}", "-o", target]
    yield "protect", [JOB, "protect", pdf, json.dumps({"openPassword": "o", "ownerPassword": "p"}), "-o", target]


# qpdf keeps /Size in an int: past 2^31 - 1 it warns, and leaves out the summary line.
QPDF_SIZE_WARNINGS = (b"requested value of integer is too big", b"is not one plus the highest object number")


def qpdf_content(check):
    if check.returncode == 0:
        return b"No syntax or stream encoding errors" in check.stdout
    warnings = [line for line in check.stderr.splitlines() if line.startswith(b"WARNING")]
    return (check.returncode == 3 and warnings and b"ERROR" not in check.stdout + check.stderr
            and all(any(w in line for w in QPDF_SIZE_WARNINGS) for line in warnings))


def objects_of(pdf, password=None):
    r = t.run([DEV, "info", pdf] + (["--password", password] if password else []))
    return json.loads(r.stdout)["objects"] if r.returncode == 0 else None


def main():
    t.need("qpdf")
    work = t.scratch()
    failures = t.Failures()
    small = work / "small.pdf"
    small.write_bytes(fx.minimal_pdf(1))
    base = {}
    for label, args in [("info", [DEV, "info", small])] + list(commands(small, work / "small-out.pdf")):
        rc, _, mb = peak(args)
        failures.check(rc == 0, f"the minimal file: {label} failed")
        base[label] = mb
    checked = 0
    for name, (data, numbers) in FIXTURES.items():
        pdf = work / "fixture.pdf"
        pdf.write_bytes(data)
        rc, out, mb = peak([DEV, "info", pdf])
        checked += 1
        failures.check(rc == 0 and json.loads(out)["objects"] == numbers, f"{name}: info gives {out[:200]!r}")
        failures.check(mb - base["info"] <= BOUND_MB, f"{name}: info peaks at {mb:.0f} MB ({base['info']:.0f} for one page)")
        for label, args in commands(pdf, work / "out.pdf"):
            target = work / "out.pdf"
            target.unlink(missing_ok=True)
            rc, out, mb = peak(args)
            checked += 1
            failures.check(mb - base[label] <= BOUND_MB,
                           f"{name}: {label} peaks at {mb:.0f} MB ({base[label]:.0f} for one page)")
            if rc == 1 and label in ("compress", "protect") and b"too complex" in out:
                continue  # more than 100,000 object numbers: the jobs refuse such files
            if rc != 0:
                failures.add(f"{name}: {label} failed: {out[:300]!r}")
                continue
            password = "o" if label == "protect" else None
            check = t.run(["qpdf", "--check"] + ([f"--password={password}"] if password else []) + [target])
            failures.check(qpdf_content(check), f"{name}: {label}: qpdf --check says {check.stdout[-300:]!r} "
                                                f"{check.stderr[-300:]!r}")
            again = objects_of(target, password)
            # Numbers stay as they were unless the write numbers the objects afresh.
            renumbered = label in ("compress", "unprotect", "protect") or "--gc" in label or "--renumber" in label
            if again is None:
                failures.add(f"{name}: {label}: the written copy does not load")
            elif not renumbered:
                failures.check(again == numbers, f"{name}: {label}: the copy holds {again}, not {numbers}")
    failures.finish(checked)


if __name__ == "__main__":
    main()
