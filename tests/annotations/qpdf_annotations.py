"""The annotation records a PDF should read as, computed from qpdf's JSON view of it: the
pages in order with their inherited MediaBox, CropBox and Rotate, each annotation's Rect,
QuadPoints, InkList, C, dates, IRT and private keys. It shares no code with the engine;
it follows the record rules as a second implementation, so the two can be compared."""
import base64
import json
import math
import re
import subprocess
from datetime import datetime, timedelta, timezone

REF = re.compile(r"^(\d+) (\d+) R$")
EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)
NOT_READ = {"Link", "Popup", "Widget"}
SUBTYPE_KINDS = {"Highlight": "highlight", "Underline": "underline", "StrikeOut": "strikeout", "Ink": "ink",
                 "Text": "comment", "FreeText": "freeText", "Line": "mark", "Square": "mark", "Circle": "mark"}
RECORD_KINDS = {"highlight", "underline", "strikeout", "ink", "comment", "freeText", "mark", "signature"}
# PDFDocEncoding where it differs from Latin-1 (0x7F, 0x9F and 0xAD are undefined).
PDFDOC = {0x18: 0x02D8, 0x19: 0x02C7, 0x1A: 0x02C6, 0x1B: 0x02D9, 0x1C: 0x02DD, 0x1D: 0x02DB, 0x1E: 0x02DA,
          0x1F: 0x02DC, 0x80: 0x2022, 0x81: 0x2020, 0x82: 0x2021, 0x83: 0x2026, 0x84: 0x2014, 0x85: 0x2013,
          0x86: 0x0192, 0x87: 0x2044, 0x88: 0x2039, 0x89: 0x203A, 0x8A: 0x2212, 0x8B: 0x2030, 0x8C: 0x201E,
          0x8D: 0x201C, 0x8E: 0x201D, 0x8F: 0x2018, 0x90: 0x2019, 0x91: 0x201A, 0x92: 0x2122, 0x93: 0xFB01,
          0x94: 0xFB02, 0x95: 0x0141, 0x96: 0x0152, 0x97: 0x0160, 0x98: 0x0178, 0x99: 0x017D, 0x9A: 0x0131,
          0x9B: 0x0142, 0x9C: 0x0153, 0x9D: 0x0161, 0x9E: 0x017E, 0x9F: 0xFFFD, 0x7F: 0xFFFD, 0xAD: 0xFFFD, 0xA0: 0x20AC}


class Ref:
    def __init__(self, num):
        self.num = num


class Name(str):
    pass


class Text:
    """A PDF string: the text qpdf decoded ("u:"), or its bytes ("b:")."""

    def __init__(self, text=None, raw=None):
        self.text, self.raw = text, raw

    def decode(self):
        if self.text is not None:
            return self.text
        b = self.raw
        if b[:2] == b"\xfe\xff":
            return b[2:len(b) - (len(b) % 2)].decode("utf-16-be", errors="replace")
        if b[:3] == b"\xef\xbb\xbf":
            return b[3:].decode("utf-8", errors="replace")
        return "".join(chr(PDFDOC.get(c, c)) for c in b)


class Stream:
    def __init__(self, entries, data):
        self.entries, self.data = entries, data


def name_bytes(text):
    out, i = bytearray(), 0
    raw = text.encode()
    while i < len(raw):
        if raw[i:i + 1] == b"#" and i + 3 <= len(raw):
            try:
                out.append(int(raw[i + 1:i + 3], 16))
                i += 3
                continue
            except ValueError:
                pass
        out.append(raw[i])
        i += 1
    return bytes(out)


def convert(v):
    if isinstance(v, str):
        m = REF.match(v)
        if m:
            return Ref(int(m.group(1)))
        if v.startswith("u:"):
            return Text(text=v[2:])
        if v.startswith("b:"):
            return Text(raw=bytes.fromhex(v[2:]))
        if v.startswith("/"):
            return Name(name_bytes(v[1:]).decode("utf-8", errors="replace"))
        return Text(text=v)
    if isinstance(v, list):
        return [convert(e) for e in v]
    if isinstance(v, dict):
        return {k[1:] if k.startswith("/") else k: convert(e) for k, e in v.items()}
    return v


