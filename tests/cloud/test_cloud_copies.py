"""Cloud copies through tarvik-invoke in a synced folder the test makes: saving (file
names, the sidecar, bytes equal to the payload), listing (own copies first, then newest,
150 at most, what is left out), opening a copy and a plain PDF, the PDF chooser, Google
documents, and hostile folders: paths out of the root, sidecars naming links or parent
folders, a link where the plain copy goes, and 1,000 damaged sidecars."""
import json
import os
import random
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "open_save"))
sys.path.insert(0, str(HERE.parent / "support"))
from common import Session  # noqa: E402
from tarvik_test import Failures, run, scratch  # noqa: E402

failures = Failures()
check = failures.check
home = scratch()
session = Session(home)
env = session.env(HOME=str(home))
root = home / "Library" / "CloudStorage" / "GoogleDrive-me@x.y" / "My Drive"
root.mkdir(parents=True)
tarvik = root / "Tarvik"


def invoke(*args):
    code, lines = session.invoke(*args, env=env)
    return code, lines


def call(command, args):
    code, lines = invoke(command, "--json", json.dumps(args))
    out = lines[0] if lines else ""
    try:
        return code, json.loads(out)
    except ValueError:
        return code, out


def save(header, payload):
    p = home / "payload.pdf"
    p.write_bytes(payload)
    code, lines = invoke("tarvik_cloud_save", "--framed-body", json.dumps(header), str(p))
    return code, (json.loads(lines[0]) if code == 0 else (lines[0] if lines else ""))


def open_bytes(metadata_id):
    """(code, OpenedCloudDocument or sentence, bytes)"""
    out = home / "opened.bin"
    out.unlink(missing_ok=True)
    code, lines = invoke("tarvik_cloud_open", "--json", json.dumps({"provider": "google", "metadataId": metadata_id}),
                         "--then", "tarvik_take_bytes", "--json", '{"token":"{{token}}"}', "--out", str(out))
    if code != 0:
        return code, lines[0] if lines else "", None
    return code, json.loads(lines[0]), out.read_bytes()


def listing():
    code, out = call("tarvik_cloud_list", {"provider": "google"})
    check(code == 0 and isinstance(out, list), f"list: {code} {str(out)[:200]}")
    return out if isinstance(out, list) else []


check(call("tarvik_cloud_list", {"provider": "google"}) == (0, []), "no connection lists nothing")
check(call("tarvik_cloud_connect", {"provider": "google"})[1]["ok"] is True, "connect")

# A save: the plain copy, the versioned one and the sidecar; the record's name as sent.
payload = b"%PDF-1.7\n" + os.urandom(5000)
metadata = {"version": 1, "notes": [{"text": "<b>hi</b>"}]}
code, record = save({"provider": "google", "name": "a/b:c.pdf", "metadataJson": json.dumps(metadata),
                     "documentId": "doc-1", "baseVersionId": "v0"}, payload)
check(code == 0 and record["name"] == "a/b:c.pdf" and record["id"] == "doc-1" and record["baseVersionId"] == "v0",
      f"save: {record}")
v = record["versionId"]
check(list(record) == ["provider", "id", "versionId", "metadataId", "fileId", "name", "folder", "sourceKind", "size",
                       "modifiedAt", "baseVersionId", "conflict"], f"record keys: {list(record)}")
check(sorted(p.name for p in tarvik.iterdir()) == sorted(["a_b_c.pdf", f"{v}__a_b_c.pdf", f"{v}.durerezad.json"]),
      f"files: {sorted(p.name for p in tarvik.iterdir())}")
for name in ("a_b_c.pdf", f"{v}__a_b_c.pdf"):
    check(subprocess.run(["cmp", "-s", str(tarvik / name), str(home / "payload.pdf")]).returncode == 0, f"cmp {name}")
sidecar = json.loads((tarvik / f"{v}.durerezad.json").read_text())
check(list(sidecar) == ["document", "metadata"] and sidecar["metadata"] == metadata and sidecar["document"] == record,
      f"sidecar: {sidecar}")
first = listing()[0]
check(first["metadataId"] == f"{v}.durerezad.json" and first["sourceKind"] == "tarvik" and first["folder"] == "Tarvik",
      f"listed first: {first}")
