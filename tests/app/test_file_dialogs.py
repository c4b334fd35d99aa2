"""The real zenity dialogs, driven with xdotool under Xvfb and openbox without a session
bus and with GTK's own file chooser (no portal): the open command answers the file typed
into the dialog, with its handle and version; the save command replaces the PDF chosen
over the overwrite question safely (content, mode, attributes, new inode, no temporary
file); a save beside an opened file starts in that file's folder with the proposed name and
the given title, so Return alone saves next to it. Then in the real window with the real page: Ctrl+O opens the dialog and the chosen
file reaches the page's open-file listeners with its handle and version."""
import base64
import hashlib
import json
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, need, require_test_commands, tool  # noqa: E402

need("zenity")
require_test_commands()
INVOKE = tool("tarvik-invoke/tarvik-invoke")

failures = Failures()
check = failures.check


def version_of(path):
    st = os.stat(path)
    return f"{st.st_dev}-{st.st_ino}-{st.st_mtime_ns}-{st.st_size}:{hashlib.sha256(Path(path).read_bytes()).hexdigest()}"


def temporaries(folder):
    return [p.name for p in Path(folder).iterdir() if p.name.startswith(".tarvik-save-")]


def fixture(text):
    body = f"%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n% {text}\n"
    return (body + "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n").encode()


with DesktopSession() as d:
    env = dict(d.env, GTK_USE_PORTAL="0")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    files = d.home / "files"
    files.mkdir()

    def dialogs():
        r = d.x(["xdotool", "search", "--onlyvisible", "--class", "zenity"])
        return r.stdout.split()

    def drive(*steps, windows=1):
        """Waits for the dialog (and its question, with windows=2) and types into it."""
        wid = d.wait_for(lambda: dialogs()[-1] if len(dialogs()) >= windows else None, 60, "no zenity dialog appeared")
        time.sleep(0.5)
        d.x(["xdotool", "windowactivate", "--sync", wid])
        for kind, value in steps:
            if kind == "key":
                d.x(["xdotool", "key", "--clearmodifiers", value])
            else:
                d.x(["xdotool", "type", "--delay", "20", value])
            time.sleep(0.3)

    # The commands' working folder: no save dialog may start here.
    elsewhere = d.home / "started here"
    elsewhere.mkdir()

    def invoke(*args):
        return subprocess.Popen([INVOKE, *map(str, args)], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                text=True, cwd=elsewhere)

    # Open: Ctrl+L, the path, Return.
    doc = files / "chosen doc.pdf"
    doc.write_bytes(fixture("opened with the real dialog"))
    proc = invoke("tarvik_pick_pdf_file", "--then", "tarvik_read_opened_pdf", "--json", '{"token":"{{token}}"}')
    drive(("key", "ctrl+l"), ("type", str(doc)), ("key", "Return"))
    out, _ = proc.communicate(timeout=120)
    lines = out.splitlines()
    check(proc.returncode == 0 and len(lines) == 2, f"open through zenity: {proc.returncode} {lines}")
    if len(lines) == 2:
        opened, reply = json.loads(lines[0]), json.loads(lines[1])
        check(opened["name"] == doc.name and opened["size"] == doc.stat().st_size, f"record: {opened}")
        check(len(reply["header"]["handle"] or "") == 48 and reply["header"]["version"] == version_of(doc)
              and reply["payloadSha256"] == hashlib.sha256(doc.read_bytes()).hexdigest(), f"reply: {reply}")

    # Save: the name field takes the path, Return, then Return on the overwrite question.
    target = files / "replace me.pdf"
    target.write_bytes(fixture("the user's old file"))
    os.chmod(target, 0o640)
    os.setxattr(target, "user.kept", b"yes")
    inode = target.stat().st_ino
    body = d.home / "new.pdf"
    body.write_bytes(fixture("saved over it through the dialog") * 3)
    proc = invoke("tarvik_save_file", "--body-file", body, "--header", "x-tarvik-name=Report%20(edited).pdf")
    drive(("key", "ctrl+a"), ("type", str(target)), ("key", "Return"))
    drive(("key", "Return"), windows=2)
    out, _ = proc.communicate(timeout=120)
    answer = json.loads(out.splitlines()[0]) if proc.returncode == 0 else out
    check(isinstance(answer, dict) and answer.get("saved") is True and answer.get("name") == target.name
          and len(answer.get("handle") or "") == 48 and answer.get("version") == version_of(target),
          f"save through zenity: {proc.returncode} {answer}")
    check(target.read_bytes() == body.read_bytes() and target.stat().st_ino != inode
          and target.stat().st_mode & 0o7777 == 0o640 and os.getxattr(target, "user.kept") == b"yes",
          "the chosen PDF was not replaced safely")
    check(temporaries(files) == [], f"left {temporaries(files)}")

    # Save beside the opened file: its folder, the proposed name and the title; Return saves.
    if len(lines) == 2:
        beside = json.loads(lines[1])["header"]["handle"]
        proc = invoke("tarvik_save_file", "--body-file", body, "--header", "x-tarvik-name=chosen%20doc%20-%20compressed.pdf",
                      "--header", f"x-tarvik-beside-handle={beside}", "--header", "x-tarvik-title=Save%20compressed%20copy")

        def titled():
            for wid in dialogs():
                if d.x(["xdotool", "getwindowname", wid]).stdout.strip() == "Save compressed copy":
                    return wid
            return None

        try:
            wid = d.wait_for(titled, 60, "no zenity dialog titled \"Save compressed copy\"")
        except AssertionError as e:
            failures.add(f"{e}: {[d.x(['xdotool', 'getwindowname', w]).stdout.strip() for w in dialogs()]}")
            wid = d.wait_for(lambda: (dialogs() or [None])[-1], 10, "no zenity dialog appeared")
        time.sleep(0.5)
        d.x(["xdotool", "windowactivate", "--sync", wid])
        d.x(["xdotool", "key", "--clearmodifiers", "Return"])
        out, _ = proc.communicate(timeout=120)
        answer = json.loads(out.splitlines()[0]) if proc.returncode == 0 else out
        beside_copy = files / "chosen doc - compressed.pdf"
        check(isinstance(answer, dict) and answer.get("saved") is True and answer.get("name") == beside_copy.name
              and beside_copy.exists() and beside_copy.read_bytes() == body.read_bytes(),
              f"save beside the opened file: {answer}; in the working folder: {sorted(p.name for p in elsewhere.iterdir())}")

    # The real window: Ctrl+O reaches the page, whose bridge runs the dialog and hands the
    # file to its listeners.
    page = SOURCE / "web" / "dist"
    if not (page / "index.html").is_file():
        print("SKIP (window part): the page is not built (web/dist); scripts/test builds it first")
    else:
        d.env = env
        d.start(script=Path(__file__).with_name("file_dialog_page.js"), page=page)
        wid = d.window()
        r = d.report()
        check(r.get("ready") is True, f"the page did not get ready: {r}")
        if r.get("ready"):
            d.keys(wid, "ctrl+o")
            try:
                drive(("key", "ctrl+l"), ("type", str(doc)), ("key", "Return"))
            except AssertionError:
                print("program output:\n" + "".join(d.output[-40:]))
                raise
            r = d.report()
            got = r.get("opened") or {}
            check(got.get("name") == doc.name and base64.b64decode(got.get("bytes", "")) == doc.read_bytes()
                  and got.get("background") is False, f"opened in the page: {r}")
            check(len(got.get("handle") or "") == 48 and got.get("version") == version_of(doc),
                  f"handle and version in the page: {got.get('handle')} {got.get('version')}")

failures.end("all file dialog checks passed")
