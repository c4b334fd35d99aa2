"""Content streams and ToUnicode CMaps of the shared corpus, taken out of each PDF by qpdf
(decoded, decrypted where the password is known):

- every page and form content stream lexes to its end (`tarvik-dev contentscan`); an
  unterminated inline image counts only where qpdf's own check finds one too;
- every ToUnicode CMap parses (`tarvik-dev cmapdata`), and maps the same codes to the same
  text as a plain reading of its bfchar and bfrange entries here;
- every code that a Tj, TJ, ' or " operand of a page holds, split by the code space of the
  font the last Tf chose, has a mapping in that font's ToUnicode CMap, unless the CMap
  itself has no entry for it (some producers map only part of a font; those codes are
  counted and listed, not failed).
"""
import json
import os
import re
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

# Passwords the corpus README gives for files that do not name theirs.
KNOWN_PASSWORDS = {
    "005-libreoffice-writer-password__libreoffice-writer-password.pdf": "openpassword",
    "pdf-example-password.original.pdf": "test",
}


def passwords(path):
    """Passwords to try, in order; the empty one first."""
    found = [""]
    found += re.findall(r"[UO]=([^,]+?)(?=,|\.pdf$)", path.name)
    if path.name in KNOWN_PASSWORDS:
        found.append(KNOWN_PASSWORDS[path.name])
    return list(dict.fromkeys(found))


def name_bytes(key):
    """A name as qpdf's JSON writes it ("/Name", or "n:/#xx..." when not UTF-8) to bytes."""
    if key.startswith("n:"):
        raw = key[3:]
        return re.sub(rb"#([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), raw.encode("latin-1"))
    return key[1:].encode("utf-8")


class Document:
    def __init__(self, data):
        self.objects = {}
        for key, value in data["qpdf"][1].items():
            if key.startswith("obj:"):
                self.objects[key[4:]] = value
        self.pages = data.get("pages", [])

    def resolve(self, value, depth=0):
        while isinstance(value, str) and re.fullmatch(r"\d+ \d+ R", value) and depth < 65:
            entry = self.objects.get(value)
            if entry is None:
                return None
            value = entry["stream"]["dict"] if "stream" in entry else entry.get("value")
            depth += 1
        return value

    def stream(self, ref):
        entry = self.objects.get(ref) if isinstance(ref, str) else None
        if not entry or "stream" not in entry:
            return None
        return entry["stream"]

    def decoded_file(self, ref):
        """The stream's data file, when qpdf could decode the stream."""
        s = self.stream(ref)
        if not s or "/Filter" in s["dict"] or not s.get("datafile"):
            return None
        return s["datafile"]

    def page_resources(self, page_ref):
        node = self.resolve(page_ref)
        for _ in range(64):
            if not isinstance(node, dict):
                return {}
            if "/Resources" in node:
                res = self.resolve(node["/Resources"])
                return res if isinstance(res, dict) else {}
            node = self.resolve(node.get("/Parent"))
        return {}


def all_values(value):
    stack = [value]
    while stack:
        v = stack.pop()
        if isinstance(v, dict):
            yield v
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)


def next_code(data, pos, space):
    """(code, length) under a code space: None means two-byte codes."""
    if not space:
        return (data[pos] << 8 | (data[pos + 1] if pos + 1 < len(data) else 0)), 2
    for n in range(1, 5):
        if pos + n > len(data):
            break
        v = int.from_bytes(data[pos:pos + n], "big")
        if any(b == n and lo <= v <= hi for lo, hi, b in space):
            return v, n
    m = max(1, min(b for _, _, b in space))
    chunk = data[pos:pos + m] + bytes(max(0, pos + m - len(data)))
    return int.from_bytes(chunk, "big"), m


HEX = re.compile(rb"<([0-9A-Fa-f\t\n\x0b\x0c\r ]*)>")
SPACE = b" \t\n\x0b\x0c\r"