code, opened, data = open_bytes(record["metadataId"])
check(code == 0 and data == payload and opened["metadata"] == metadata and opened["name"] == "a/b:c.pdf"
      and list(opened) == ["provider", "name", "token", "metadata", "document"], f"open copy: {opened}")
# Edge cases of the header: no PDF suffix, a 256-byte id, metadata that is not JSON.
code, r = save({"name": "report", "documentId": "x" * 256, "metadataJson": "{nope"}, b"%PDF-1.4 r")
check(code == 0 and r["name"] == "report.pdf" and len(r["id"]) == 36 and r["baseVersionId"] is None
      and json.loads((tarvik / r["metadataId"]).read_text())["metadata"] == {"version": 1}, f"report: {r}")
check(save({"provider": "icloud"}, b"x") == (1, "Unknown cloud provider."), "unknown provider")

# A link where the plain copy goes is replaced, never written through.
target = home / "outside.txt"
target.write_text("keep me")
(tarvik / "report.pdf").unlink()
(tarvik / "report.pdf").symlink_to(target)
code, r = save({"name": "report"}, b"%PDF-1.4 again")
check(code == 0 and target.read_text() == "keep me" and not (tarvik / "report.pdf").is_symlink()
      and (tarvik / "report.pdf").read_bytes() == b"%PDF-1.4 again", "link at the plain copy")
check(not [p for p in tarvik.iterdir() if p.name.startswith(".tarvik-save-")], "no temporaries left")

# Google documents.
for name, written in (("Paper.pdf", "Paper.docx"), ("Paper.Pdf", "Paper.Pdf.docx"), ("x/y", "x_y.docx")):
    p = home / "doc.docx"
    p.write_bytes(b"PK docx " + name.encode())
    code, lines = invoke("tarvik_cloud_create_google_doc", "--framed-body", json.dumps({"name": name}), str(p))
    out = json.loads(lines[0]) if code == 0 else lines
    check(code == 0 and (tarvik / written).read_bytes() == p.read_bytes() and out["name"] == written[:-5]
          and out["url"].endswith("/document/u/0/") and out["url"].startswith("https://"), f"google doc {name}: {out}")

# Plain PDFs in the synced folder: what is listed and what is not.
(root / "top.pdf").write_bytes(b"%PDF-1.4 top")
(root / "empty.pdf").write_bytes(b"")
(root / "notes.txt").write_text("text")
(root / ".hidden").mkdir()
(root / ".hidden" / "h.pdf").write_bytes(b"%PDF h")
(root / "Notes" / "deeper").mkdir(parents=True)
(root / "Notes" / "paper.PDF").write_bytes(b"%PDF-1.4 paper")
(root / "Notes" / "deeper" / "d.pdf").write_bytes(b"%PDF d")
(root / "node_modules").mkdir()
(root / "node_modules" / "n.pdf").write_bytes(b"%PDF n")
entries = listing()
drive = {e["fileId"]: e for e in entries if e.get("sourceKind") == "drive"}
check(sorted(drive) == ["Notes/paper.PDF", "top.pdf"] and drive["Notes/paper.PDF"]["folder"] == "Notes"
      and drive["top.pdf"]["folder"] == "", f"drive entries: {sorted(drive)}")
own_plain = [e["fileId"] for e in entries if e.get("id", "").startswith("pdf:Tarvik/")]
check(sorted(own_plain) == ["Tarvik/a_b_c.pdf", "Tarvik/report.pdf"], f"own plain copies: {own_plain}")
code, opened, data = open_bytes("pdf:Notes/paper.PDF")
check(code == 0 and data == b"%PDF-1.4 paper" and opened["document"]["metadataId"] == "pdf:Notes/paper.PDF"
      and opened["metadata"] == {"version": 1, "name": "paper.PDF"}, f"open plain: {opened}")

# Paths out of the root and sidecars that point elsewhere.
(home / "secret.pdf").write_bytes(b"%PDF secret")
(root / "escape.pdf").symlink_to(home / "secret.pdf")
for mid in ("pdf:../../etc/passwd", "pdf:Notes/../../nothing.pdf", "pdf:/etc/hosts", "pdf:/nowhere/x.pdf", "pdf:", "pdf:escape.pdf", f"pdf:{home}/secret.pdf",
            "pdf:notes.txt"):
    code, out, _ = open_bytes(mid)
    check((code, out) == (1, "Invalid cloud file path."), f"{mid}: {code} {out}")