class QpdfView:
    """qpdf --json of one file: the objects and the page list."""

    def __init__(self, path, password=None, stream_data=False):
        args = ["qpdf", "--json", "--json-key=pages", "--json-key=qpdf"]
        if stream_data:
            args += ["--json-stream-data=inline", "--decode-level=generalized"]
        if password is not None:
            args.append(f"--password={password}")
        r = subprocess.run(args + [str(path)], capture_output=True, timeout=300)
        if r.returncode not in (0, 3):
            raise ValueError(r.stderr.decode(errors="replace").strip())
        j = json.loads(r.stdout)
        self.objects = {}
        for key, val in j["qpdf"][1].items():
            if not key.startswith("obj:"):
                continue
            num = int(key[4:].split()[0])
            if "stream" in val:
                s = val["stream"]
                data = base64.b64decode(s["data"]) if "data" in s else b""
                decoded = stream_data and not ({"/Filter", "/DecodeParms"} & set(s["dict"]))
                self.objects[num] = Stream(convert(s["dict"]), data if decoded else None)
            else:
                self.objects[num] = convert(val.get("value"))
        self.pages = [int(REF.match(p["object"]).group(1)) for p in j["pages"]]

    def resolve(self, v):
        for _ in range(66):
            if not isinstance(v, Ref):
                return v
            v = self.objects.get(v.num)
        return None

    @staticmethod
    def entries(v):
        if isinstance(v, Stream):
            return v.entries
        return v if isinstance(v, dict) else None

    def get(self, d, key):
        return self.resolve(d.get(key)) if d is not None else None


# ---- numbers and text ---------------------------------------------------------------------

