"""Saving through the save dialog: the name the dialog is offered, the folder it starts in
(beside the file of the handle the page names, never the program's working folder) and its
title, new files, protection of
an existing PDF (only the header value "1" protects), a PDF replacing a PDF safely, other
bodies replacing a file by a rename (new inode, mode kept, a link replaced rather than
written through), cancelled dialogs, a missing zenity, and the answer when nothing was
saved and no handle could be made."""
import json
import os
import stat
import sys
from pathlib import Path
from urllib.parse import quote

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import GONE, Session, temporaries, version_of  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import Failures  # noqa: E402

failures = Failures()
check = failures.check
s = Session()
work = s.home / "work"
work.mkdir()
pdf_body = s.home / "body.pdf"
pdf_body.write_bytes(b"%PDF-1.7\n% new document\n" + b"x" * 5000 + b"\n%%EOF\n")
zip_body = s.home / "body.zip"
zip_body.write_bytes(b"PK\x03\x04" + b"zipped" * 100)
CANCELLED = {"saved": False, "name": None, "handle": None, "version": None}


def save(body, name=None, protect=None, env=None, beside=None, title=None):
    args = ["tarvik_save_file", "--body-file", body]
    if name is not None:
        args += ["--header", "x-tarvik-name=" + quote(name, safe="")]
    if protect is not None:
        args += ["--header", f"x-tarvik-protect-existing={protect}"]
    if beside is not None:
        args += ["--header", "x-tarvik-beside-handle=" + quote(beside, safe="")]
    if title is not None:
        args += ["--header", "x-tarvik-title=" + quote(title, safe="")]
    code, lines = s.invoke(*args, env=env)
    if code != 0:
        return lines[-1] if lines else f"exit {code}"
    answer = json.loads(lines[0])
    assert list(answer) == ["saved", "name", "handle", "version"], lines[0]
    return answer


# The default name as the dialog receives it.
new = work / "new.pdf"
s.answer(new)
answer = save(pdf_body, name='a/b"c\\.pdf')
check(s.dialog_args() == ["--file-selection", "--save", "--confirm-overwrite", "--filename", "a-bc.pdf",
                          "--title", "Save as"], f"dialog arguments: {s.dialog_args()}")
check(isinstance(answer, dict) and answer["saved"] is True and answer["name"] == "new.pdf"
      and len(answer["handle"] or "") == 48 and answer["version"] == version_of(new), f"new PDF: {answer}")
check(new.read_bytes() == pdf_body.read_bytes() and stat.S_IMODE(new.stat().st_mode) == 0o600,
      f"new PDF on disk: mode {oct(new.stat().st_mode)}")
s.answer(work / "plain.pdf")
save(pdf_body)
check(s.dialog_args()[3:5] == ["--filename", "Document.pdf"], f"without a name: {s.dialog_args()}")

# Where the dialog starts: beside the file of the handle the page names, with the page's
# title. The folder comes from the handle table only: a handle that names nothing, a
# table that cannot be read or a folder that is gone leaves the bare name.
docs = s.home / "my \"docs\" $HOME"
docs.mkdir()
opened_doc = docs / "Report.pdf"
opened_doc.write_bytes(b"%PDF-1.4\n% the opened document\n")
_, opened_header = s.open(opened_doc)
doc_handle = opened_header["handle"]
moved = s.home / "moved away"
moved.mkdir()
(moved / "gone.pdf").write_bytes(b"%PDF-1.4\n% opened, then deleted\n")
_, gone_header = s.open(moved / "gone.pdf")
dropped = s.home / "dropped folder"
dropped.mkdir()
(dropped / "x.pdf").write_bytes(b"%PDF-1.4\n")
_, dropped_header = s.open(dropped / "x.pdf")
# Deleted after both were opened: a registration would prune their entries.
(moved / "gone.pdf").unlink()
(dropped / "x.pdf").unlink()
dropped.rmdir()
where_cases = [
    # (handle, title, the dialog's --filename, its --title)
    (doc_handle, "Save protected copy", f"{docs}/Report - protected.pdf", "Save protected copy"),
    (doc_handle, None, f"{docs}/Report - protected.pdf", "Save as"),
    (doc_handle, "Korumal\u0131 kopyay\u0131 kaydet", f"{docs}/Report - protected.pdf", "Korumal\u0131 kopyay\u0131 kaydet"),
    (doc_handle, "two\nlines\u0000", f"{docs}/Report - protected.pdf", "two lines"),
    (doc_handle, " \t ", f"{docs}/Report - protected.pdf", "Save as"),
    (gone_header["handle"], "T", f"{moved}/Report - protected.pdf", "T"),
    (dropped_header["handle"], "T", "Report - protected.pdf", "T"),
    ("0" * 48, "T", "Report - protected.pdf", "T"),
    (str(docs), "T", "Report - protected.pdf", "T"),  # a path is no handle
    ("", "T", "Report - protected.pdf", "T"),
]
for handle, title, filename, shown in where_cases:
    s.answer(None, status=1)
    answer = save(pdf_body, name="Report - protected.pdf", beside=handle, title=title)
    check(answer == CANCELLED and s.dialog_args() == ["--file-selection", "--save", "--confirm-overwrite",
                                                     "--filename", filename, "--title", shown],
          f"beside {handle!r}, title {title!r}: {answer} {s.dialog_args()}")
