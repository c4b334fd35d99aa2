"""The real program's exit during a Claude sign-in: the page starts one (the fake Claude Code
tool of tests/ai as $HOME/.local/bin/claude), the window is closed, and the sign-in's
process group, a grandchild included, is gone when the program has ended."""
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "ai"))
from claude_fakes import Home, alive, cleanup_pids, no_real_tool  # noqa: E402
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, require_test_commands  # noqa: E402

require_test_commands()
no_real_tool()
failures = Failures()
check = failures.check

with DesktopSession() as d:
    home = Home(d.home, "claude-home")
    output = home.root / "login.txt"
    output.write_bytes(b"Opening the browser. If it did not open, visit: https://claude.ai/oauth/authorize?x=1\n")
    env = home.env()
    d.start(script=Path(__file__).with_name("claude_exit_page.js"), page=SOURCE / "app" / "page",
            env={k: env[k] for k in ("HOME", "PATH", "FAKE_CLAUDE_LOG")} | {"FAKE_CLAUDE_LOGIN_OUT": str(output)})
    d.window()
    r = d.report()
    check(r.get("signIn") == {"running": True, "url": "https://claude.ai/oauth/authorize?x=1", "error": None},
          f"the sign-in from the page: {r}")
    logins = home.entries("login")
    pids = [p for e in logins for p in (e["pid"], e["grandchild"])]
    check(len(pids) == 2 and all(alive(p) for p in pids), f"the sign-in's processes before the exit: {logins}")
    status = d.close()
    check(status == 0, f"exit status: {status}")
    end = time.time() + 5
    while time.time() < end and any(alive(p) for p in pids):
        time.sleep(0.05)
    check(pids and not any(alive(p) for p in pids), f"the sign-in outlived the program: {pids}")
    cleanup_pids(pids)

failures.end("the program's exit ends a Claude sign-in")
