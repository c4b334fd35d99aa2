"""The page's storage in the real WebKitGTK window: a library record with its bytes, the tabs
record, notes and a snapshot, written through the page's IndexedDB and local storage, are all
there again after the program is closed and started again (the same check as the page's
Chromium test, e2e/storage.e2e.ts)."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, require_test_commands, scratch, skip  # noqa: E402

require_test_commands()
page = SOURCE / "web" / "dist-e2e"
if not (page / "index.html").exists():
    skip(f"{page} is not built (cd web && npm run build:e2e)")

failures = Failures()
check = failures.check
template = Path(__file__).with_name("storage_page.js").read_text()


def script(phase, expected=None):
    path = scratch() / f"storage_{phase}.js"
    path.write_text(template.replace("PHASE", json.dumps(phase)).replace("EXPECTED", json.dumps(expected)))
    return path


with DesktopSession() as d:
    d.start(script=script("write"), page=page)
    d.window()
    r = d.report(timeout=90)
    written = r.get("written") or {}
    check("error" not in r and "error" not in written and written.get("id"), f"writing failed: {r}")
    status = d.close()
    check(status == 0, f"the first run ended with status {status}")

    expected = {k: written.get(k) for k in ("id", "key", "size")}
    d.start(script=script("check", expected), page=page)
    d.window()
    r = d.report(timeout=90)
    got = r.get("checked") or {}
    check("error" not in r, f"reading back failed: {r}")
    check(got.get("tabs") == [expected["id"]], f"restored tabs: {got.get('tabs')} {got.get('views')}")
    check(got.get("tabsRecord") == {"version": 1, "ids": [expected["id"]], "library": False, "active": expected["id"]},
          f"tabs record: {got.get('tabsRecord')}")
    check(got.get("record") == {"name": "kept.pdf", "size": expected["size"], "contentHash": expected["id"],
                                "key": expected["key"]}, f"library record: {got.get('record')}")
    check(got.get("notes") == {"note": "A note that survives", "marks": 1}, f"notes: {got.get('notes')}")
    snaps = got.get("snapshots") or []
    check(len(snaps) == 1 and snaps[0].get("type") == "image/png" and snaps[0].get("png", 0) > 100,
          f"snapshots: {snaps}")
    status = d.close()
    check(status == 0, f"the second run ended with status {status}")

failures.end("the page's storage survived a restart")