def hex_token(text, pos):
    m = HEX.match(text, pos)
    if not m:
        return None
    digits = bytes(c for c in m.group(1) if c not in SPACE)
    return digits, m.end()


def dest_text(digits):
    raw = bytes.fromhex(digits[:len(digits) // 2 * 2].decode())
    if len(raw) == 1:
        return chr(raw[0])
    return raw[:len(raw) // 2 * 2].decode("utf-16-be", errors="replace")


def reference_unicode(data):
    """code -> text from the bfchar and bfrange entries, read independently of the engine.
    Glyph-name destinations are left out (their codes map to None)."""
    text = re.sub(rb"%[^\r\n]*", b"", data)
    singles, ranges = {}, []

    def sections(begin, end):
        pos = 0
        while True:
            b = text.find(begin, pos)
            e = text.find(end, b + len(begin)) if b >= 0 else -1
            if b < 0 or e < 0:
                return
            yield text[b + len(begin):e]
            pos = e + len(end)

    def value(digits):
        return int(digits[-16:] or b"0", 16)

    for sec in sections(b"beginbfchar", b"endbfchar"):
        pos = 0
        while pos < len(sec):
            src = hex_token(sec, pos)
            if not src:
                pos += 1
                continue
            q = src[1]
            while q < len(sec) and sec[q] in SPACE:
                q += 1
            dst = hex_token(sec, q)
            if dst:
                singles[value(src[0])] = dest_text(dst[0])
                pos = dst[1]
            elif sec[q:q + 1] == b"/":
                m = re.match(rb"/[^ \t\n\x0b\x0c\r/<>\[\]]*", sec[q:])
                singles[value(src[0])] = None
                pos = q + m.end()
            else:
                pos += 1
    total = 0
    for sec in sections(b"beginbfrange", b"endbfrange"):
        pos = 0
        while pos < len(sec):
            lo = hex_token(sec, pos)
            q = lo[1] if lo else 0
            while lo and q < len(sec) and sec[q] in SPACE:
                q += 1
            hi = hex_token(sec, q) if lo else None
            if not hi:
                pos += 1
                continue
            low, high = value(lo[0]), value(hi[0])
            q = hi[1]
            while q < len(sec) and sec[q] in SPACE:
                q += 1
            counted = low <= high and high - low <= 70000
            dst = hex_token(sec, q)
            if dst:
                pos = dst[1]
                if counted:
                    total += high - low + 1
                    t = dest_text(dst[0])
                    if low == high and not ranges:
                        singles[low] = t
                    elif ranges and ranges[-1][1:] == (low, high):
                        ranges[-1] = (t, low, high)
                    else:
                        ranges.append((t, low, high))
            elif sec[q:q + 1] == b"[" and b"]" in sec[q:]:
                close = sec.index(b"]", q)
                pos = close + 1
                if counted:
                    total += high - low + 1
                    code, r = low, q + 1
                    while r < close and code <= high:
                        tok = hex_token(sec[:close], r)
                        if tok:
                            singles[code] = dest_text(tok[0])
                            code += 1
                            r = tok[1]
                        else:
                            r += 1
            else:
                pos += 1
    if total > 1000000:
        return None
    table = {}
    for t, low, high in ranges:
        units = list(t.encode("utf-16-be"))
        for c in range(low, high + 1):
            if not t:
                table[c] = ""
                continue
            u = bytearray(units)
            last = ((u[-2] << 8 | u[-1]) + (c - low)) & 0xFFFF
            u[-2:] = bytes([last >> 8, last & 0xFF])
            table[c] = bytes(u).decode("utf-16-be", errors="replace")
    table.update(singles)
    return table


def run_tool(*args):
    return t.run([t.tool("tarvik-dev"), *args], timeout=300)


def check_pdf(path):
    """Returns (problems, counts) for one PDF; problems is None when qpdf cannot read it."""
    work = Path(tempfile.mkdtemp(prefix="tarvik-content-"))
    try:
        return check_in(path, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_in(path, work):
    out = None
    qpdf_password = []
    for password in passwords(path):
        args = ["qpdf", "--json=2", "--json-stream-data=file", f"--json-stream-prefix={work}/s",
                "--decode-level=generalized"]
        if password:
            args.append(f"--password={password}")
        r = t.run(args + [path], timeout=300)
        if r.returncode in (0, 3) and r.stdout:
            out = r.stdout
            qpdf_password = [f"--password={password}"] if password else []
            break
    if out is None:
        return None, {}
    try:
        doc = Document(json.loads(out.decode("utf-8", errors="replace")))
    except (ValueError, KeyError, IndexError, TypeError):
        return None, {}
    problems = []
    counts = {"streams": 0, "cmaps": 0, "codes": 0, "unmapped": 0}
    qpdf_check = None

    # Content streams: each page's parts joined, and every form.
    streams = []
    page_files = []
    for i, page in enumerate(doc.pages):
        parts = [doc.decoded_file(ref) for ref in page.get("contents", [])]
        if not parts or None in parts:
            page_files.append(None)
            continue
        joined = work / f"page-{i}"
        with open(joined, "wb") as f:
            for p in parts:
                f.write(Path(p).read_bytes())
                f.write(b"\n")
        streams.append((f"page {i + 1}", joined, page["object"]))
        page_files.append(joined)
    for ref, entry in doc.objects.items():
        s = entry.get("stream")
        if s and s["dict"].get("/Subtype") == "/Form" and doc.decoded_file(ref):
            streams.append((f"form {ref}", doc.decoded_file(ref), None))
    for start in range(0, len(streams), 200):
        chunk = streams[start:start + 200]
        r = run_tool("contentscan", *[str(f) for _, f, _ in chunk])
        lines = r.stdout.decode(errors="replace").splitlines()
        if len(lines) != len(chunk):
            problems.append(f"{path.name}: contentscan gave {len(lines)} results for {len(chunk)} streams: "
                            f"{r.stderr.decode(errors='replace')[-300:]}")
            continue
        for (label, _, page_ref), line in zip(chunk, lines):
            if line.startswith("ok "):
                continue
            if line == "error This page has an unterminated inline image." and page_ref:
                if qpdf_check is None:
                    r = t.run(["qpdf", "--check", path] + qpdf_password)
                    qpdf_check = (r.stdout + r.stderr).decode(errors="replace")
                obj = page_ref.rsplit(" ", 1)[0]
                if re.search(rf"page object {obj} stream .*EOF found while reading inline image", qpdf_check):
                    continue
            problems.append(f"{path.name} {label}: {line}")
        counts["streams"] += len(chunk)

    # ToUnicode CMaps.
    cmaps = {}
    for d in [v for entry in doc.objects.values() for v in all_values(entry.get("value", entry.get("stream", {}).get("dict")))]:
        ref = d.get("/ToUnicode")
        if isinstance(ref, str) and ref not in cmaps and doc.decoded_file(ref):
            cmaps[ref] = None
    for ref in cmaps:
        r = run_tool("cmapdata", doc.decoded_file(ref))
        if r.returncode != 0:
            problems.append(f"{path.name}: ToUnicode {ref} does not parse: {r.stderr.decode(errors='replace').strip()}")
            continue
        cmaps[ref] = json.loads(r.stdout)
        counts["cmaps"] += 1
        ours = {c: text for c, text in cmaps[ref]["unicode"]}
        want = reference_unicode(Path(doc.decoded_file(ref)).read_bytes())
        if want is None:
            problems.append(f"{path.name}: ToUnicode {ref} parses though its ranges are too large")
            continue
        diff = sorted(c for c in set(ours) | set(want) if c not in ours or c not in want
                      or (want[c] is not None and ours[c] != want[c]))
        if diff:
            problems.append(f"{path.name}: ToUnicode {ref} differs from a plain reading at codes "
                            f"{[hex(c) for c in diff[:5]]}")

    # Codes shown under a font with a ToUnicode CMap.
    encodings = {}
    mapped_codes, listed_codes, unmapped = {}, {}, set()

    def code_space(font):
        if font.get("/Subtype") != "/Type0":
            return [(0, 255, 1)]
        enc = font.get("/Encoding")
        if enc in ("/Identity-H", "/Identity-V"):
            return None
        if isinstance(enc, str) and doc.decoded_file(enc):
            if enc not in encodings:
                r = run_tool("cmapdata", doc.decoded_file(enc))
                encodings[enc] = json.loads(r.stdout)["codespaceRanges"] if r.returncode == 0 else False
            space = encodings[enc]
            return None if space == [] else space
        return False  # a predefined CMap the engine does not carry

    for i, page in enumerate(doc.pages):
        if page_files[i] is None:
            continue
        fonts = doc.resolve(doc.page_resources(page["object"]).get("/Font"))
        if not isinstance(fonts, dict):
            continue
        by_name = {name_bytes(k): v for k, v in fonts.items()}
        r = run_tool("contentscan", "--text", str(page_files[i]))
        current, stack = None, []
        for line in r.stdout.decode().splitlines():
            op, _, arg = line.partition(" ")
            if op == "q":
                stack.append(current)
            elif op == "Q":
                current = stack.pop() if stack else current
            elif op == "Tf":
                current = by_name.get(bytes.fromhex(arg))
            elif op == "S" and current is not None:
                font = doc.resolve(current)
                if not isinstance(font, dict):
                    continue
                cmap = cmaps.get(font.get("/ToUnicode")) if isinstance(font.get("/ToUnicode"), str) else None
                space = code_space(font)
                if not cmap or space is False:
                    continue
                ref = font.get("/ToUnicode")
                if ref not in mapped_codes:
                    mapped_codes[ref] = {c for c, _ in cmap["unicode"]}
                    listed_codes[ref] = set(reference_unicode(Path(doc.decoded_file(ref)).read_bytes()) or {})
                data = bytes.fromhex(arg)
                pos = 0
                while pos < len(data):
                    code, n = next_code(data, pos, space)
                    pos += n
                    counts["codes"] += 1
                    if code in mapped_codes[ref]:
                        continue
                    if code not in listed_codes[ref]:
                        counts["unmapped"] += 1
                        unmapped.add((ref, code))
                        continue
                    problems.append(f"{path.name} page {i + 1}: code {code:#x} of font {current} "
                                    f"has no mapping in ToUnicode {ref}")
    if unmapped:
        refs = sorted({r for r, _ in unmapped})
        print(f"note: {path.name}: {len(unmapped)} shown codes that ToUnicode {', '.join(refs)} leave unmapped")
    return problems, counts


def main():
    t.need("qpdf")
    pdfs = t.corpus_pdfs()
    failures = t.Failures()
    totals = {"streams": 0, "cmaps": 0, "codes": 0, "unmapped": 0}
    unreadable = []
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 4) as pool:
        for path, (problems, counts) in zip(pdfs, pool.map(check_pdf, pdfs)):
            if problems is None:
                unreadable.append(path.name)
                continue
            for p in problems[:20]:
                failures.add(p)
            if len(problems) > 20:
                failures.add(f"{path.name}: {len(problems) - 20} more")
            for k in totals:
                totals[k] += counts.get(k, 0)
    print(f"{len(unreadable)} files qpdf cannot read or decrypt were skipped: {', '.join(unreadable)}")
    print(f"lexed {totals['streams']} content streams, parsed {totals['cmaps']} ToUnicode CMaps, "
          f"checked {totals['codes']} shown codes ({totals['unmapped']} that their files leave unmapped)")
    failures.finish(len(pdfs) - len(unreadable))


if __name__ == "__main__":
    main()
