"""Opening local PDFs through the dialog: what the dialog is asked, the opened-file record,
the framed reply with its handle and version (checked against stat and sha256sum of the
file), how parked tokens are consumed, reading again through a handle, comparing handles,
and what a broken handle table does to each command. Also the default-reader commands."""
import hashlib
import json
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import GONE, NO_LONGER, Session, run, version_of  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import Failures  # noqa: E402

failures = Failures()
check = failures.check
s = Session()
files = s.home / "files"
files.mkdir()

pdf = files / "report.pdf"
pdf.write_bytes(b"%PDF-1.7\n" + bytes(range(256)) * 4000 + b"\n%%EOF\n")

# The dialog's arguments, the record and the framed reply.
s.answer(pdf)
out = s.home / "payload.bin"
code, lines = s.invoke("tarvik_pick_pdf_file", "--then", "tarvik_read_opened_pdf", "--json", '{"token":"{{token}}"}',
                       "--out", out)
check(s.dialog_args() == ["--file-selection", "--file-filter=PDF files | *.pdf *.PDF"], f"dialog: {s.dialog_args()}")
check(code == 0 and len(lines) == 2, f"open: {code} {lines}")
record = json.loads(lines[0])
check(list(record) == ["name", "token", "size"] and record["name"] == "report.pdf"
      and record["size"] == pdf.stat().st_size, f"record: {lines[0]}")
check(re.fullmatch(r"[A-Za-z0-9_-]{12}-\d+", record["token"]) is not None, f"token: {record['token']}")
reply = json.loads(lines[1])
header = reply["header"]
check(list(header) == ["handle", "version"], f"header keys: {header}")
check(re.fullmatch(r"[0-9a-f]{48}", header["handle"] or "") is not None, f"handle: {header}")
check(header["version"] == version_of(pdf), f"version {header['version']} vs {version_of(pdf)}")
sha = run(["sha256sum", pdf]).stdout.decode().split()[0]
check(header["version"].endswith(":" + sha), f"digest against sha256sum: {header['version']}")
check(out.read_bytes() == pdf.read_bytes() and reply["payloadBytes"] == pdf.stat().st_size
      and reply["payloadSha256"] == sha, f"payload: {reply}")
check(json.loads(s.table.read_text()) == {header["handle"]: {"path": str(pdf)}}, f"table: {s.table.read_text()}")
handle = header["handle"]

# Opening it again, through a link and a spelling with doubled separators, gives the same
# handle; the record names the link and the target's size.
link = files / "shortcut.pdf"
link.symlink_to(pdf)
for path in (pdf, link, str(files) + "//report.pdf"):
    opened, again = s.open(path)
    check(again["handle"] == handle, f"{path}: handle {again}")
    check(opened["name"] == Path(path).name and opened["size"] == pdf.stat().st_size, f"{path}: {opened}")

# The dialog's answer as UTF-8, trimmed; anything that is not a regular file gives null.
(files / "folder.pdf").mkdir()
not_utf8 = os.fsencode(str(files)) + b"/bad\xff.pdf"
with open(not_utf8, "wb") as f:
    f.write(pdf.read_bytes())
dialog_cases = [
    (None, f"  {pdf}\t\n".encode(), 0, "report.pdf"),
    (files / "folder.pdf", None, 0, None),
    (files / "missing.pdf", None, 0, None),
    (None, b"/dev/null\n", 0, None),
    (None, str(pdf).encode() + b"\0.txt\n", 0, None),  # a NUL inside the path: no file
    (None, not_utf8 + b"\n", 0, None),  # read as UTF-8, the byte becomes U+FFFD: no such file
    (pdf, None, 1, None),  # cancelled
    (None, b"", 0, None),
    (None, b"\n  \n", 0, None),
]
for path, raw, status, name in dialog_cases:
    s.answer(path, status=status, raw=raw)
    code, lines = s.invoke("tarvik_pick_pdf_file")
    got = json.loads(lines[0]) if code == 0 and len(lines) == 1 else lines
    ok = got is not None and got.get("name") == name if name else got is None
    check(ok, f"dialog answer {path or raw!r} ({status}): {code} {lines}")

