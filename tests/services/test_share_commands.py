"""tarvik_share_to and tarvik_copy_png through tarvik-invoke with opener stubs first on PATH:
the address each destination opens, false when nothing opened or there is nothing to hand
on, the files written into the share folder (names, mode, bytes) and a short frame."""
import json
import os
import stat
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from fake_service import INVOKE, Openers, scratch, test_env  # noqa: E402
from tarvik_test import Failures, run  # noqa: E402

failures = Failures()
check = failures.check
home = scratch()
openers = Openers(home)
env = test_env(home, openers)
share_dir = home / "data" / "app.tarvik" / "tmp" / "share"


def share(header, payload=b""):
    openers.clear()
    p = home / "payload.bin"
    p.write_bytes(payload)
    r = run([INVOKE, "tarvik_share_to", "--framed-body", json.dumps(header), p], env=env)
    return r.returncode, r.stdout.decode(errors="replace").strip(), openers.logged()


cases = [
    # header, answer, what the first opener got (None: no opener ran)
    ({"destination": "mail", "text": "hi there"}, "true", "xdg-open mailto:?body=hi%20there"),
    ({"destination": "mail"}, "false", None),
    ({"destination": "mail", "text": None}, "false", None),
    ({"destination": "messages", "text": "a&b"}, "true", "xdg-open sms:?body=a%26b"),
    ({"destination": "notes", "text": "x"}, "false", None),
    ({"destination": 5, "text": "x"}, "false", None),
]
for header, answer, opened in cases:
    code, out, log = share(header)
    check((code, out) == (0, answer) and (log[:1] == [opened] if opened else log == []), f"{header}: {code} {out} {log}")
for text in ("", "anything at all"):
    code, out, log = share({"destination": "linkedin", "text": text})
    check(out == "true" and len(log) == 1 and log[0].endswith("/feed/?shareActive=true") and "anything" not in log[0],
          f"linkedin {text!r}: {out} {log}")
code, out, log = share({"destination": "whatsapp", "text": "hi"})
check(out == "true" and len(log) == 1 and log[0].startswith("xdg-open https://") and log[0].endswith("/?text=hi"),
      f"whatsapp: {out} {log}")

# Every opener failing: false, each tried once.
openers_failing = {"destination": "mail", "text": "hi"}
openers.clear()
openers.set(all=1)
p = home / "payload.bin"
p.write_bytes(b"")
r = run([INVOKE, "tarvik_share_to", "--framed-body", json.dumps(openers_failing), p], env=env)
check(r.stdout.strip() == b"false" and len(openers.logged()) == 4, f"no opener: {r.stdout} {openers.logged()}")
openers.set()

# Files: the name rule, mode 0600, the bytes; an empty payload writes nothing.
pdf = b"%PDF-1.7\n" + os.urandom(3000)
for name, written in (("a/b:c", "a-b-c.pdf"), ("Report.PDF", "Report.PDF"), (None, "Document.pdf")):
    code, out, log = share({"destination": "mail", "text": "see attached", "name": name, "kind": "pdf"}, pdf)
    f = share_dir / written
    check(out == "true" and f.is_file() and f.read_bytes() == pdf and stat.S_IMODE(f.stat().st_mode) == 0o600,
          f"pdf {name}: {out} {sorted(os.listdir(share_dir)) if share_dir.exists() else None}")
check(stat.S_IMODE(share_dir.stat().st_mode) == 0o700, "share folder mode")
before = sorted(os.listdir(share_dir))
code, out, log = share({"destination": "mail", "text": "t", "name": "empty", "kind": "pdf"}, b"")
check(sorted(os.listdir(share_dir)) == before, f"empty payload wrote {sorted(os.listdir(share_dir))}")
code, out, log = share({"destination": "nowhere", "name": "shot", "kind": "png"}, b"\x89PNG")
check(out == "false" and (share_dir / "shot.png").read_bytes() == b"\x89PNG" and log == [], f"png: {out} {log}")

# A stale file goes at the next share.
stale = share_dir / "stale.pdf"
stale.write_bytes(b"x")
os.utime(stale, (os.path.getmtime(stale) - 61 * 60,) * 2)
share({"destination": "mail", "text": "t"})
check(not stale.exists(), "a file 61 minutes old survived a share")

# A frame announcing more header bytes than it holds.
body = home / "short.bin"
body.write_bytes(b"\x00\x00\x01\x00{}")
r = run([INVOKE, "tarvik_share_to", "--body-file", body], env=env)
check((r.returncode, r.stdout.strip()) == (1, b"Invalid share request."), f"short frame: {r.returncode} {r.stdout}")

# The snapshot for the clipboard: written, answered false.
png = b"\x89PNG\r\n\x1a\n" + os.urandom(100)
p.write_bytes(png)
r = run([INVOKE, "tarvik_copy_png", "--body-file", p], env=env)
snap = share_dir / "Tarvik-Snapshot.png"
check(r.stdout.strip() == b"false" and snap.read_bytes() == png and stat.S_IMODE(snap.stat().st_mode) == 0o600,
      f"copy png: {r.stdout}")

failures.end("share commands: ok")
