"""Compares `tarvik-dev decode FILE --all` with qpdf's filtered stream data of the same
file, taken from one `qpdf --json --json-stream-data=file` run."""
import bisect
import json
import os
import re
import shutil
import sys
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t

# What both sides decode. qpdf at --decode-level=specialized decodes exactly these (and
# leaves DCT and the other image filters alone).
DECODED = {"FlateDecode", "Fl", "LZWDecode", "LZW", "ASCII85Decode", "A85", "ASCIIHexDecode", "AHx",
           "RunLengthDecode", "RL"}
WARNED_OBJECT = re.compile(rb"object (\d+) \d+")
WARNED_OFFSET = re.compile(rb"\(offset (\d+)\)")


class QpdfFailed(Exception):
    pass


class Mismatch:
    """kind: "differs", "prefix" (our bytes are a proper prefix of qpdf's), "error" (the
    decode failed here), "missing" (no such stream here), "chain" (qpdf decoded a chain
    that holds a filter we pass through)."""

    def __init__(self, label, num, kind, text):
        self.label, self.num, self.kind, self.text = label, num, kind, text

    def __str__(self):
        return f"{self.label}: stream {self.num}: {self.text}"


class Tally:
    def __init__(self):
        self.compared = 0
        self.skipped = Counter()  # reason -> streams
        self.mismatches = []

    def add(self, other):
        self.compared += other.compared
        self.skipped.update(other.skipped)
        self.mismatches += other.mismatches


def ours(pdf, out_dir):
    """{object number: (ok, filter names)} from the --all listing."""
    os.makedirs(out_dir, exist_ok=True)
    r = t.run([t.tool("tarvik-dev"), "decode", pdf, "--all", out_dir], timeout=600)
    if r.returncode != 0:
        raise RuntimeError(f"tarvik-dev decode --all exit {r.returncode}: {r.stderr.decode(errors='replace')[-400:]}")
    listing = {}
    for line in r.stdout.decode().splitlines():
        parts = line.split(" ")
        num, status = int(parts[0]), parts[1]
        names = parts[3:] if status == "ok" else parts[2:]
        listing[num] = (status == "ok", [] if names == ["-"] else names)
    return listing


def object_offsets(pdf):
    """(offsets, numbers) of the objects of a file with one classic table, ascending by
    offset, read independently of the engine; empty when the table is not plain."""
    data = open(pdf, "rb").read()
    m = re.search(rb"startxref\s+(\d+)\s+%%EOF\s*$", data[-200:])
    if not m:
        return [], []
    pos = int(m.group(1))
    head = re.compile(rb"xref\s+(\d+)\s+(\d+)\s+").match(data, pos)
    if not head:
        return [], []
    start, count = int(head.group(1)), int(head.group(2))
    entries = re.compile(rb"(\d{10}) (\d{5}) ([nf])\s*\r?\n?")
    at = head.end()
    found = []
    for i in range(count):
        e = entries.match(data, at)
        if not e:
            return [], []
        at = e.end()
        if e.group(3) == b"n":
            found.append((int(e.group(1)), start + i))
    found.sort()
    return [o for o, _ in found], [n for _, n in found]


def qpdf_streams(pdf, prefix):
    """{object number: (decoded by qpdf, data file)} and the object numbers qpdf warned
    about (a warning with only an offset names the object around it); the warnings are
    None when one names neither."""
    r = t.run(["qpdf", "--json", "--json-key=qpdf", "--json-stream-data=file", f"--json-stream-prefix={prefix}",
               "--decode-level=specialized", pdf], timeout=600)
    if r.returncode not in (0, 3):
        raise QpdfFailed(f"qpdf --json exit {r.returncode}")
    warned = set()
    offsets = None
    for line in r.stderr.splitlines():
        if b"WARNING" not in line:
            continue
        m = WARNED_OBJECT.search(line)
        if m:
            warned.add(int(m.group(1)))
            continue
        m = WARNED_OFFSET.search(line)
        if offsets is None:
            offsets = object_offsets(pdf)
        i = bisect.bisect_right(offsets[0], int(m.group(1))) - 1 if m else -1
        if i < 0:
            return {}, None
        warned.add(offsets[1][i])
    try:
        doc = json.loads(r.stdout)
    except ValueError:
        raise QpdfFailed("qpdf --json gave no valid JSON")
    objects = doc["qpdf"][1]
    streams = {}
    for key, value in objects.items():
        if not key.startswith("obj:") or "stream" not in value:
            continue
        num = int(key[4:].split(" ")[0])
        s = value["stream"]
        streams[num] = ("/Filter" not in s.get("dict", {}), s.get("datafile"))
    return streams, warned


def compare_file(pdf, work, label=None):
    """Tally of one file's streams; `work` is a scratch folder, emptied afterwards."""
    label = label or pdf
    tally = Tally()
    try:
        try:
            mine = ours(pdf, os.path.join(work, "t"))
        except RuntimeError as e:
            tally.mismatches.append(Mismatch(label, "-", "error", str(e)))
            return tally
        try:
            theirs, warned = qpdf_streams(pdf, os.path.join(work, "q"))
        except QpdfFailed as e:
            tally.skipped[str(e)] += len(mine)
            return tally
        if warned is None:
            tally.skipped["qpdf warned about an unknown object"] += len(mine)
            return tally
        for num, (decoded, datafile) in sorted(theirs.items()):
            if num not in mine:
                tally.mismatches.append(Mismatch(label, num, "missing", "not found by tarvik-dev"))
                continue
            ok, names = mine[num]
            chain = "+".join(names) or "no filter"
            if num in warned:
                tally.skipped["qpdf warned"] += 1
                continue
            if not decoded:
                tally.skipped["left encoded by qpdf: " + chain] += 1
                continue
            if any(n not in DECODED for n in names):
                tally.mismatches.append(Mismatch(label, num, "chain", f"qpdf decoded a chain read here as {chain}"))
                continue
            if not ok:
                with open(os.path.join(work, "t", f"{num}.error"), "rb") as f:
                    message = f.read().decode(errors="replace")
                tally.mismatches.append(Mismatch(label, num, "error", f"{chain}: {message}"))
                continue
            with open(os.path.join(work, "t", str(num)), "rb") as f:
                a = f.read()
            with open(datafile, "rb") as f:
                b = f.read()
            tally.compared += 1
            if a != b:
                at = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                kind = "prefix" if len(a) < len(b) and b.startswith(a) else "differs"
                tally.mismatches.append(Mismatch(
                    label, num, kind, f"{chain}: {len(a)} bytes here, {len(b)} from qpdf, first difference at {at}"))
        return tally
    finally:
        shutil.rmtree(work, ignore_errors=True)
