"""Our filter fixtures (Ghostscript-encoded LZW, run length, ASCII filters, predictors,
chains) decode byte for byte as qpdf decodes them, one object at a time through
`tarvik-dev decode FILE OBJNUM` and all at once through `--all`; decode failures, bombs
included, exit 1 with the engine's message."""
import json
import os
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t
import qpdf_streams

FIXTURE = os.path.join(os.path.dirname(__file__), "fixtures", "filters.pdf")


def stream_numbers(pdf):
    r = t.run(["qpdf", "--json", "--json-key=qpdf", "--json-stream-data=none", pdf])
    objects = json.loads(r.stdout)["qpdf"][1]
    return sorted(int(k[4:].split(" ")[0]) for k, v in objects.items() if k.startswith("obj:") and "stream" in v)


def one_stream_pdf(dictionary, data):
    """A minimal file whose object 4 is the given stream (classic table, real offsets)."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
               b"<< /Length %d %s >>\nstream\n" % (len(data), dictionary) + data + b"\nendstream"]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 5\n0000000000 65535 f \n" + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def main():
    t.need("qpdf")
    failures = t.Failures()
    check = t.run(["qpdf", "--check", FIXTURE])
    if check.returncode != 0:
        failures.add(f"qpdf --check of the fixture: {check.stdout.decode()} {check.stderr.decode()}")

    numbers = stream_numbers(FIXTURE)
    for num in numbers:
        mine = t.run([t.tool("tarvik-dev"), "decode", FIXTURE, str(num)])
        theirs = t.run(["qpdf", f"--show-object={num}", "--filtered-stream-data", "--decode-level=specialized",
                        FIXTURE])
        if mine.returncode != 0 or theirs.returncode != 0:
            failures.add(f"object {num}: exit {mine.returncode} ({mine.stderr.decode()}), qpdf {theirs.returncode}")
        elif mine.stdout != theirs.stdout:
            failures.add(f"object {num}: {len(mine.stdout)} bytes here, {len(theirs.stdout)} from qpdf")

    tally = qpdf_streams.compare_file(FIXTURE, str(t.scratch()))
    for m in tally.mismatches:
        failures.add(str(m))
    if tally.compared != len(numbers):
        failures.add(f"--all compared {tally.compared} of {len(numbers)} streams: {dict(tally.skipped)}")

    # Failures reach the driver's exit status with the engine's message.
    work = t.scratch()
    cases = [
        ("a 100 MB zero-filled Flate bomb", b"/Filter /FlateDecode",
         zlib.compress(bytes(104857601), 9), "Failed to decompress Flate stream"),
        ("a RunLength bomb", b"/Filter /RunLengthDecode", b"\x81\x00" * 819201, "Failed to decompress RunLength stream"),
        ("broken Flate data", b"/Filter [/AHx /Fl]", b"0102030405>", "Failed to decompress Flate stream"),
    ]
    for what, dictionary, data, message in cases:
        path = work / "case.pdf"
        path.write_bytes(one_stream_pdf(dictionary, data))
        r = t.run([t.tool("tarvik-dev"), "decode", path, "4"])
        if r.returncode != 1 or r.stderr.decode().strip() != message or r.stdout:
            failures.add(f"{what}: exit {r.returncode}, {r.stderr.decode().strip()!r}, {len(r.stdout)} bytes out")
    for args in (["decode", FIXTURE], ["decode", FIXTURE, "x"], ["decode", FIXTURE, "4", "5"]):
        r = t.run([t.tool("tarvik-dev")] + args)
        if r.returncode != 2:
            failures.add(f"{args}: exit {r.returncode}, expected 2")
    for num, message in (("1", "object 1 is not a stream"), ("999", "object 999 not found")):
        r = t.run([t.tool("tarvik-dev"), "decode", FIXTURE, num])
        if r.returncode != 1 or r.stderr.decode().strip() != message:
            failures.add(f"object {num}: exit {r.returncode}, {r.stderr.decode().strip()!r}")
    failures.finish(len(numbers) + tally.compared + len(cases))


if __name__ == "__main__":
    main()
