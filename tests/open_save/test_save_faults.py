"""Saves in place that meet faults lose nothing: the saving process killed with SIGKILL at
many points of a 64 MB save (while the temporary file grows, while it is flushed and
checked, around the swap) leaves the target equal to the old or the new content, never
anything else; a full disk and a read-only mount answer the system's sentence with the
target unchanged and no temporary file; a folder without write access (for a user other
than root) answers the read-only sentence."""
import hashlib
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import INVOKE, READ_ONLY, Session, mount_tmpfs, temporaries, umount, version_of  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import Failures  # noqa: E402

failures = Failures()
check = failures.check
s = Session()
work = s.home / "work"
work.mkdir()
SIZE = 64 << 20


def pdf_bytes(seed):
    # Cheap, distinct content: a random block repeated with a counter.
    block = hashlib.sha256(seed).digest() * 2048
    out = bytearray(b"%PDF-1.7\n")
    i = 0
    while len(out) < SIZE:
        out += i.to_bytes(8, "little") + block
        i += 1
    return bytes(out[:SIZE])


old = pdf_bytes(b"old")
new = pdf_bytes(b"new")
OLD, NEW = hashlib.sha256(old).hexdigest(), hashlib.sha256(new).hexdigest()
body = s.home / "new.pdf"
body.write_bytes(new)
target = work / "big.pdf"
target.write_bytes(old)
_, header = s.open(target)
handle = header["handle"]


def reset():
    for name in temporaries(work):
        (work / name).unlink()
    if hashlib.sha256(target.read_bytes()).hexdigest() != OLD:
        fresh = work / "reset.tmp"
        fresh.write_bytes(old)
        fresh.rename(target)


def start_save():
    return subprocess.Popen([INVOKE, "tarvik_save_in_place", "--body-file", str(body), "--header",
                             f"x-tarvik-handle={handle}", "--header", f"x-tarvik-expected-version={version_of(target)}"],
                            env=s.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def temp_size():
    sizes = [(work / n).stat().st_size for n in temporaries(work) if (work / n).exists()]
    return max(sizes) if sizes else None


# One save without a kill shows how long its phases take here: the temporary file's
# growth, then flushing, digests and version checks until the swap, then the check of the
# file swapped out.
reset()
inode = target.stat().st_ino
proc = start_save()
start = time.time()
complete_at = swapped_at = None
while proc.poll() is None:
    if complete_at is None and temp_size() == SIZE:
        complete_at = time.time()
    if swapped_at is None and os.stat(target).st_ino != inode:
        swapped_at = time.time()
    time.sleep(0.001)
end = time.time()
complete_at = complete_at or end
swapped_at = swapped_at or end
print(f"phases: written after {complete_at - start:.2f} s, swapped after {swapped_at - start:.2f} s, "
      f"done after {end - start:.2f} s")

# Kill points: the temporary file just made and at fractions of its size; fractions of
# the time from its completion to the swap; the moment the target's inode changes and
# fractions of the time after it.
before_swap = swapped_at - complete_at
after_swap = end - swapped_at
points = [("grown", f) for f in (0.0, 0.3, 0.7)] + \
         [("complete", f * before_swap) for f in (0.0, 0.3, 0.6, 0.9)] + \
         [("swapped", f * after_swap) for f in (0.0, 0.3, 0.7)]
outcomes = []
for kind, amount in points:
    reset()
    inode = target.stat().st_ino
    proc = start_save()
    complete_at = None
    deadline = time.time() + 600
    while proc.poll() is None and time.time() < deadline:
        size = temp_size()
        now = time.time()
        if kind == "grown" and size is not None and size >= amount * SIZE:
            break
        if kind == "complete" and size == SIZE:
            complete_at = complete_at or now
            if now - complete_at >= amount:
                break
        if kind == "swapped":
            try:
                swapped = os.stat(target).st_ino != inode
            except FileNotFoundError:
                swapped = False
            if swapped:
                complete_at = complete_at or now
                if now - complete_at >= amount:
                    break
        time.sleep(0.001)
    finished = proc.poll() is not None
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    digest = hashlib.sha256(target.read_bytes()).hexdigest()
    state = "old" if digest == OLD else "new" if digest == NEW else "CORRUPT"
    outcomes.append(f"{kind}+{amount:.2f}:{state}{' (had finished)' if finished else ''}")
    check(state != "CORRUPT", f"killed at {kind} {amount}: the target is neither the old nor the new content")
print("kill points:", ", ".join(outcomes))
check(any(o.endswith(":old") for o in outcomes) and any(":new" in o for o in outcomes),
      f"the kill points did not reach both sides of the swap: {outcomes}")
reset()
code, lines = s.save_in_place(handle, body, version_of(target))
check(code == 0 and '"saved":true' in lines[0] and target.read_bytes() == new, f"a save after the kills: {lines}")

small = b"%PDF-1.7\n" + b"s" * (1 << 20)
bigger = s.home / "bigger.pdf"
bigger.write_bytes(b"%PDF-1.7\n" + b"b" * (6 << 20))
if os.geteuid() != 0:
    print("not root: no tmpfs mounts and the folder check skipped")
else:
    # A disk that fills up while the temporary file is written.
    full = s.home / "full"
    if mount_tmpfs(full, "4m"):
        try:
            doc = full / "doc.pdf"
            doc.write_bytes(small)
            _, h = s.open(doc)
            before = version_of(doc)
            code, lines = s.save_in_place(h["handle"], bigger, before)
            check((code, lines) == (1, ["No space left on device (os error 28)"]), f"full disk: {code} {lines}")
            check(version_of(doc) == before and temporaries(full) == [], f"full disk left {temporaries(full)}")
        finally:
            umount(full)
    else:
        print("tmpfs cannot be mounted here: the full-disk check skipped")

    # A file system mounted read-only after the file was opened.
    ro = s.home / "ro"
    if mount_tmpfs(ro, "16m"):
        try:
            doc = ro / "doc.pdf"
            doc.write_bytes(small)
            _, h = s.open(doc)
            before = version_of(doc)
            subprocess.run(["mount", "-o", "remount,ro", str(ro)], check=True)
            code, lines = s.save_in_place(h["handle"], bigger, before)
            check((code, lines) == (1, ["Read-only file system (os error 30)"]), f"read-only mount: {code} {lines}")
            check(version_of(doc) == before and temporaries(ro) == [], "the read-only mount changed")
        finally:
            umount(ro)

    # A folder the user cannot write to (root could): the temporary file cannot be made.
    nobody = 65534
    os.chmod(s.home, 0o755)
    locked = s.home / "locked"
    locked.mkdir()
    doc = locked / "doc.pdf"
    doc.write_bytes(small)
    own = s.home / "nobody-data"
    own.mkdir()
    for p in (locked, doc, own):
        os.chown(p, nobody, nobody)
    os.chmod(locked, 0o555)
    env = s.env(XDG_DATA_HOME=str(own))
    s.answer(doc)
    code, lines = s.invoke("tarvik_pick_pdf_file", "--then", "tarvik_read_opened_pdf", "--json", '{"token":"{{token}}"}',
                           "--then", "tarvik_save_in_place", "--body-file", bigger, "--header", "x-tarvik-handle={{handle}}",
                           "--header", "x-tarvik-expected-version={{version}}", env=env, user=nobody)
    check(code == 1 and lines[-1] == READ_ONLY, f"folder without write access: {code} {lines}")
    check(doc.read_bytes() == small and temporaries(locked) == [], "the locked folder changed")

failures.end("all save fault checks passed")
