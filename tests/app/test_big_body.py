"""A 50 MB raw body from the page of the real window to a command that exists only in the
test build; it echoes the body as a framed reply through the worker staging. The host's
main loop must stay responsive (a 100 ms timer never late by more than a second) and the
reply must read back little-endian with the same bytes."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, require_test_commands  # noqa: E402

require_test_commands("tarvik_test_ticker", "--json", '{"action":"stop"}')

failures = Failures()
check = failures.check


with DesktopSession() as d:
    d.start(script=Path(__file__).with_name("big_body_page.js"))
    d.window()
    r = d.report(timeout=180)
    print("page report:", r)
    check("error" not in r, f"the round trip failed: {r.get('error')}")
    header = '{"handle":null,"version":"echo"}'
    check(r.get("headerLength") == len(header), f"header length read little-endian: {r.get('headerLength')}")
    check(r.get("header") == {"handle": None, "version": "echo"}, f"header: {r.get('header')}")
    check(r.get("length") == 50 * 1024 * 1024, f"payload length: {r.get('length')}")
    check(r.get("firstMismatch") == -1, f"payload differs at byte {r.get('firstMismatch')}")
    ticker = r.get("ticker") or {}
    check(ticker.get("ticks", 0) > 0, f"the timer never ticked: {ticker}")
    check(ticker.get("maxLateMs", 10**9) <= 1000, f"a tick was late by {ticker.get('maxLateMs')} ms")
    status = d.close()
    check(status == 0, f"exit status after the close request: {status}")

failures.end("the 50 MB round trip passed")
