"""Documents in the real program (test build, the embedded page): started with three corpus
PDFs on its command line, the window's title follows the last of them; Ctrl+1, Ctrl+2 and
Ctrl+9 focus the tabs in order; Ctrl+S on an unchanged document replaces the file in place
(a new inode, the same bytes, no temporary file left); after the file is touched, Ctrl+S asks
first and writes nothing until "Replace"; a restart without arguments reopens the three tabs."""
import os
import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import CORPUS, Failures, SOURCE, require_test_commands, skip  # noqa: E402

require_test_commands()
if not (SOURCE / "web" / "dist" / "index.html").exists():
    skip("the page is not built (web/dist); the desktop build makes it")
SOURCES = ["debian/architecture18b.pdf", "debian/psnfss2e.pdf", "debian/refcard-gl-a4.pdf"]
if not all((CORPUS / s).exists() for s in SOURCES):
    skip(f"the shared corpus is absent ({CORPUS})")

failures = Failures()
check = failures.check
NAMES = ["architecture.pdf", "psnfss.pdf", "refcard.pdf"]
SCRIPT = Path(__file__).with_name("documents_page.js")


def until(d, test, what, timeout=60):
    """Reads the page's reports until one passes `test`; answers it."""
    deadline = time.time() + timeout
    seen = None
    while time.time() < deadline:
        try:
            seen = d.report(timeout=max(1, deadline - time.time()))
        except AssertionError:
            break
        if test(seen):
            return seen
    raise AssertionError(f"{what}; last report: {seen}")


def temporaries(folder):
    return [p.name for p in folder.iterdir() if p.name.startswith(".tarvik-save-")]


with DesktopSession() as d:
    files = d.home / "docs"
    files.mkdir()
    paths = []
    for source, name in zip(SOURCES, NAMES):
        target = files / name
        shutil.copyfile(CORPUS / source, target)
        target.chmod(0o644)
        paths.append(target)

    d.start(args=[str(p) for p in paths], script=SCRIPT)
    wid = d.window(timeout=60)
    r = until(d, lambda r: r["tabs"] == NAMES and r["title"] == "refcard.pdf · Tarvik", "the three tabs did not open")
    # The page reports its title before the window manager has the new name.
    d.wait_for(lambda: d.x(["xdotool", "getwindowname", wid]).stdout.strip() == "refcard.pdf · Tarvik", 10,
               "the window title did not follow the front tab")

    for key, name in (("ctrl+1", "architecture.pdf"), ("ctrl+2", "psnfss.pdf"), ("ctrl+9", "refcard.pdf")):
        d.keys(wid, key)
        until(d, lambda r, n=name: r["title"] == f"{n} · Tarvik", f"{key} did not focus {name}")
        d.wait_for(lambda n=name: d.x(["xdotool", "getwindowname", wid]).stdout.strip() == f"{n} · Tarvik", 10,
                   f"the window title did not follow {key}")

    # Ctrl+S on the unchanged document: the file is replaced by the same bytes.
    refcard = paths[2]
    original = refcard.read_bytes()
    inode = refcard.stat().st_ino
    d.keys(wid, "ctrl+s")
    until(d, lambda r: r["message"] == "Saved", "Ctrl+S did not save")
    check(refcard.stat().st_ino != inode, "the file was not replaced (same inode)")
    check(refcard.read_bytes() == original, "the saved file's bytes changed")
    check(temporaries(files) == [], f"temporary files left: {temporaries(files)}")

    # Another program touches the file: Ctrl+S asks and writes nothing until Replace.
    until(d, lambda r: r["message"] is None, "the message stayed")
    os.utime(refcard, None)
    inode = refcard.stat().st_ino
    d.keys(wid, "ctrl+s")
    r = until(d, lambda r: r["dialog"] is not None, "Ctrl+S after a change did not ask")
    check(r["dialog"] == "This file changed on disk. Replace it with your version?", f"question: {r['dialog']}")
    time.sleep(1.5)
    check(refcard.stat().st_ino == inode, "the file was written before the answer")
    # Focus starts on the first button: Cancel, then "Save as…", then Replace.
    d.keys(wid, "Tab", "Tab", "Return")
    until(d, lambda r: r["dialog"] is None and r["message"] == "Saved", "Replace did not save")
    check(refcard.stat().st_ino != inode, "Replace did not replace the file")
    check(refcard.read_bytes() == original, "the replaced file's bytes changed")
    check(temporaries(files) == [], f"temporary files left: {temporaries(files)}")
    status = d.close()
    check(status == 0, f"the program ended with status {status}")

    # Without arguments the three tabs come back.
    d.start(script=SCRIPT)
    d.window(timeout=60)
    r = until(d, lambda r: r["tabs"] == NAMES and r["selected"] >= 0, "the tabs were not restored")
    if r["title"] != "refcard.pdf · Tarvik":
        r = until(d, lambda r: r["title"] == "refcard.pdf · Tarvik", f"the restored focus is not the last document: {r}")
    status = d.close()
    check(status == 0, f"the second run ended with status {status}")

failures.end("documents open, focus, save in place and come back")
