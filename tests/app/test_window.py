"""The real window under Xvfb: start-up with PDFs on the command line, the window's title
and geometry, the embedded page and the IPC channel as the page sees them, maximising,
the minimum size, a close request ending the program with status 0, and the failure
message without a display."""
import os
import resource
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession, program  # noqa: E402
from tarvik_test import Failures  # noqa: E402

failures = Failures()
check = failures.check


with DesktopSession() as d:
    files = d.home / "t"
    files.mkdir()
    for name in ("a.PDF", "b.txt", "-x.pdf", "x.pdf"):
        (files / name).write_bytes(b"%PDF-1.4\n" + name.encode())
    d.start(["a.PDF", "b.txt", "--flag", "-x.pdf", "a.PDF", f"file://{files}/x.pdf"],
            script=Path(__file__).with_name("window_page.js"), cwd=files)
    wid = d.window()
    r = d.report()
    print("page report:", r)
    check("error" not in r, f"the page's checks failed: {r.get('error')}")
    check(r.get("ipc") == "function", "window.__TARVIK_IPC__.invoke is missing")
    first = r.get("first") or []
    check([f["name"] for f in first] == ["a.PDF", "x.pdf"], f"first drain: {first}")
    check([f["size"] for f in first] == [9 + 5, 9 + 5], f"sizes in the first drain: {first}")
    check(all(list(f) == ["name", "token", "size"] for f in first), f"record keys: {first}")
    check(r.get("second") == [], f"second drain: {r.get('second')}")
    info = r.get("info", {})
    check(list(info) == ["version", "platform", "arch", "location"], f"app info keys: {info}")
    check(info.get("version") == "2.1.17" and info.get("location", "").endswith("/tarvik"), f"app info: {info}")
    check(r.get("nope") == {"err": "Command tarvik_nope not found"}, f"unknown command: {r.get('nope')}")
    check(r.get("copyJson") == {"err": "Expected file bytes."}, f"JSON body [256]: {r.get('copyJson')}")
    # A raw body reaches the command, which writes the image to the share folder and answers false.
    check(r.get("copyRaw") == {"ok": False}, f"raw body: {r.get('copyRaw')}")
    check("enabled" in r.get("argError", {}).get("err", ""), f"argument error: {r.get('argError')}")
    check(r.get("framed") == {"err": "Invalid share request."}, f"framed body: {r.get('framed')}")
    check(r.get("root", [None])[0] == 200 and r["root"][1] == "text/html" and r["root"][2], f"/: {r.get('root')}")
    check(r.get("retry") == [200, "text/html"], f"/index (tried as index.html): {r.get('retry')}")
    check(r.get("missing") == 404, f"missing asset: {r.get('missing')}")
    check(r.get("size", [0])[0] == 1340, f"page width: {r.get('size')}")
    check(r.get("fullscreen") is False, f"fullscreen: {r.get('fullscreen')}")
    check(r.get("maximize") is True and r.get("restore") is False,
          f"toggle maximise twice: {r.get('maximize')}, {r.get('restore')}")
    check(r.get("maximizedSize", [0])[0] > 1340, f"maximised page: {r.get('maximizedSize')}")
    check(r.get("restoredSize", [0])[0] == 1340, f"restored page: {r.get('restoredSize')}")
    check(r.get("fullscreenOn") == [True, 1920, 1080], f"full screen: {r.get('fullscreenOn')}")
    check(r.get("fullscreenOff") == [False, 1340, r.get("size", [0, 0])[1]], f"left full screen: {r.get('fullscreenOff')}")

    x, y, w, h = d.geometry(wid)
    check((w, h) == (1340, 860), f"window geometry {w}x{h}")
    title = d.x(["xdotool", "getwindowname", wid]).stdout.strip()
    check(title == "Tarvik", f"title {title!r}")
    shot = d.screenshot(d.home / "shot.png")
    colours = d.x(["convert", str(shot), "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-format", "%k", "info:"])
    check(colours.returncode == 0 and int(colours.stdout or 0) > 16,
          f"the window shows no page (distinct colours: {colours.stdout.strip()})")

    # A request for a smaller size is honoured only down to the minimum.
    d.x(["xdotool", "windowsize", wid, "400", "300"])
    try:
        d.wait_for(lambda: d.geometry(wid)[2] < 1340, 5, "")
    except AssertionError:
        pass
    _, _, sw, sh = d.geometry(wid)
    check(sw < 1340, f"the window manager did not resize the window ({sw}x{sh})")
    check(sw >= 900 and sh >= 620, f"shrunk below the minimum: {sw}x{sh}")

    status = d.close()
    check(status == 0, f"exit status after the close request: {status}")

# The program exports none of its own code: WebKit's libraries must not bind to the
# program's copies of inline library functions (a sanitizer build then aborts in WebKit).
if shutil.which("nm"):
    exported = subprocess.run(["nm", "-D", "--defined-only", program()], capture_output=True, text=True).stdout
    own = [line.split()[-1] for line in exported.splitlines()
           if line.split()[-1].startswith("_Z") and "@" not in line.split()[-1]]
    check(not own, f"the program exports {len(own)} C++ symbols, such as {own[:3]}")

# Without a display the program cannot build its window and says so.
no_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
no_display["ASAN_OPTIONS"] = "detect_leaks=0"
r = subprocess.run([program()], env=no_display, capture_output=True, timeout=60,
                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
check(r.returncode != 0 and b"error while building tarvikV2: " in r.stderr,
      f"start-up without a display: exit {r.returncode}, {r.stderr[-300:]!r}")

failures.end("all window checks passed")
