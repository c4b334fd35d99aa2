"""tarvik-dev marks-save and marks-read against qpdf: one mark of every type on a two-page
fixture (and on an AES-256 and an RC4-128 copy, saved with their password) passes
`qpdf --check`; qpdf's JSON shows each Subtype, NM, QuadPoints, the Rects, BS/LE/IC and a
QuenlowMarkup that parses to the mark sent, comment pins pinned at their rect's top-left view
corner (F 28, their icon kept upright); marks-read returns each mark with page, nativeId
(qpdf's object number) and nativeRef; a second save keeps the count per subtype and the
unchanged comment's M; a save with every mark deleted leaves none of their texts; the
refusals write nothing."""
import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import mark_fixtures as fx  # noqa: E402
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
FONTS = "/usr/share/fonts/truetype/liberation2"
NOW = 1700000001000
SUBTYPES = {"rectangle": "Square", "ellipse": "Circle", "line": "Line", "arrow": "Line", "stamp": "Stamp",
            "strikeout": "StrikeOut", "freetext": "FreeText", "underline": "Underline", "comment": "Text"}

t.need("qpdf")
if not Path(FONTS).is_dir():
    t.skip("fonts-liberation2 is absent")
work = t.scratch()
failures = t.Failures()


def save(src, marks, out, *extra, now=NOW):
    marks_path = work / (out.name + ".marks.json")
    marks_path.write_text(json.dumps(marks))
    r = t.run([DEV, "marks-save", src, marks_path, "-o", out, "--fonts", FONTS, "--now", str(now), *extra])
    return r.returncode, json.loads(r.stdout or b"null")


def read(src, *extra):
    r = t.run([DEV, "marks-read", src, *extra])
    return json.loads(r.stdout or b"null")


def qpdf_objects(pdf, *extra):
    r = t.run(["qpdf", *extra, "--json=2", "--json-key=qpdf", pdf])
    return json.loads(r.stdout)["qpdf"][1]


def text(value):
    return value[2:] if isinstance(value, str) and value[:2] in ("u:", "b:") else value


def annotations(objects):
    """Annotation dictionaries by object number, with their page index."""
    catalog = next(v["value"] for v in objects.values() if isinstance(v.get("value"), dict)
                   and v["value"].get("/Type") == "/Catalog")
    pages = objects[f"obj:{catalog['/Pages'].split()[0]} 0 R"]["value"]["/Kids"]
    out = {}
    for index, ref in enumerate(pages):
        page = objects[f"obj:{ref}"]["value"]
        annots = page.get("/Annots", [])
        if isinstance(annots, str):
            annots = objects[f"obj:{annots}"]["value"]
        for a in annots:
            out[int(a.split()[0])] = (index, objects[f"obj:{a}"]["value"])
    return out


TURNS = [0, 90]  # the fixture's pages


def pinned(rect, turn):
    """A comment's Rect: its icon, kept upright, stands from the view's top-left corner of the
    mark's rect, which is the page corner of the turn's Rect corner."""
    x0, y0, x1, y1 = rect
    w, h = x1 - x0, y1 - y0
    return {0: [x0, y0, x1, y1], 90: [x0, y0 - w, x0 + h, y0], 180: [x1, y0 - h, x1 + w, y0],
            270: [x1, y1 - w, x1 + h, y1]}[turn]


