"""Closing the real window while the page never acknowledges: a ready without an
acknowledgement changes nothing, repeated close clicks start no second request, and the
watchdog ends the program with status 0 once more than 7 whole seconds have passed."""
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import REPORT, TITLE, DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, require_test_commands  # noqa: E402

require_test_commands()

failures = Failures()
check = failures.check


with DesktopSession() as d:
    d.start(script=Path(__file__).with_name("silent_close_page.js"), page=SOURCE / "app" / "page")
    d.window()
    d.report()
    asked = time.monotonic()
    d.x(["wmctrl", "-c", TITLE])
    r = d.report()
    check(r.get("close") == 1, f"the first close request's id: {r}")
    pending = (r.get("state") or {}).get("pendingClose") or {}
    check(pending == {"requestId": 1, "acked": False, "waitingForChoice": False},
          f"ready without an acknowledgement changed the request: {r.get('state')}")
    for _ in range(2):
        time.sleep(0.5)
        d.x(["wmctrl", "-c", TITLE])
    try:
        status = d.app.wait(timeout=30)
    except Exception:
        status = None
    waited = time.monotonic() - asked
    check(status == 0, f"exit status after the watchdog: {status}")
    # The limit counts from the first request; the upper bound leaves room for a loaded machine.
    check(8.0 <= waited < 20.0, f"the program ended {waited:.1f} s after the close request")
    closes = [line for line in d.output if line.startswith(REPORT) and '"close"' in line]
    check(len(closes) == 1, f"the page was asked more than once: {closes}")

failures.end("all watchdog checks passed")
