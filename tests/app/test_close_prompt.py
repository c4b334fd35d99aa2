"""The page's close prompt in the real window, with the test build of the real page and one
document with unsaved changes: closing shows "Save changes before closing?" and the native
side waits without limit; Escape cancels and the window stays; the next close answered with
"Don't save" ends the program with status 0. The page's console shows no refusal of its
content security policy."""
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import TITLE, DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, require_test_commands, skip  # noqa: E402

require_test_commands()
page = SOURCE / "web" / "dist-e2e"
if not (page / "index.html").exists():
    skip(f"{page} is not built (cd web && npm run build:e2e)")

failures = Failures()
check = failures.check


def next_report(d, key, timeout=60):
    """The next report that carries the key; the reports of keys and focus come in between."""
    while True:
        r = d.report(timeout=timeout)
        if key in r:
            return r


with DesktopSession() as d:
    d.start(script=Path(__file__).with_name("prompt_page.js"), page=page)
    wid = d.window()
    r = d.report()
    check(r.get("ready") is True and r.get("bridge") == "object", f"the page did not start: {r}")

    d.x(["wmctrl", "-c", TITLE])
    r = next_report(d, "prompt")
    check(r.get("prompt") == "Save changes before closing?", f"prompt: {r}")
    check(r.get("buttons") == ["Cancel", "Don't save", "Save"], f"buttons: {r.get('buttons')}")
    check((r.get("state") or {}).get("pendingClose") == {"requestId": 1, "acked": True, "waitingForChoice": True},
          f"the native side's request while the prompt shows: {r.get('state')}")
    time.sleep(9)
    check(d.app.poll() is None, "the program ended while the prompt was showing")

    d.keys(wid, "Escape")
    r = next_report(d, "gone")
    check("gone" in r and (r["gone"] or {}).get("closeAllowed") is False, f"after Escape: {r}")
    time.sleep(0.5)
    check(d.app.poll() is None, "the program ended after the prompt was cancelled")

    d.x(["wmctrl", "-c", TITLE])
    r = next_report(d, "prompt")
    check(((r.get("state") or {}).get("pendingClose") or {}).get("requestId") == 2, f"second request: {r}")
    check(r.get("focused") == "Cancel", f"the prompt's focused button: {r.get('focused')}")
    # A key pressed while a loaded machine is still giving the window the focus can go
    # astray: Tab is pressed until the page has seen it, then Return on "Don't save".
    for _ in range(3):
        d.keys(wid, "Tab")
        try:
            if next_report(d, "focus", timeout=10).get("focus") == "Don't save":
                break
        except AssertionError:
            pass
        print("Tab did not reach the prompt; pressing it again")
    status = None
    for _ in range(2):
        d.keys(wid, "Return")
        try:
            status = d.app.wait(timeout=20)
            break
        except Exception:
            if any('"key":"Enter"' in line for line in d.output):
                break
            print("Return did not reach the prompt; pressing it again")
    check(status == 0, f"exit status after \"Don't save\": {status}")

    refusals = [line for line in d.output if "Content Security Policy" in line or "Refused to" in line]
    check(not refusals, f"content security policy refusals: {refusals}")

if failures:
    print(f"{len(failures)} checks failed")
    print("".join(d.output[-30:]))
    sys.exit(1)
print("all close prompt checks passed")