def check_written(pdf, marks, label, *qpdf_extra):
    failures.check(t.run(["qpdf", *qpdf_extra, "--check", pdf]).returncode == 0, f"{label}: qpdf --check fails")
    annots = annotations(qpdf_objects(pdf, *qpdf_extra))
    by_nm = {text(d.get("/NM", "")): (n, page, d) for n, (page, d) in annots.items()}
    failures.check("theirs" in by_nm, f"{label}: the file's own square is gone")
    passwords = [x.split("=", 1)[1] for x in qpdf_extra if x.startswith("--password=")]
    read_back = read(pdf, *(["--password", passwords[0]] if passwords else []))
    read_back = {m["id"]: m for m in read_back["marks"]} if read_back and read_back.get("ok") else {}
    for m in marks:
        kind = m["type"]
        if kind == "underline":
            found = [d for n, (page, d) in annots.items() if d.get("/Subtype") == "/Underline"]
            failures.check(len(found) == 1 and found[0]["/QuadPoints"] == m["data"]["quadPoints"],
                           f"{label}: underline {found}")
            continue
        prefix = "QuenlowPDF-comment:" if kind == "comment" else "QuenlowPDF-markup:"
        entry = by_nm.get(prefix + m["id"])
        if not entry:
            failures.add(f"{label}: {m['id']} not written")
            continue
        n, page, d = entry
        failures.check(d["/Subtype"] == "/" + SUBTYPES[kind] and page == m["page"], f"{label}: {m['id']} {d}")
        if kind == "comment":
            failures.check(d["/Rect"] == pinned(m["data"]["rect"], TURNS[page]) and d["/F"] == 28
                           and d["/Name"] == "/Comment", f"{label}: comment {d}")
            continue
        stored = json.loads(text(d["/QuenlowMarkup"]))
        if kind == "freetext":
            failures.check(stored["data"]["value"] == m["text"] and stored["id"] == m["id"], f"{label}: {stored}")
        else:
            failures.check(stored == m, f"{label}: {m['id']} stores {stored}")
        got = read_back.get(m["id"])
        expected = dict(stored, page=m["page"], data=dict(stored["data"], nativeId=n, nativeRef=f"{n}R"))
        failures.check(got == expected, f"{label}: marks-read {m['id']}: {got} != {expected}")
        if kind == "rectangle":
            failures.check(d["/Rect"] == [92, 92, 208, 158] and d["/BS"] == {"/S": "/S", "/W": 2},
                           f"{label}: rectangle {d}")
        if kind == "line":
            failures.check(d["/BS"] == {"/D": [4.5, 3], "/S": "/D", "/W": 1.5} and d["/LE"] == ["/None", "/None"],
                           f"{label}: line {d}")
        if kind == "arrow":
            failures.check(d["/LE"] == ["/None", "/OpenArrow"], f"{label}: arrow {d}")
        if kind == "ellipse":
            failures.check(d["/IC"] == [1, 0, 0], f"{label}: ellipse {d}")
        if kind == "strikeout":
            failures.check(d["/QuadPoints"] == m["data"]["quadPoints"] and d["/Rect"] == m["data"]["rect"],
                           f"{label}: strike-out {d}")
        if kind == "stamp":
            failures.check(d["/Rect"] == m["data"]["rect"] and d["/Name"] == "/Custom", f"{label}: stamp {d}")
    return annots


def counts(pdf):
    c = {}
    for page, d in annotations(qpdf_objects(pdf)).values():
        c[d.get("/Subtype")] = c.get(d.get("/Subtype"), 0) + 1
    return c


src = work / "two.pdf"
src.write_bytes(fx.two_pages())
marks = fx.every_type()

# One save of every type.
out = work / "out.pdf"
rc, answer = save(src, marks, out)
failures.check(rc == 0 and answer == {"ok": True, "size": out.stat().st_size}, f"save: {answer}")
first = check_written(out, marks, "plain")

# The same marks again on the output: one of each still, the comment untouched.
again = work / "again.pdf"
rc, answer = save(out, marks, again, now=NOW + 60000)
failures.check(rc == 0, f"second save: {answer}")
failures.check(counts(again) == counts(out), f"second save counts {counts(again)} != {counts(out)}")
note = next(d for page, d in annotations(qpdf_objects(again)).values() if text(d.get("/NM", "")).endswith("note"))
failures.check(text(note["/M"]) == "D:20231114221321Z", f"the unchanged comment's M moved: {note['/M']}")

