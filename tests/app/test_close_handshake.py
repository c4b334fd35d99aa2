"""The close handshake of the real window with a scripted page: while the page says it waits
for the user's choice the program stays open past the watchdog's limit; a cancel keeps the
window; the next request gets the next id, answers for the old id change nothing, and ready
after an acknowledgement ends the program with status 0."""
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import TITLE, DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, require_test_commands  # noqa: E402

require_test_commands()

failures = Failures()
check = failures.check


with DesktopSession() as d:
    d.start(script=Path(__file__).with_name("handshake_page.js"), page=SOURCE / "app" / "page")
    wid = d.window()
    d.report()
    d.x(["wmctrl", "-c", TITLE])
    r = d.report()
    check(r.get("close") == 1 and r.get("ack") is True, f"first request: {r}")
    check((r.get("state") or {}).get("pendingClose") == {"requestId": 1, "acked": True, "waitingForChoice": True},
          f"state after the acknowledgement: {r.get('state')}")
    time.sleep(9)
    check(d.app.poll() is None, "the program ended while the page waited for the user's choice")

    d.keys(wid, "ctrl+s")
    r = d.report()
    state = r.get("state") or {}
    check(state.get("pendingClose") is None and state.get("closeAllowed") is False, f"after the cancel: {r}")
    time.sleep(0.5)
    check(d.app.poll() is None, "the program ended after a cancel")

    d.x(["wmctrl", "-c", TITLE])
    r = d.report()
    check(r.get("close") == 2 and r.get("stale") is False and r.get("ack") is True, f"second request: {r}")
    check((r.get("state") or {}).get("pendingClose") == {"requestId": 2, "acked": True, "waitingForChoice": True},
          f"the stale cancel or acknowledgement changed the request: {r.get('state')}")
    try:
        status = d.app.wait(timeout=30)
    except Exception:
        status = None
    check(status == 0, f"exit status after ready: {status}")

failures.end("all close handshake checks passed")
