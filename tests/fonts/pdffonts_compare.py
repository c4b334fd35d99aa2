"""The font lists of `tarvik-dev fonts` side by side with poppler's pdffonts."""
import re

FAMILIES = {
    "Type 1": "Type1", "Type 1C": "Type1", "Type 1C (OT)": "Type1",
    "TrueType": "TrueType", "TrueType (OT)": "TrueType",
    "CID Type 0": "Type0/CIDFontType0", "CID Type 0C": "Type0/CIDFontType0", "CID Type 0C (OT)": "Type0/CIDFontType0",
    "CID TrueType": "Type0/CIDFontType2", "CID TrueType (OT)": "Type0/CIDFontType2",
    "Type 3": "Type3",
}
# Longest first, so that "Type 1C (OT)" is not read as "Type 1C".
TYPES = sorted(FAMILIES, key=len, reverse=True) + ["unknown"]


def parse_pdffonts(text):
    """Rows of pdffonts: name, type, emb, uni, (num, gen)."""
    rows = []
    for line in text.splitlines()[2:]:
        m = re.match(r"^(.*\S)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+(?:(-?\d+)\s+(-?\d+)|\[none\])\s*$", line)
        if not m:
            continue
        head = m.group(1)
        # head = NAME TYPE ENCODING; the encoding is one word, the type one of TYPES.
        head, _, _encoding = head.rpartition(" ")
        head = head.rstrip()
        kind = next((k for k in TYPES if head.endswith(" " + k) or head == k), None)
        if kind is None:
            continue
        name = head[:len(head) - len(kind)].rstrip()
        # A font written directly into a dictionary has no object ID, or a made-up one.
        ref = (int(m.group(5)), int(m.group(6))) if m.group(5) else None
        if ref and (ref[1] >= 100000 or ref[0] < 0):
            ref = None
        rows.append({"name": "" if name == "[none]" else name, "type": kind, "emb": m.group(2) == "yes",
                     "uni": m.group(4) == "yes", "ref": ref})
    return rows


def our_family(font):
    if font["subtype"] == "Type0":
        return "Type0/" + (font.get("descendant") or "")
    if font["subtype"] == "Type3":
        return "Type3"
    if font["subtype"] == "TrueType":
        return "TrueType"
    return "Type1"


def program_family(font):
    """The family poppler names after the embedded program when it contradicts the subtype."""
    if font["program"] == "none":
        return None
    truetype = font["program"] == "TrueType" or (font["sfnt"] and font["program"] != "Compact")
    if font["subtype"] == "Type0":
        return "Type0/CIDFontType2" if truetype else "Type0/CIDFontType0"
    return "TrueType" if truetype else "Type1"


def compare_page(label, ours, theirs, problems):
    """Appends the disagreements to problems; returns how many pdffonts rows were compared."""
    by_number = {f["object"]: f for f in ours if f.get("object") is not None}
    direct = [f for f in ours if f.get("object") is None]
    matched = set()
    for row in theirs:
        if row["ref"] is None:
            font = next((f for f in direct if id(f) not in matched and f.get("baseFont", "") == row["name"]), None)
            where = "direct"
        else:
            font = by_number.get(row["ref"][0])
            where = "%d %d" % row["ref"]
        if font is None:
            problems.append(f"{label}: pdffonts lists {row['name'] or '[none]'} ({where}), the loader does not")
            continue
        matched.add(id(font))
        if "error" in font:
            continue  # reported below
        what = f"{label}: font {row['name'] or '[none]'} ({where})"
        name = font["baseFont"]
        # pdffonts names Type 3 fonts only by BaseFont; the loader falls back to Name.
        if row["name"] != name and not (row["name"] == "" and font["subtype"] == "Type3"):
            problems.append(f"{what}: base font {name!r}")
        family = FAMILIES.get(row["type"])
        if row["type"] != "unknown" and family not in (our_family(font), program_family(font)):
            problems.append(f"{what}: pdffonts type {row['type']}, ours {our_family(font)} "
                            f"(program {font['program']})")
        embedded = font["program"] != "none" or font["subtype"] == "Type3"
        if row["emb"] != embedded:
            problems.append(f"{what}: embedded {embedded}, pdffonts {row['emb']}")
        if row["uni"] != (font["toUnicode"] == "map"):
            problems.append(f"{what}: ToUnicode {font['toUnicode']}, pdffonts uni {row['uni']}")
    for font in ours:
        if "error" in font:
            problems.append(f"{label}: font {font['resource']} ({font.get('object')}) does not load: {font['error']}")
        elif id(font) not in matched and font["from"] != "annotation":
            problems.append(f"{label}: the loader lists {font['baseFont']!r} ({font.get('object')}), pdffonts does not")
    return len(matched)