(tarvik / "link.pdf").symlink_to(home / "secret.pdf")
for name, file_id, sentence in (("link.durerezad.json", "link.pdf", "Saved PDF file is missing."),
                                ("up.durerezad.json", "../secret.pdf", "Saved PDF file is missing."),
                                ("num.tarvik.json", 5, "Missing PDF file reference.")):
    (tarvik / name).write_text(json.dumps({"document": {"fileId": file_id, "name": "x.pdf"}}))
    code, out, _ = open_bytes(name)
    check((code, out) == (1, sentence), f"sidecar {file_id}: {code} {out}")
for mid, sentence in (("a/b.durerezad.json", "Saved cloud copy not found."),
                      ("nothing.durerezad.json", "Saved cloud copy not found."),
                      ("x.json", "Saved cloud copy not found.")):
    code, out, _ = open_bytes(mid)
    check((code, out) == (1, sentence), f"{mid}: {code} {out}")
(tarvik / "bad.durerezad.json").write_text("{not json")
check(open_bytes("bad.durerezad.json")[:2] == (1, "Invalid cloud snapshot."), "not json")
(tarvik / "nodoc.durerezad.json").write_text("[]")
check(open_bytes("nodoc.durerezad.json")[:2] == (1, "Missing document entry in snapshot."), "no document")
for p in tarvik.glob("*.json"):
    if p.name.startswith(("link.", "up.", "num.", "bad.", "nodoc.")):
        p.unlink()

# The PDF chooser starts in the root; a choice outside it is refused.
session.answer(root / "Notes" / "paper.PDF")
code, lines = invoke("tarvik_cloud_pick_pdf", "--json", '{"provider":"google"}', "--then", "tarvik_take_bytes",
                     "--json", '{"token":"{{token}}"}', "--out", str(home / "picked.bin"))
picked = json.loads(lines[0]) if code == 0 else lines
check(code == 0 and picked["document"]["metadataId"] == "pdf:Notes/paper.PDF"
      and (home / "picked.bin").read_bytes() == b"%PDF-1.4 paper"
      and f"--filename={root}/" in (session.dialog_args() or []), f"pick: {picked} {session.dialog_args()}")
session.answer("/etc/hosts")
check(call("tarvik_cloud_pick_pdf", {"provider": "google"}) == (1, "Invalid cloud file path."), "pick /etc/hosts")
session.answer(None, status=1)
check(call("tarvik_cloud_pick_pdf", {"provider": "google"}) == (0, None), "pick cancelled")

# 200 PDFs: 150 listed, own copies first, then the newest.
many = root / "Many"
many.mkdir()
for i in range(200):
    p = many / f"m{i:03}.pdf"
    p.write_bytes(b"%PDF m")
    os.utime(p, (1_600_000_000 + i * 60, 1_600_000_000 + i * 60))
entries = listing()
own = [e for e in entries if e.get("sourceKind") == "tarvik"]
check(len(entries) == 150 and entries[:len(own)] == own, f"150 listed, own first: {len(entries)}")
rest = [e["modifiedAt"] for e in entries[len(own):]]
names = [e["name"] for e in entries[len(own):]]
check(rest == sorted(rest, reverse=True) and sorted(names[:3]) == ["escape.pdf", "paper.PDF", "top.pdf"]
      and names[3] == "m199.pdf", f"newest first: {names[:5]} {rest[:5]}")

# 1,000 damaged sidecars never stop the listing.
rng = random.Random(70)
good = json.dumps(sidecar)
for i in range(1000):
    if i % 2:
        text = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 80)))
    else:
        chars = list(good)
        for _ in range(rng.randrange(1, 6)):
            chars[rng.randrange(len(chars))] = rng.choice('{}[]":,0a\\')
        text = "".join(chars).encode()
    (tarvik / f"f{i:04}.durerezad.json").write_bytes(text)
code, out = call("tarvik_cloud_list", {"provider": "google"})
check(code == 0 and isinstance(out, list) and len(out) == 150, f"damaged sidecars: {code} {str(out)[:200]}")

failures.end("cloud copies: save, list, open, pick, Google documents and hostile folders")