# Every mark deleted: gone, and none of their texts left in the file.
deleted = [dict(m, data=dict(m["data"], deleted=True)) for m in marks if m["type"] != "underline"]
gone = work / "gone.pdf"
rc, answer = save(again, deleted, gone)
failures.check(rc == 0, f"delete save: {answer}")
plain = subprocess.run(["qpdf", "--qdf", "--object-streams=disable", str(gone), "-"], capture_output=True).stdout
for needle in [b"QuenlowMarkup", b"A comment", b"Approved", b"a note", b"QuenlowPDF-"]:
    failures.check(needle not in plain, f"deleted save still holds {needle!r}")
failures.check(set(counts(gone)) == {"/Square", "/Underline"} and counts(gone)["/Square"] == 1,
               f"after deleting: {counts(gone)}")

# Encrypted inputs keep their handler.
for name, args in (("aes", ["--encrypt", "u", "o", "256", "--"]),
                   ("rc4", ["--allow-weak-crypto", "--encrypt", "u", "o", "128", "--use-aes=n", "--"])):
    enc = work / f"{name}.pdf"
    subprocess.run(["qpdf", *args, str(src), str(enc)], check=True)
    r_before = subprocess.run(["qpdf", "--show-encryption", "--password=u", str(enc)], capture_output=True,
                              text=True).stdout.splitlines()[0]
    enc_out = work / f"{name}-out.pdf"
    rc, answer = save(enc, marks, enc_out, "--password", "u")
    failures.check(rc == 0, f"{name}: {answer}")
    if rc == 0:
        r_after = subprocess.run(["qpdf", "--show-encryption", "--password=u", str(enc_out)], capture_output=True,
                                 text=True).stdout.splitlines()[0]
        failures.check(r_after == r_before, f"{name}: {r_after} != {r_before}")
        check_written(enc_out, marks, name, "--password=u")
        failures.check(t.run(["qpdf", "--check", enc_out]).returncode != 0, f"{name}: opens without its password")
    refused = work / f"{name}-refused.pdf"
    rc, answer = save(enc, marks, refused)
    failures.check(rc == 1 and answer == {"ok": False, "error": "The PDF password is required to save page annotations."}
                   and not refused.exists(), f"{name} without password: {answer}")
    answer = read(enc)
    failures.check(answer == {"ok": False, "error": "The PDF password is required to read annotations."},
                   f"{name} read without password: {answer}")

# Refusals: the exact sentence, nothing written.
bad_page = dict(marks[0], page=2)
glyph = fx.mark("cjk", "freetext", 0, {"rect": [1, 1, 50, 50]}, text="\u4e2d")
refusals = [
    (src, [bad_page], {"ok": False, "error": "A page annotation contains invalid reading data."}),
    (src, [dict(marks[7], data={"quadPoints": list(range(12))})],
     {"ok": False, "error": "An underline contains invalid coordinates."}),
    (src, [dict(marks[0], data=dict(marks[0]["data"], width=30))], {"ok": False, "error": "Invalid shape style."}),
    (src, [glyph], {"ok": False, "error": "This free text contains a glyph that is not supported by the available "
                                          "fonts.", "code": "PDF_UNSUPPORTED"}),
    (src, [{}] * 10001, {"ok": False, "error": "This PDF is too large to save with underlines."}),
]
broken = work / "broken.pdf"
broken.write_bytes(b"%PDF-1.7\nnothing here\n")
refusals.append((broken, [], {"ok": False,
                              "error": "This PDF could not be processed. It may be damaged. The original file has "
                                       "not changed."}))
for i, (pdf, ms, expected) in enumerate(refusals):
    target = work / f"refused-{i}.pdf"
    rc, answer = save(pdf, ms, target)
    failures.check(rc == 1 and answer == expected and not target.exists(), f"refusal {i}: {answer}")

failures.finish(1 + len(refusals))
