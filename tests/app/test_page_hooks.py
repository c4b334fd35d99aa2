"""The native side of the page hooks in the real window: files dropped from another program
reach the page only after its first drain, and then through the opened-files hook; menu
accelerators and menu choices reach the page as action ids while the clipboard and
select-all keys still reach the focused field; the navigation guard keeps the page in place
and hands web and mail links to the desktop's opener."""
import os
import stat
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, require_test_commands  # noqa: E402

require_test_commands()

failures = Failures()
check = failures.check


def names(records):
    return [r.get("name") for r in records or []]


with DesktopSession() as d:
    files = d.home / "files"
    files.mkdir()
    for name in ("a.pdf", "b.pdf", "c.PDF"):
        (files / name).write_bytes(b"%PDF-1.4\n%" + name.encode() + b"\n")
    (files / "notes.txt").write_text("not a PDF\n")
    (files / "folder.pdf").mkdir()
    # The desktop's opener, as the program finds it on PATH: it only notes what it was given.
    bin_dir = d.home / "bin"
    bin_dir.mkdir()
    opened_log = d.home / "opened.txt"
    opener = bin_dir / "xdg-open"
    opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{opened_log}"\n')
    opener.chmod(opener.stat().st_mode | stat.S_IXUSR)

    d.start(script=Path(__file__).with_name("hooks_page.js"), page=SOURCE / "app" / "page",
            env={"PATH": f"{bin_dir}{os.pathsep}{os.environ['PATH']}"})
    wid = d.window()
    r = d.report()
    check(r.get("focused") is True, f"the page's field did not take the focus: {r}")

    # Before the page has drained the queue, a drop only queues the PDF.
    d.drop([files / "a.pdf", files / "notes.txt", files / "folder.pdf"], wid)
    d.keys(wid, "ctrl+s")
    r = d.report()
    check(r.get("menu") == ["save"], f"Ctrl+S: {r.get('menu')}")
    check(r.get("hookCalls") == 0, f"the opened-files hook ran before the first drain: {r}")
    before = r.get("before") or {}
    check(before.get("queueLength") == 1 and before.get("frontEndReady") is False, f"queue before the drain: {before}")
    first = r.get("first") or []
    check(names(first) == ["a.pdf"], f"first drain: {first}")
    check(all(list(f) == ["name", "token", "size"] for f in first), f"record keys: {first}")
    check([f.get("size") for f in first] == [16], f"record sizes: {first}")

    # After it, one drop of two PDFs, a text file and a folder tells the page once.
    d.drop([files / "b.pdf", files / "c.PDF", files / "notes.txt", files / "folder.pdf"], wid)
    r = d.report()
    check(r.get("hookCalls") == 1 and names(r.get("opened")) == ["b.pdf", "c.PDF"], f"after a drop: {r}")
    # A drop that queues nothing does not.
    d.drop([files / "notes.txt"], wid)

    # File > Export > Word (.docx) by keyboard, then accelerators with Shift and punctuation.
    d.keys(wid, "F10", "Right", *["Down"] * 9, "Right", "Down", "Return")
    d.keys(wid, "ctrl+shift+1", "ctrl+backslash", "ctrl+equal", "ctrl+minus", "ctrl+shift+g", "ctrl+comma",
           "ctrl+shift+o")
    # The clipboard and select-all keys edit the page's field as usual.
    d.x(["xdotool", "type", "--delay", "50", "hello"])
    d.keys(wid, "ctrl+a", "ctrl+c", "End", "ctrl+v", "ctrl+a", "ctrl+x", "ctrl+v", "ctrl+s")
    r = d.report()
    want = ["save", "export:docx", "leftBar", "panel", "zoomIn", "zoomOut", "findPrevious", "settings", "url", "save"]
    check(r.get("menu") == want, f"menu actions: {r.get('menu')}")
    check(r.get("hookCalls") == 1, f"hook calls after a drop of a text file: {r.get('hookCalls')}")
    check(r.get("field") == "hellohello", f"the field after select all, copy, paste, cut, paste: {r.get('field')!r}")
    seen = r.get("keys") or []
    check(all(k in seen for k in ("ctrl+a", "ctrl+c", "ctrl+x", "ctrl+v")), f"keys the page saw: {seen}")
    check("ctrl+s" not in seen and "ctrl+o" not in seen, f"an accelerator also reached the page: {seen}")

    # Ctrl+D: the page tries to navigate away.
    d.keys(wid, "ctrl+d")
    r = d.report()
    for address, location in r.get("navigations") or []:
        check(location == "tarvik://localhost/", f"navigating to {address} left the page at {location}")
    check(len(r.get("navigations") or []) == 5, f"navigations: {r}")
    want_opened = ["https://example.test/away?q=1", "http://example.test/plain", "mailto:someone@example.test"]

    def opened():
        return opened_log.read_text().split() if opened_log.exists() else []

    try:
        d.wait_for(lambda: len(opened()) >= 3, 10, "")
    except AssertionError:
        pass
    check(opened() == want_opened, f"handed to the desktop's opener: {opened()}")

failures.end("all page hook checks passed")
