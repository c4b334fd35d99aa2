"""The Claude sign-in through tarvik-invoke --trace with fake_claude.py: the address taken
from the tool's output by the address rule (colour escapes, a closing parenthesis and full
stop, an overlong line, http, a user name, a port, a look-alike host), one code passed to
the tool's standard input, cancel and the run's end killing the tool's process group (a
grandchild included), a start overtaken by the exit, and the time limit."""
import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ai_fakes import invoke  # noqa: E402
from claude_fakes import Home, alive, cleanup_pids, no_real_tool  # noqa: E402
from tarvik_test import Failures, scratch  # noqa: E402

no_real_tool()
failures = Failures()
check = failures.check
root = scratch()
RULE = ["--claude-signin-hosts", "login.test,console.test,platform.test", "--claude-signin-domain", "example.test"]
ADDRESS = "https://login.test/oauth/authorize?code=true&state=abc"

output = root / "login-output.bin"
output.write_bytes(b"".join([
    b"visit: " + b"x" * 9000 + b" " + ADDRESS.encode() + b"\n",
    b"visit: http://login.test/a\r\n",
    b"visit: https://ada@login.test/a\n",
    b"visit: https://login.test:8443/a\n",
    b"visit: https://evilexample.test/a\n",
    b"Opening browser\r\rIf it did not open, \x1b[1;36mvisit:\x1b[0m \x1b]8;;x\x07" + ADDRESS.encode() + b").\n",
    b"visit: https://auth.example.test/second\n",
    b"visit: https://console.test/never-seen",  # no line end: never looked at
]))


def trace(home, steps, env_extra=None, timeout=60):
    env = home.env(FAKE_CLAUDE_LOGIN_OUT=output, **(env_extra or {}))
    code, lines, out = invoke([*steps[:1], *RULE, "--trace", *steps[1:]], env, timeout=timeout)
    return code, [line.get("reply") for line in lines], out


def login_pids(home):
    entries = home.entries("login")
    return [p for e in entries for p in (e["pid"], e["grandchild"])]


def wait_dead(pids, seconds=5):
    end = time.time() + seconds
    while time.time() < end and any(alive(p) for p in pids):
        time.sleep(0.05)
    return not any(alive(p) for p in pids)


running = {"running": True, "url": None, "error": None}

# --- start, the address, one code ----------------------------------------------------------------
h = Home(root, "code")
code, replies, out = trace(h, ["tarvik_claude_login_start", "--wait", "1500",
                               "--then", "tarvik_claude_login_start",
                               "--then", "tarvik_claude_login_state",
                               "--then", "tarvik_claude_login_code", "--json", '{"code":"a\\nb"}',
                               "--then", "tarvik_claude_login_code", "--json", '{"code":"  c0de-1  "}',
                               "--then", "tarvik_claude_login_code", "--json", '{"code":"again"}', "--wait", "800",
                               "--then", "tarvik_claude_login_state"])
check(replies[0] == running, f"start: {out}")
check(replies[1] == {"running": True, "url": ADDRESS, "error": None}, f"second start answers the running one: {out}")
check(replies[2] == {"running": True, "url": ADDRESS, "error": None}, f"state: {out}")
check(replies[3] == "Invalid sign-in code", f"code with a line feed: {out}")
check(replies[4] is None, f"code: {out}")
check(replies[5] == "The code was already submitted", f"second code: {out}")
check(replies[6] == {"running": False, "url": ADDRESS, "error": None}, f"finished: {out}")
check([e["code"] for e in h.entries("code")] == ["c0de-1\n"], f"the code reached the tool: {h.entries('code')}")
check(len(h.entries("login")) == 1 and h.entries("login")[0]["argv"] == ["auth", "login", "--claudeai"],
      f"one sign-in child: {h.entries()}")
cleanup_pids(login_pids(h))  # the tool's own leftovers once it has ended are its business

# A child that ends with an error.
h = Home(root, "fails")
code, replies, out = trace(h, ["tarvik_claude_login_start", "--wait", "600",
                               "--then", "tarvik_claude_login_code", "--json", '{"code":"x"}', "--wait", "600",
                               "--then", "tarvik_claude_login_state"], {"FAKE_CLAUDE_LOGIN_EXIT": 1})
check(replies[-1] == {"running": False, "url": ADDRESS, "error": "Claude sign-in did not finish. Try again."},
      f"failed sign-in: {out}")
cleanup_pids(login_pids(h))

# --- cancel kills the group and keeps the address --------------------------------------------------
h = Home(root, "cancel")
code, replies, out = trace(h, ["tarvik_claude_login_cancel",
                               "--then", "tarvik_claude_login_start", "--wait", "1500",
                               "--then", "tarvik_claude_login_cancel", "--wait", "100",
                               "--then", "tarvik_claude_login_state",
                               "--then", "tarvik_claude_login_code", "--json", '{"code":"late"}'])
check(replies[0] is None, f"cancel without a sign-in: {out}")
check(replies[2] is None and replies[3] == {"running": False, "url": ADDRESS, "error": None}, f"cancel: {out}")
check(replies[4] == "No sign-in in progress", f"code after cancel: {out}")
pids = login_pids(h)
check(len(pids) == 2 and wait_dead(pids, 1), f"cancel left the tool or its grandchild: {pids}")
cleanup_pids(pids)

# --- the run's end (the program's exit) kills a running sign-in -----------------------------------
h = Home(root, "exit")
code, replies, out = trace(h, ["tarvik_claude_login_start", "--wait", "600", "--then", "tarvik_claude_login_state"])
pids = login_pids(h)
check(replies[0] == running and len(pids) == 2 and wait_dead(pids, 2), f"exit left the sign-in running: {out} {pids}")
cleanup_pids(pids)

# A start still checking the tool when the program exits fails and starts no child.
h = Home(root, "overtaken")
code, replies, out = trace(h, ["tarvik_claude_login_state", "--then", "tarvik_claude_login_start", "--background"],
                           {"FAKE_CLAUDE_VERSION_DELAY": "0.5"})
check(replies[-1] == "Claude sign-in did not finish. Try again." and not h.entries("login"),
      f"start overtaken by the exit: {out} {h.entries()}")

# --- the time limit ---------------------------------------------------------------------------------
h = Home(root, "limit")
code, replies, out = trace(h, ["tarvik_claude_login_start", "--claude-signin-limit-ms", "1200", "--wait", "2500",
                               "--then", "tarvik_claude_login_state"])
pids = login_pids(h)
check(replies[-1] == {"running": False, "url": ADDRESS, "error": "Claude sign-in timed out. Try again."},
      f"time limit: {out}")
check(len(pids) == 2 and wait_dead(pids, 1), f"the time limit left the group: {pids}")
cleanup_pids(pids)

# --- no tool, and a tool that is too old ----------------------------------------------------------
h = Home(root, "none", tool=False)
code, replies, out = trace(h, ["tarvik_claude_login_start"])
check(replies == ["Get Claude Code"], f"no tool: {out}")
h = Home(root, "old")
code, replies, out = trace(h, ["tarvik_claude_login_start"], {"FAKE_CLAUDE_STATUS": "unknown"})
check(replies == ["Update Claude Code to use it in Tarvik (run claude update)"] and not h.entries("login"),
      f"too old: {out}")

failures.end("the Claude sign-in checks hold")
