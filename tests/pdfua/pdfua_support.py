"""What the PDF/UA scripts share: the drivers and qpdf's, pdfinfo's and pdffonts' readings."""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
SECONDS = 300
NOW = "2024-05-01T09:30:00Z"


def answer(r):
    try:
        return json.loads(r.stdout)
    except (ValueError, TypeError):
        return None


def inspect(path, options=None):
    args = [DEV, "pdfua", "inspect", path] + ([json.dumps(options)] if options is not None else [])
    r = t.run(args, timeout=SECONDS)
    return r.returncode, answer(r)


def prepare(path, out, options=None, now=NOW):
    args = [DEV, "pdfua", "prepare", path] + ([json.dumps(options)] if options is not None else [])
    r = t.run(args + ["-o", out, "--now", now], timeout=SECONDS)
    return r.returncode, answer(r)


class Qpdf:
    """A file as qpdf --json reads it: its objects, trailer, catalog and pages."""

    def __init__(self, path):
        r = t.run(["qpdf", "--json", "--json-key=qpdf", "--json-key=pages", path], timeout=SECONDS)
        self.ok = r.returncode in (0, 3)
        data = answer(r) if self.ok else None
        self.ok = data is not None
        if not self.ok:
            return
        self.objects = data["qpdf"][1]
        self.pages = [p["object"] for p in data["pages"]]
        self.trailer = self.objects["trailer"]["value"]
        self.catalog = self.get(self.trailer.get("/Root")) or {}

    def get(self, value):
        """The value, a reference followed (a stream gives its dictionary)."""
        for _ in range(32):
            if isinstance(value, str) and re.fullmatch(r"\d+ \d+ R", value):
                entry = self.objects.get("obj:" + value)
                if entry is None:
                    return None
                value = entry.get("value", entry.get("stream", {}).get("dict"))
            else:
                return value
        return None

    def flag(self, dict_key, key):
        d = self.get(self.catalog.get(dict_key))
        return isinstance(d, dict) and self.get(d.get(key)) is True


def xmp_part(path):
    """The pdfuaid:part pdfinfo -meta shows, or None."""
    r = t.run(["pdfinfo", "-meta", path], timeout=SECONDS)
    text = r.stdout.decode("utf-8", "replace")
    m = re.search(r"pdfuaid:part\s*=\s*[\"']([^\"']*)[\"']", text, re.I) or re.search(
        r"<pdfuaid:part>([^<]*)</pdfuaid:part>", text, re.I
    )
    return m.group(1).strip() if m else None


def unembedded_fonts(path):
    """The names pdffonts marks as not embedded (subset tags off, Type 3 fonts left out), or
    None when pdffonts fails."""
    r = t.run(["pdffonts", path], timeout=60)  # it spins on some damaged files: no reading then
    if r.returncode != 0:
        return None
    lines = r.stdout.decode("utf-8", "replace").splitlines()
    if len(lines) < 2:
        return set()
    spans = [(m.start(), m.end()) for m in re.finditer(r"-+", lines[1])]
    names = set()
    for line in lines[2:]:
        cols = [line[a : b + 1].strip() for a, b in spans]
        if len(cols) < 4 or cols[1] == "Type 3" or cols[3] != "no":
            continue
        names.add(re.sub(r"^[A-Z]{6}\+", "", cols[0]))
    return names


def tagged_structure(path):
    r = t.run(["pdfinfo", "-struct-text", path], timeout=SECONDS)
    return r.stdout.decode("utf-8", "replace")
