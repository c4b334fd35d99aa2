"""The protect and compress dialogs in the real window (test build of the page) under Xvfb and
openbox, with the real zenity as the save dialog. The program starts with an uncompressed copy
of a corpus PDF; File, "Protect with Password…" by keyboard (F10, the File menu, the item), the
password twice and Enter, then Return in the save dialog write "{name} - protected.pdf" beside
the document (the program runs from another folder): AES-256 (R = 6), qpdf --check passes with
the password, pdftotext with it reads the original's text, and qpdf says it needs a password.
File, "Compress PDF…", Enter, Enter and Return write "{name} - compressed.pdf" beside it,
byte-identical to tarvik-job compress of the same input, smaller than it, passing qpdf --check.
Each save dialog's window is titled with the button that opened it."""
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import CORPUS, Failures, SOURCE, need, require_test_commands, run, skip, tool  # noqa: E402

require_test_commands()
need("zenity", "qpdf", "pdftotext")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
SOURCE_PDF = CORPUS / "debian" / "psnfss2e.pdf"
if not SOURCE_PDF.exists():
    skip(f"the shared corpus is absent ({CORPUS})")
PASSWORD = "Corr3ct horse"

failures = Failures()
check = failures.check
latest = [{}]


def wait_report(d, test, what, timeout=90):
    if test(latest[0]):
        return latest[0]
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            seen = d.report(timeout=max(1, deadline - time.time()))
        except AssertionError:
            break
        latest[0] = seen
        if test(seen):
            return seen
    raise AssertionError(f"{what}; last report: {latest[0]}")


def dialog(r):
    return r.get("dialog") or {}


with DesktopSession() as d:
    env = dict(d.env, GTK_USE_PORTAL="0")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    d.env = env
    folder = d.home / "work"
    folder.mkdir()
    # The program's working folder: no save dialog may start here.
    elsewhere = d.home / "started here"
    elsewhere.mkdir()
    doc = folder / "psnfss2e.pdf"
    run(["qpdf", "--stream-data=uncompress", "--object-streams=disable", str(SOURCE_PDF), str(doc)], check=False)
    original = doc.read_bytes()
    name = doc.stem

    def zenity():
        return d.x(["xdotool", "search", "--onlyvisible", "--class", "zenity"]).stdout.split()

    def titled(title):
        for wid in zenity():
            if d.x(["xdotool", "getwindowname", wid]).stdout.strip() == title:
                return wid
        return None

    def answer_save_dialog(title):
        """Return in the save dialog, once a window of zenity carries the title."""
        try:
            wid = d.wait_for(lambda: titled(title), 60, f"no zenity save dialog titled {title!r} appeared")
        except AssertionError as e:
            names = [d.x(["xdotool", "getwindowname", w]).stdout.strip() for w in zenity()]
            failures.add(f"{e}; zenity's windows: {names}")
            wid = d.wait_for(lambda: (zenity() or [None])[-1], 10, "no zenity save dialog appeared")
        time.sleep(0.5)
        d.x(["xdotool", "windowactivate", "--sync", wid])
        d.x(["xdotool", "key", "--clearmodifiers", "Return"])

    d.start(args=[str(doc)], script=Path(__file__).with_name("tool_dialogs_page.js"), page=PAGE, cwd=elsewhere)
    wid = d.window(timeout=60)
    wait_report(d, lambda r: r.get("tabs") == 1, "the document did not open")
    time.sleep(1)

    # File > Protect with Password…: the eleventh item of the File menu.
    d.keys(wid, "F10", "Right", *["Down"] * 11, "Return")
    wait_report(d, lambda r: dialog(r).get("open") == "protect" and not dialog(r).get("busy")
                and r.get("focus") == "input:password:", "the protect form did not take the focus")
    d.x(["xdotool", "type", "--delay", "30", PASSWORD])
    d.x(["xdotool", "key", "--clearmodifiers", "Tab"])
    d.x(["xdotool", "type", "--delay", "30", PASSWORD])
    d.x(["xdotool", "key", "--clearmodifiers", "Return"])
    answer_save_dialog("Save protected copy")
    r = wait_report(d, lambda r: dialog(r).get("saved") is not None or (dialog(r).get("message") and not dialog(r).get("busy")
                                                                       and dialog(r).get("message") != ""), "protect did not finish")
    protected = folder / f"{name} - protected.pdf"
    check(dialog(r).get("saved") == protected.name and protected.exists(), f"protected copy: {r}")
    if protected.exists():
        pw = f"--password={PASSWORD}"
        check(subprocess.run(["qpdf", "--requires-password", str(protected)]).returncode == 0, "the copy opens without a password")
        shown = subprocess.run(["qpdf", "--show-encryption", pw, str(protected)], capture_output=True, text=True).stdout
        check("R = 6" in shown, f"encryption: {shown}")
        check(subprocess.run(["qpdf", "--check", pw, str(protected)], capture_output=True).returncode == 0, "qpdf --check failed")
        text = subprocess.run(["pdftotext", "-upw", PASSWORD, str(protected), "-"], capture_output=True).stdout
        check(text == subprocess.run(["pdftotext", str(doc), "-"], capture_output=True).stdout, "the protected copy's text differs")
    check(doc.read_bytes() == original, "the original changed")
    d.keys(wid, "Escape")
    wait_report(d, lambda r: dialog(r).get("open") is None, "Escape did not close the protect dialog")

    # File > Compress PDF…: Enter compresses, Enter saves, Return in the save dialog.
    d.keys(wid, "F10", "Right", *["Down"] * 10, "Return")
    wait_report(d, lambda r: dialog(r).get("open") == "compress" and r.get("focus") == "button:button:Compress PDF",
                "the compress dialog did not put the focus on its button")
    d.x(["xdotool", "key", "--clearmodifiers", "Return"])
    wait_report(d, lambda r: r.get("focus") == "button:button:Save compressed copy", "no compressed result", 180)
    d.x(["xdotool", "key", "--clearmodifiers", "Return"])
    answer_save_dialog("Save compressed copy")
    r = wait_report(d, lambda r: dialog(r).get("saved") is not None, "compress did not save")
    compressed = folder / f"{name} - compressed.pdf"
    check(compressed.exists(), f"compressed copy: {r}")
    if compressed.exists():
        native = d.home / "native.pdf"
        run([tool("tarvik-job"), "compress", str(doc), "{}", "-o", str(native)])
        check(compressed.read_bytes() == native.read_bytes(), "the page's copy differs from tarvik-job compress")
        check(compressed.stat().st_size < len(original), "the compressed copy is not smaller")
        check(subprocess.run(["qpdf", "--check", str(compressed)], capture_output=True).returncode == 0, "qpdf --check failed")
    check(doc.read_bytes() == original, "the original changed")
    check(sorted(p.name for p in elsewhere.iterdir()) == [], f"saved in the working folder: {list(elsewhere.iterdir())}")

failures.end("all tool dialog checks passed")