# zenity that cannot be started is a failure, not a cancel.
s.stub(False)
code, lines = s.invoke("tarvik_pick_pdf_file", env=s.env(PATH=str(s.bin)))
check((code, lines) == (1, ["Tarvik needs the zenity program for file dialogs. Install zenity and try again."]),
      f"no zenity: {code} {lines}")
s.stub(True)

# Every token is taken once, also by the wrong command.
s.answer(pdf)
take = '{"token":"{{token}}"}'
cases = [
    (["tarvik_read_opened_pdf", "--json", take, "--then", "tarvik_read_opened_pdf", "--json", take], NO_LONGER),
    (["tarvik_take_bytes", "--json", take], "Collect an opened PDF with its disk version."),
]
for args, sentence in cases:
    code, lines = s.invoke("tarvik_pick_pdf_file", "--then", *args)
    check(code == 1 and lines[-1] == sentence, f"{args[0]}: {code} {lines}")
# Reading again through the handle: a null handle in the frame, the version now on disk.
code, lines = s.invoke("tarvik_read_file_handle", "--json", json.dumps({"handle": handle}), "--out", out)
reread = json.loads(lines[0]) if code == 0 else {}
check(reread.get("header") == {"handle": None, "version": version_of(pdf)} and out.read_bytes() == pdf.read_bytes(),
      f"read through the handle: {lines}")
pdf.write_bytes(pdf.read_bytes() + b"% appended\n")
code, lines = s.invoke("tarvik_read_file_handle", "--json", json.dumps({"handle": handle}))
check(code == 0 and json.loads(lines[0])["header"]["version"] == version_of(pdf), f"after a change: {lines}")

other = files / "other.pdf"
other.write_bytes(b"%PDF-1.4\n%%EOF\n")
_, other_header = s.open(other)
same = [
    ((handle, handle), "true"),
    ((handle, other_header["handle"]), "false"),
    ((handle, "0" * 48), "false"),
    (("0" * 48, "1" * 48), "false"),
]
for (first, second), want in same:
    code, lines = s.invoke("tarvik_same_file", "--json", json.dumps({"first": first, "second": second}))
    check((code, lines) == (0, [want]), f"same_file {first[:6]} {second[:6]}: {code} {lines}")

# A file that is gone, a handle never issued, a path that no longer leads to itself.
moved = files / "moved"
moved.mkdir()
inside = moved / "inside.pdf"
inside.write_bytes(b"%PDF-1.4 inside\n")
_, inside_header = s.open(inside)
moved.rename(files / "moved-away")
(files / "elsewhere").mkdir()
(files / "elsewhere" / "inside.pdf").write_bytes(b"%PDF-1.4 another file\n")
moved.symlink_to(files / "elsewhere")
other.unlink()
for h, sentence in [(other_header["handle"], GONE), ("f" * 48, "The original file handle is unavailable. Use Save as\u2026."),
                    (inside_header["handle"], "The original file path has changed. Reopen it or use Save as\u2026.")]:
    code, lines = s.invoke("tarvik_read_file_handle", "--json", json.dumps({"handle": h}))
    check((code, lines) == (1, [sentence]), f"read_file_handle {h[:6]}: {code} {lines}")

# A broken table: registration fails, so the opened file comes without a handle (it can
# be shown, not saved in place); the commands that need the table answer its sentence.
good_table = s.table.read_bytes()
for text in ("[]", "{}x", '{"h":{}}', '{"h":{"path":"/a\\u0000b"}}'):
    s.table.write_text(text)
    opened, header = s.open(pdf)
    check(header["handle"] is None and header["version"] == version_of(pdf), f"table {text}: {header}")
    for command, args in [("tarvik_same_file", {"first": handle, "second": handle}), ("tarvik_read_file_handle", {"handle": handle})]:
        code, lines = s.invoke(command, "--json", json.dumps(args))
        check((code, lines) == (1, ["Couldn't read the saved file handles."]), f"{command} with {text}: {lines}")
    check(s.table.read_text() == text, "a broken table was rewritten")
s.table.write_bytes(good_table)

# The default reader is not offered on Linux.
for _ in range(2):
    for command in ("tarvik_default_reader_status", "tarvik_make_default_reader"):
        code, lines = s.invoke(command)
        check((code, lines) == (0, ['{"supported":false,"isDefault":false,"platform":"linux"}']), f"{command}: {lines}")

failures.end("all open checks passed")
