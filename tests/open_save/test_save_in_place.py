"""Saving in place over copies of real PDFs: qpdf's object-stream rewrite of each copy
replaces it with its mode (set-group-id bit included), owner, group and extended
attributes kept, the answer's keys in order and its version what stat and SHA-256 say;
the file passes qpdf --check and no temporary file is left. After another program rewrites
the file the save answers a conflict with the version now on disk and writes nothing;
repeating with that version succeeds. Then the save's own refusals."""
import hashlib
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import GONE, READ_ONLY, Session, chown_possible, run, temporaries, version_of  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import CORPUS, Failures, need, skip  # noqa: E402

need("qpdf")
if not CORPUS.is_dir():
    skip(f"the shared corpus is absent ({CORPUS})")
SOURCES = [CORPUS / "debian" / "microtype-code.pdf", CORPUS / "py-pdf" / "018-base64-image__base64image.pdf",
           CORPUS / "pdf20" / "PDF-2.0-via-incremental-save.pdf"]
SOURCES = [p for p in SOURCES if p.is_file()] or sorted(CORPUS.rglob("*.pdf"))[:3]

failures = Failures()
check = failures.check
s = Session()
work = s.home / "work"
work.mkdir()
root = chown_possible()


def attrs(path):
    try:
        return {name: os.getxattr(path, name) for name in sorted(os.listxattr(path))}
    except OSError:
        return None


for source in SOURCES:
    target = work / source.name
    target.write_bytes(source.read_bytes())
    if root:
        os.chown(target, 1234, 2345)
    os.chmod(target, 0o2640)
    try:
        os.setxattr(target, "user.origin", source.name.encode())
        os.setxattr(target, "user.tag", b"\x00binary\xffvalue" * 20)
    except OSError as e:
        skip(f"no user extended attributes in {work}: {e}")
    before = os.stat(target)
    before_attrs = attrs(target)

    rewritten = s.home / ("rewritten-" + source.name)
    r = run(["qpdf", "--object-streams=generate", target, rewritten])
    if r.returncode not in (0, 3):
        failures.add(f"qpdf could not rewrite {source.name}: {r.stderr[-300:]}")
        continue
    new_bytes = rewritten.read_bytes()

    _, header = s.open(target)
    code, lines = s.save_in_place(header["handle"], rewritten, header["version"])
    check(code == 0 and lines and lines[0].startswith('{"saved":true,"conflict":false,"version":"'),
          f"{source.name}: {code} {lines}")
    answer = json.loads(lines[0]) if code == 0 else {}
    check(list(answer) == ["saved", "conflict", "version"], f"{source.name} keys: {answer}")
    check(target.read_bytes() == new_bytes, f"{source.name}: the file is not the new bytes")
    check(answer.get("version") == version_of(target), f"{source.name}: version {answer.get('version')}")
    check(answer.get("version", "").endswith(":" + hashlib.sha256(new_bytes).hexdigest()), f"{source.name}: digest")
    after = os.stat(target)
    check(after.st_ino != before.st_ino, f"{source.name}: replaced in place instead of swapped")
    check(after.st_mode == before.st_mode and after.st_mode & 0o7777 == 0o2640,
          f"{source.name}: mode {oct(after.st_mode)} (was {oct(before.st_mode)})")
    check((after.st_uid, after.st_gid) == (before.st_uid, before.st_gid), f"{source.name}: owner {after.st_uid}:{after.st_gid}")
    check(attrs(target) == before_attrs, f"{source.name}: attributes {attrs(target)}")
    q = run(["qpdf", "--check", target])
    check(q.returncode in (0, 3) and b"No syntax or stream encoding errors" in q.stdout,
          f"{source.name}: qpdf --check: {q.stdout[-300:]}")
    check(temporaries(work) == [], f"{source.name}: left {temporaries(work)}")

    # Another program rewrites it: a conflict with the version on disk, nothing written.
    theirs = source.read_bytes() + b"\n% edited elsewhere\n"
    target.write_bytes(theirs)
    code, lines = s.save_in_place(header["handle"], rewritten, answer.get("version"))
    conflict = json.loads(lines[0]) if code == 0 else {}
    check(conflict == {"saved": False, "conflict": True, "version": version_of(target)} and list(conflict)[0] == "saved",
          f"{source.name} conflict: {code} {lines}")
    check(target.read_bytes() == theirs, f"{source.name}: the conflict wrote")
    code, lines = s.save_in_place(header["handle"], rewritten, conflict.get("version"))
    check(code == 0 and json.loads(lines[0])["saved"] is True and target.read_bytes() == new_bytes,
          f"{source.name}: saving with the version on disk: {lines}")
    check(temporaries(work) == [], f"{source.name}: left {temporaries(work)}")

# Refusals before anything is written.
target = work / SOURCES[0].name
_, header = s.open(target)
body = s.home / "body.pdf"
body.write_bytes(target.read_bytes())
version = version_of(target)
short = s.home / "short.bin"
short.write_bytes(b"%PDF")
late = s.home / "late.bin"
late.write_bytes(b" " * 1020 + b"%PDF-1.7")
not_pdf = s.home / "zip.bin"
not_pdf.write_bytes(b"PK\x03\x04" + b"\0" * 100)
for args, sentence in [
    (["--body-file", body, "--header", f"x-tarvik-expected-version={version}"], "Missing file handle."),
    (["--body-file", body, "--header", f"x-tarvik-handle={header['handle']}"], "Missing expected file version."),
    (["--body-file", short, "--header", f"x-tarvik-handle={header['handle']}", "--header", f"x-tarvik-expected-version={version}"],
     "Expected a PDF no larger than 300 MB."),
    (["--body-file", late, "--header", f"x-tarvik-handle={header['handle']}", "--header", f"x-tarvik-expected-version={version}"],
     "Expected a PDF no larger than 300 MB."),
    (["--body-file", not_pdf, "--header", f"x-tarvik-handle={header['handle']}", "--header", f"x-tarvik-expected-version={version}"],
     "Expected a PDF no larger than 300 MB."),
    (["--body-file", body, "--header", "x-tarvik-handle=" + "a" * 48, "--header", f"x-tarvik-expected-version={version}"],
     "The original file handle is unavailable. Use Save as\u2026."),
]:
    code, lines = s.invoke("tarvik_save_in_place", *args)
    check((code, lines) == (1, [sentence]), f"{sentence}: {code} {lines}")
check(version_of(target) == version, "a refused save changed the file")

# Write bits all clear: refused, also for root.
os.chmod(target, 0o444)
code, lines = s.save_in_place(header["handle"], body, version_of(target))
check((code, lines) == (1, [READ_ONLY]), f"mode 0444: {code} {lines}")
os.chmod(target, 0o644)

# The file behind the handle deleted.
target.unlink()
code, lines = s.save_in_place(header["handle"], body, version)
check((code, lines) == (1, [GONE]), f"deleted: {code} {lines}")
check(not target.exists() and temporaries(work) == [], "a save of a deleted file wrote")

failures.end(f"all save-in-place checks passed ({len(SOURCES)} corpus files{'' if root else ', owner not changed: not root'})")