def number(v):
    return float(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else None


def json_number(x):
    if not math.isfinite(x):
        return None
    if x == math.trunc(x) and abs(x) < 9e15:
        return int(x)
    return x


def text(v):
    if isinstance(v, Text):
        return v.decode()
    if isinstance(v, Name):
        return str(v)
    return ""


# ---- dates ----------------------------------------------------------------------------------

def ms_of(dt):
    return (dt - EPOCH) // timedelta(milliseconds=1)


def pdf_date_ms(s):
    if s.startswith("D:"):
        s = s[2:]

    def field(pos, default):
        part = s[pos:pos + 2]
        return int(part) if len(part) == 2 and part.isascii() and part.isdigit() else default
    year = s[:4]
    if len(year) < 4 or not (year.isascii() and year.isdigit()):
        return 0
    dt = datetime(int(year), 1, 1, tzinfo=timezone.utc)
    month = field(4, 1) - 1
    dt = dt.replace(year=dt.year + month // 12, month=month % 12 + 1)
    return ms_of(dt + timedelta(days=field(6, 1) - 1, hours=field(8, 0), minutes=field(10, 0), seconds=field(12, 0)))


def iso_of_ms(ms):
    dt = EPOCH + timedelta(milliseconds=ms)
    return dt.strftime("%Y-%m-%dT%H:%M:%S.") + f"{dt.microsecond // 1000:03d}Z"


def iso_ms(s):
    """The ISO texts the fixtures use, through Python's own reader."""
    try:
        dt = datetime.fromisoformat(s.strip())
    except ValueError:
        return None
    if dt.tzinfo is None:
        dt = dt.replace(tzinfo=timezone.utc)
    return ms_of(dt)


# ---- pages ------------------------------------------------------------------------------------

def page_geometry(view, page_num):
    """(x0, y0, x1, y1, rotation): MediaBox (letter when unreadable), clipped by a CropBox
    that overlaps it, considered only with a readable MediaBox."""
    found = {}
    node = Ref(page_num)
    seen = set()
    for _ in range(65):
        if isinstance(node, Ref):
            if node.num in seen:
                break
            seen.add(node.num)
        d = view.entries(view.resolve(node))
        if d is None:
            break
        for key in ("MediaBox", "CropBox", "Rotate"):
            if key not in found and view.get(d, key) is not None:
                found[key] = view.get(d, key)
        node = d.get("Parent")
        if node is None:
            break

    def rect(v):
        if not isinstance(v, list) or len(v) < 4:
            return None
        n = [number(view.resolve(e)) for e in v[:4]]
        if None in n:
            return None
        return (min(n[0], n[2]), min(n[1], n[3]), max(n[0], n[2]), max(n[1], n[3]))
    box = (0.0, 0.0, 612.0, 792.0)
    media = rect(found.get("MediaBox"))
    if media and media[0] < media[2] and media[1] < media[3]:
        box = media
        crop = rect(found.get("CropBox"))
        if crop:
            both = (max(box[0], crop[0]), max(box[1], crop[1]), min(box[2], crop[2]), min(box[3], crop[3]))
            if both[2] - both[0] > 0 and both[3] - both[1] > 0:
                box = both
    r = number(found.get("Rotate"))
    rotation = 0 if r is None or not math.isfinite(r) else int(math.fmod(math.fmod(r, 360) + 360, 360))
    return box + (rotation,)


def to_view(g, x, y):
    x0, y0, x1, y1, rotation = g
    if rotation == 90:
        return y - y0, x - x0
    if rotation == 180:
        return x1 - x, y - y0
    if rotation == 270:
        return y1 - y, x1 - x
    return x - x0, y1 - y


def view_box(view, d, g):
    r = view.get(d, "Rect")
    n = [number(view.resolve(e)) for e in r[:4]] if isinstance(r, list) and len(r) >= 4 else None
    if n is None or None in n:
        n = [0.0, 0.0, 0.0, 0.0]
    xs, ys = [], []
    for x in (n[0], n[2]):
        for y in (n[1], n[3]):
            vx, vy = to_view(g, x, y)
            xs.append(vx)
            ys.append(vy)
    return [min(xs), min(ys), max(xs), max(ys)]


def numbers(view, v):
    v = view.resolve(v)
    if not isinstance(v, list):
        return []
    return [number(view.resolve(e)) or 0.0 for e in v]


def colour(ns):
    if len(ns) == 4:
        rgb = [1 - min(1, ns[i] + ns[3]) for i in range(3)]
    elif len(ns) == 3:
        rgb = ns
    elif len(ns) == 1:
        rgb = ns * 3
    else:
        rgb = [1, 0.85, 0.2]
    out = "#"
    for c in rgb:
        c = min(1.0, max(0.0, c))
        out += "%02x" % int(math.floor(c * 255 + 0.5))
    return out


# White space as Unicode defines it (Python's \\s would also take U+001C to U+001F).
WS = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000"
CANDIDATE = re.compile(f"(?:^|(?<=[{WS}]))/")
SIZE_AT = re.compile(f"/[^{WS}]+[{WS}]+([0-9.]+)[{WS}]+Tf")


def font_size(da):
    """The size text of the first "/Name size Tf" whose "/" starts the text or follows
    white space."""
    for m in CANDIDATE.finditer(da):
        hit = SIZE_AT.match(da, m.start())
        if hit:
            return hit.group(1)
    return None


class Refusal(Exception):
    pass


def record(view, entry, g, page_number):
    d, num, ordinal = entry
    subtype_v = view.get(d, "Subtype")
    subtype = str(subtype_v) if isinstance(subtype_v, Name) and subtype_v else "Text"
    kind = text(view.get(d, "QuenlowKind"))
    kind = "freeText" if kind == "freetext" else kind
    if not kind:
        kind = SUBTYPE_KINDS.get(subtype)
        if kind is None:
            raise Refusal(f"Reading {subtype} annotations is not supported.")
    r = {"id": entry_id(view, entry, page_number), "pageNumber": page_number,
         "colour": colour(numbers(view, d.get("C"))), "kind": kind}
    for key, pdf_key in (("author", "T"), ("note", "Contents"), ("status", "QuenlowStatus")):
        if view.get(d, pdf_key) is not None:
            r[key] = text(view.get(d, pdf_key))
    for key, pdf_key in (("createdAt", "CreationDate"), ("modifiedAt", "M")):
        own = text(view.get(d, "Quenlow" + key))
        pdf_text = text(view.get(d, pdf_key))
        ms = iso_ms(own) if own else None
        if own and ms is not None and ms // 1000 == pdf_date_ms(pdf_text) // 1000:
            r[key] = own
        elif view.get(d, pdf_key) is not None:
            r[key] = iso_of_ms(pdf_date_ms(pdf_text))

    def point(x, y):
        vx, vy = to_view(g, x, y)
        return [json_number(vx), json_number(vy)]
    box = view_box(view, d, g)
    if kind == "ink":
        paths = []
        ink = view.get(d, "InkList")
        for path in ink if isinstance(ink, list) else []:
            if isinstance(view.resolve(path), list):
                n = numbers(view, path)
                paths.append([point(n[i], n[i + 1]) for i in range(0, len(n) - 1, 2)])
        r["paths"] = paths
        border = view.get(d, "Border")
        if isinstance(border, list) and len(border) > 2:
            width = number(view.resolve(border[2])) or 0.0
        else:
            bs = view.entries(view.get(d, "BS"))
            w = view.get(bs, "W") if bs is not None else None
            width = 1.0 if w is None else (number(w) or 0.0)
        r["width"] = json_number(width)
    if kind in ("highlight", "underline", "strikeout"):
        n = numbers(view, d.get("QuadPoints"))
        r["quads"] = [sum((point(n[q + i], n[q + i + 1]) for i in range(0, 8, 2)), [])
                      for q in range(0, len(n) - 7, 8)]
        r["quotedText"] = text(view.get(d, "QuenlowQuotedText"))
    if kind in ("ink", "highlight", "underline", "strikeout"):
        ca = view.get(d, "CA")
        r["opacity"] = json_number(1.0 if ca is None else (number(ca) or 0.0))
    elif kind == "comment":
        r["at"] = [json_number(box[0]), json_number(box[1])]
    elif kind == "freeText":
        size = font_size(text(view.get(d, "DA")))
        if size is None:
            raise Refusal("Free text without a readable font size is not supported.")
        r["box"] = [json_number(v) for v in box]
        r["text"] = text(view.get(d, "Contents"))
        r["fontSize"] = json_number(float(size)) if size.count(".") <= 1 and size != "." else None
    elif kind == "mark":
        r["box"] = [json_number(v) for v in box]
        mark = text(view.get(d, "QuenlowMark")) or {"Line": "line", "Square": "box", "Circle": "dot"}.get(subtype)
        if mark:
            r["mark"] = mark
        if subtype == "FreeText":
            r["text"] = text(view.get(d, "Contents"))
        elif view.get(d, "QuenlowText") is not None:
            r["text"] = text(view.get(d, "QuenlowText"))
    elif kind == "signature":
        image = view.get(d, "QuenlowImage")
        if not isinstance(image, Stream):
            raise Refusal("Signature image source is not available.")
        r["box"] = [json_number(v) for v in box]
        r["image"] = {"$bytes": list(image.data or b"")}
        r["imageType"] = "png"
    if subtype == "FreeText":
        if "note" in r:
            keys = list(r)
            at = keys.index("note")
            last = keys[-1]
            items = list(r.items())
            if last != "note":
                items[at] = (last, r[last])
            items.pop()
            r = dict(items)
        if view.get(d, "QuenlowNote") is not None:
            r["note"] = text(view.get(d, "QuenlowNote"))
    state = text(view.get(d, "State"))
    if text(view.get(d, "StateModel")) == "Review" and state == "Completed":
        r["status"] = "resolved"
    elif state == "None":
        r["status"] = "open"
    return r


def entry_id(view, entry, page_number):
    d, num, ordinal = entry
    if ordinal:
        return f"0R-{page_number}-{ordinal}"
    nm = text(view.get(d, "NM"))
    return nm or f"{num}R"


def page_entries(view, page_num):
    """(dictionary, object number, direct ordinal) of each annotation that is read."""
    out = []
    page = view.entries(view.resolve(Ref(page_num)))
    annots = view.get(page, "Annots")
    direct = 0
    for element in annots if isinstance(annots, list) else []:
        d = view.entries(view.resolve(element))
        if d is None:
            continue
        sub = view.get(d, "Subtype")
        if isinstance(sub, Name) and sub in NOT_READ:
            continue
        if view.get(d, "QuenlowMarkup") is not None or view.get(d, "QuenlowMeasure") is not None:
            kind = text(view.get(d, "QuenlowKind"))
            kind = "freeText" if kind == "freetext" else kind
            if not kind:
                kind = SUBTYPE_KINDS.get(str(sub) if isinstance(sub, Name) and sub else "Text")
            if kind not in RECORD_KINDS:
                continue
        num = element.num if isinstance(element, Ref) else 0
        ordinal = 0
        if num == 0 and not text(view.get(d, "NM")):
            direct += 1
            ordinal = direct
        out.append((d, num, ordinal))
    return out


def read(view, pages=None):
    """The records of the pages (1-based, all by default), or raises Refusal."""
    records = []
    for p in pages or range(1, len(view.pages) + 1):
        if p > len(view.pages):
            raise Refusal("This PDF has a damaged page tree.")
        page_num = view.pages[p - 1]
        g = page_geometry(view, page_num)
        entries = page_entries(view, page_num)
        ids = {}
        for e in entries:
            if view.get(e[0], "IRT") is not None:
                continue
            rec = record(view, e, g, p)
            if rec["id"] in ids:
                raise Refusal(f"Duplicate annotation id {rec['id']}.")
            ids[rec["id"]] = len(records)
            records.append(rec)
        for e in entries:
            if view.get(e[0], "IRT") is None:
                continue
            irt = e[0].get("IRT")
            parent_num = irt.num if isinstance(irt, Ref) else 0
            parent = next((x for x in entries if x[1] == parent_num), None)
            if parent is None or entry_id(view, parent, p) not in ids:
                raise Refusal("Nested or orphaned annotation replies are not supported.")
            d = e[0]
            reply = {"id": entry_id(view, e, p), "text": text(view.get(d, "Contents"))}
            if view.get(d, "T") is not None:
                reply["author"] = text(view.get(d, "T"))
            own = text(view.get(d, "QuenlowcreatedAt"))
            if own:
                reply["createdAt"] = own
            elif view.get(d, "CreationDate") is not None:
                reply["createdAt"] = iso_of_ms(pdf_date_ms(text(view.get(d, "CreationDate"))))
            records[ids[entry_id(view, parent, p)]].setdefault("replies", []).append(reply)
    return records


def counts(view):
    """Per page: (top-level annotations, replies) among those that are read."""
    out = []
    for page_num in view.pages:
        entries = page_entries(view, page_num)
        replies = sum(1 for e in entries if view.get(e[0], "IRT") is not None)
        out.append((len(entries) - replies, replies))
    return out
