"""The accessibility dialog in the real window (test build of the page) under Xvfb and openbox,
with the real zenity as the save dialog. The program starts with an untagged corpus PDF; the
mouse clicks the top bar's Convert, then "PDF/UA accessibility": the dialog shows
"{passed}/9 checks passed"; "Prepare PDF/UA copy" and "Save PDF/UA copy", then Return in the
save dialog, write "{name} - pdfua.pdf" beside the document: pdfinfo says Tagged, qpdf --check
passes, pdftotext reads the original's text, and the bytes are tarvik-dev pdfua prepare's with
the dialog's options and the copy's own date."""
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import CORPUS, Failures, SOURCE, need, require_test_commands, run, skip, tool  # noqa: E402

require_test_commands()
need("zenity", "qpdf", "pdftotext", "pdfinfo", "xdotool")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
SOURCE_PDF = CORPUS / "debian" / "sverb.pdf"
if not SOURCE_PDF.exists():
    skip(f"the shared corpus is absent ({CORPUS})")

failures = Failures()
check = failures.check
latest = [{}]


def wait_report(d, test, what, timeout=120):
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


def at(name):
    return lambda r: (r.get("at") or {}).get(name)


with DesktopSession() as d:
    env = dict(d.env, GTK_USE_PORTAL="0")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    d.env = env
    folder = d.home / "work"
    folder.mkdir()
    doc = folder / "sverb.pdf"
    doc.write_bytes(SOURCE_PDF.read_bytes())
    original = doc.read_bytes()

    def click(wid, name):
        r = wait_report(d, at(name), f"no {name} control to click")
        # The page's origin on the screen: the window less its decorations.
        x, y, w, h = d.geometry(wid)
        cx, cy = r["at"][name]
        d.x(["xdotool", "windowactivate", "--sync", wid])
        d.x(["xdotool", "mousemove", "--sync", str(x + (w - r["inner"][0]) + cx), str(y + (h - r["inner"][1]) + cy)])
        d.x(["xdotool", "click", "1"])

    def zenity():
        return d.x(["xdotool", "search", "--onlyvisible", "--class", "zenity"]).stdout.split()

    d.start(args=[str(doc)], script=Path(__file__).with_name("pdfua_window_page.js"), page=PAGE, cwd=d.home)
    wid = d.window(timeout=60)
    wait_report(d, lambda r: r.get("tabs") == 1 and at("convert")(r), "the document did not open")
    time.sleep(1)
    click(wid, "convert")
    click(wid, "pdfua")
    r = wait_report(d, lambda r: dialog(r).get("open") == "pdfua" and not dialog(r).get("busy") and dialog(r).get("total") == 9
                    and r.get("summary"), "the audit did not show")
    passed = dialog(r).get("passed")
    check(r.get("summary") in (f"{passed}/9 checks passed", f"Ready ({passed}/9)"), f"summary {r.get('summary')!r}")
    click(wid, "prepare")
    wait_report(d, at("save"), "no prepared copy", 180)
    click(wid, "save")
    wid_save = d.wait_for(lambda: (zenity() or [None])[-1], 60, "no zenity save dialog appeared")
    time.sleep(0.5)
    d.x(["xdotool", "windowactivate", "--sync", wid_save])
    d.x(["xdotool", "key", "--clearmodifiers", "Return"])
    r = wait_report(d, lambda r: dialog(r).get("saved") is not None, "the copy was not saved")
    copy = folder / "sverb - pdfua.pdf"
    check(dialog(r).get("saved") == copy.name and copy.exists(), f"saved: {r}")
    if copy.exists():
        info = subprocess.run(["pdfinfo", str(copy)], capture_output=True, text=True).stdout
        check(re.search(r"^Tagged:\s+yes", info, re.M), "the copy is not tagged")
        check(subprocess.run(["qpdf", "--check", str(copy)], capture_output=True).returncode == 0, "qpdf --check failed")
        text = lambda p: subprocess.run(["pdftotext", str(p), "-"], capture_output=True).stdout  # noqa: E731
        check(text(copy) == text(doc), "the copy's text differs")
        meta = subprocess.run(["pdfinfo", "-meta", str(copy)], capture_output=True, text=True).stdout
        now = re.search(r"<xmp:ModifyDate>([^<]+)</xmp:ModifyDate>", meta)
        check(now, "no ModifyDate in the copy")
        if now:
            native = d.home / "native.pdf"
            report = run([tool("tarvik-dev"), "pdfua", "inspect", str(doc), '{"fileName":"sverb.pdf"}'])
            import json
            title = json.loads(report.stdout)["suggestedTitle"]
            options = json.dumps({"fileName": "sverb.pdf", "title": title, "language": "en-GB", "defaultFigureAlt": "Figure", "autoTagUntagged": True})
            run([tool("tarvik-dev"), "pdfua", "prepare", str(doc), options, "-o", str(native), "--now", now.group(1)])
            check(native.exists() and copy.read_bytes() == native.read_bytes(), "the window's copy differs from tarvik-dev pdfua prepare")
    check(doc.read_bytes() == original, "the original changed")

failures.end("all PDF/UA window checks passed")