table = s.table.read_text()
s.table.write_text("[]")
s.answer(None, status=1)
save(pdf_body, name="a.pdf", beside=doc_handle)
check(s.dialog_args()[4] == "a.pdf", f"an unreadable table: {s.dialog_args()}")
s.table.write_text(table)
# The path chosen there is saved as any other.
s.answer(docs / "Report - protected.pdf")
answer = save(pdf_body, name="Report - protected.pdf", beside=doc_handle, title="Save protected copy")
check(isinstance(answer, dict) and answer["saved"] is True and answer["name"] == "Report - protected.pdf"
      and (docs / "Report - protected.pdf").read_bytes() == pdf_body.read_bytes(), f"saved beside: {answer}")

# Protection: only "1" protects; a protected existing PDF is not written and comes back
# with its handle and version.
existing = work / "existing.pdf"
for protect, protected in [("1", True), ("true", False), ("11", False), ("0", False), (None, False)]:
    existing.write_bytes(b"%PDF-1.4\n% the user's own file\n")
    os.chmod(existing, 0o640)
    before = version_of(existing)
    s.answer(existing)
    answer = save(pdf_body, name="existing.pdf", protect=protect)
    if not isinstance(answer, dict):
        failures.add(f"protect {protect!r}: {answer}")
        continue
    if protected:
        check(answer["saved"] is False and answer["version"] == before and answer["handle"]
              and version_of(existing) == before, f"protect {protect!r}: {answer}")
    else:
        check(answer["saved"] is True and existing.read_bytes() == pdf_body.read_bytes()
              and answer["version"] == version_of(existing) and answer["handle"]
              and stat.S_IMODE(existing.stat().st_mode) == 0o640, f"protect {protect!r}: {answer}")
    check(temporaries(work) == [], f"protect {protect!r}: left {temporaries(work)}")
# Same file, same handle: the page can tell the chosen file from the one it came from.
s.answer(existing)
first = save(pdf_body, protect="1")
s.answer(str(work) + "//existing.pdf")
second = save(pdf_body, protect="1")
check(first["handle"] == second["handle"], f"one path, one handle: {first} {second}")

# Other bodies over an existing file: replaced through a rename, mode kept, no handle.
for body in (zip_body, s.home / "notes.txt"):
    if body.suffix == ".txt":
        body.write_text("plain text\n")
    target = work / ("archive" + body.suffix)
    target.write_bytes(b"%PDF-1.4 this was a PDF\n")
    os.chmod(target, 0o604)
    inode = target.stat().st_ino
    s.answer(target)
    answer = save(body, name=target.name)
    check(answer == {"saved": True, "name": target.name, "handle": None, "version": None}, f"{body.name}: {answer}")
    check(target.read_bytes() == body.read_bytes() and target.stat().st_ino != inode
          and stat.S_IMODE(target.stat().st_mode) == 0o604, f"{body.name} on disk: {oct(target.stat().st_mode)}")
    check(temporaries(work) == [], f"{body.name}: left {temporaries(work)}")
# A link at the chosen path is replaced, not written through.
pointed = work / "pointed.txt"
pointed.write_bytes(b"keep me")
link = work / "link.zip"
link.symlink_to(pointed)
s.answer(link)
answer = save(zip_body)
check(answer == {"saved": True, "name": "link.zip", "handle": None, "version": None} and not link.is_symlink()
      and link.read_bytes() == zip_body.read_bytes() and pointed.read_bytes() == b"keep me", f"link: {answer}")
# A new non-PDF file: saved, no handle.
s.answer(work / "fresh.zip")
check(save(zip_body) == {"saved": True, "name": "fresh.zip", "handle": None, "version": None}, "new ZIP")

# A folder that does not exist.
s.answer(work / "no such folder" / "x.pdf")
check(save(pdf_body) == GONE, "missing folder")
s.answer(work / "no such folder" / "x.zip")
check(save(zip_body) == GONE, "missing folder, ZIP")

# A path holding NUL names no file: refused like a path that cannot be read, and nothing
# is written where the path would be cut short.
for body in (pdf_body, zip_body):
    s.answer(None, raw=str(work / "cut.pdf").encode() + b"\0rest.pdf\n")
    check(save(body) == GONE and not (work / "cut.pdf").exists(), f"a NUL in the chosen path ({body.name})")

# Cancelled dialogs and a missing zenity.
for raw, status in [(None, 1), (b"", 0), (b" \n", 0), (str(work / "x.pdf").encode() + b"\n", 1)]:
    s.answer(None, status=status, raw=raw)
    check(save(pdf_body) == CANCELLED, f"cancel {raw!r} {status}")
check(not (work / "x.pdf").exists(), "a cancelled save wrote")
s.stub(False)
check(save(pdf_body, env=s.env(PATH=str(s.bin))) ==
      "Tarvik needs the zenity program for file dialogs. Install zenity and try again.", "no zenity")
s.stub(True)

# Nothing saved and no handle: a protected PDF whose handle cannot be registered.
s.table.write_text("[]")
s.answer(existing)
check(save(pdf_body, protect="1") == "Couldn't open the destination for safe replacement. Choose a new file name.",
      "protected without a handle")
# Saved but without a handle is still an answer.
s.answer(work / "unregistered.pdf")
answer = save(pdf_body)
check(isinstance(answer, dict) and answer["saved"] is True and answer["handle"] is None and answer["version"],
      f"saved without a handle: {answer}")

failures.end("all save-as checks passed")
