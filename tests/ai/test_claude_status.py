"""The Claude Code tool's discovery, status check and sign-out through tarvik-invoke, with
fake_claude.py as $HOME/.local/bin/claude: the status's keys and order, the too-old and
unchecked rules (a status query that hangs past its 8 s limit included), a PATH link to
the same tool asked once, empty and relative PATH entries never run, no tool at all."""
import json
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ai_fakes import INVOKE, invoke  # noqa: E402
from claude_fakes import Home, no_real_tool  # noqa: E402
from tarvik_test import Failures, scratch  # noqa: E402

no_real_tool()
failures = Failures()
check = failures.check
root = scratch()


def status(env, *steps):
    code, lines, out = invoke(["tarvik_check_claude", "--trace", *steps], env)
    return [json.loads(json.dumps(line.get("reply"))) for line in lines], out


# The two hanging status queries cost 8 s each: they run beside the rest.
hangs = {}
for version, name in (("0.2.9", "hang-old"), ("2.1.0", "hang-new")):
    h = Home(root, name)
    hangs[name] = (h, subprocess.Popen([INVOKE, "tarvik_check_claude"], env=h.env(FAKE_CLAUDE_VERSION=version,
                                                                               FAKE_CLAUDE_STATUS="hang"),
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE))

# --- signed in with "oauth": every key, in order ---------------------------------------
h = Home(root, "signed-in")
replies, out = status(h.env())
check(out.splitlines()[0] == '{"step":1,"command":"tarvik_check_claude","ok":true,"reply":{"installed":true,'
      '"loggedIn":true,"version":"2.1.0 (Claude Code)","authMethod":"oauth","subscription":true,"message":null},'
      '"atMs":' + out.splitlines()[0].rsplit(":", 1)[1], f"signed in: {out}")
check([e["argv"] for e in h.entries()] == [["--version"], ["auth", "status", "--json"]], f"runs: {h.entries()}")

# An API-key method is no subscription; the tool's own answer is copied unchanged.
h = Home(root, "api-key")
replies, out = status(h.env(FAKE_CLAUDE_STATUS="apikey"))
check(replies[0].get("authMethod") == "apiKey" and replies[0].get("subscription") is False and
      replies[0].get("loggedIn") is True, f"api key: {out}")

# --- "unknown command 'auth'": too old, remembered for the same version -------------------
h = Home(root, "old")
env = h.env(FAKE_CLAUDE_STATUS="unknown")
replies, out = status(env, "--then", "tarvik_check_claude")
update = "Update Claude Code to use it in Tarvik (run claude update)"
check(len(replies) == 2 and all(r == {"installed": True, "loggedIn": False, "version": "2.1.0 (Claude Code)",
                                      "authMethod": None, "subscription": False, "message": update}
                                 for r in replies), f"too old: {out}")
check(len(h.entries("status")) == 1 and len(h.entries("version")) == 2, f"second check asked again: {h.entries()}")
# Sign-out answers that status and runs no sign-out.
h.clear()
code, lines, out = invoke(["tarvik_claude_logout", "--trace"], env)
check(lines and lines[0].get("reply", {}).get("message") == update and not h.entries("logout"),
      f"sign-out while too old: {out}")

# --- a JSON object without a boolean loggedIn -----------------------------------------------
h = Home(root, "nobool")
replies, out = status(h.env(FAKE_CLAUDE_STATUS="nobool"))
check(replies[0].get("installed") is True and replies[0].get("message") == "Couldn't check Claude Code. Try again.",
      f"no loggedIn: {out}")

# --- a link on PATH to the same tool is asked once ----------------------------------------
h = Home(root, "linked")
link_dir = h.root / "linkbin"
link_dir.mkdir()
(link_dir / "claude").symlink_to(h.tool)
replies, out = status(h.env(PATH=f"{link_dir}:/usr/bin:/bin", FAKE_CLAUDE_STATUS="unknown"))
check(len(h.entries("version")) == 1, f"asked more than once: {h.entries()}")

# --- one candidate too old, another unchecked: the unchecked message wins in either order -------------
for first, second, version in (("unknown", "nobool", "3.0.0 (Claude Code)"), ("nobool", "unknown", "2.1.0 (Claude Code)")):
    h = Home(root, f"two-{first}")
    other = h.root / "otherbin"
    other.mkdir()
    (other / "claude").write_text(f"#!/bin/sh\nFAKE_CLAUDE_STATUS={second} FAKE_CLAUDE_VERSION=3.0.0 exec {h.tool} \"$@\"\n")
    (other / "claude").chmod(0o755)
    replies, out = status(h.env(PATH=f"{other}:/usr/bin:/bin", FAKE_CLAUDE_STATUS=first))
    check(replies[0].get("message") == "Couldn't check Claude Code. Try again." and replies[0].get("version") == version,
          f"{first} then {second}: {out}")

# --- empty and relative PATH entries, a tool in the working folder: never run ------------------
h = Home(root, "no-tool", tool=False)
work = h.root / "work"
(work / "bin").mkdir(parents=True)
for folder in (work, work / "bin"):
    target = folder / "claude"
    target.write_text(f"#!/bin/sh\necho ran >> {h.root / 'ran.txt'}\necho 9.9.9\n")
    target.chmod(0o755)
none = {"installed": False, "loggedIn": False, "version": None, "authMethod": None, "subscription": False,
        "message": None}
code, lines, out = invoke(["tarvik_check_claude", "--trace"], h.env(PATH=":bin:.:/usr/bin:/bin::"))
check(code == 0 and lines and lines[0].get("reply") == none, f"no tool: {out}")
r = subprocess.run([os.path.abspath(INVOKE), "tarvik_check_claude"], env=h.env(PATH=":bin:.:/usr/bin:/bin::"), cwd=work,
                   capture_output=True, timeout=60)
check(json.loads(r.stdout or b"{}") == none and not (h.root / "ran.txt").exists(),
      f"ran a tool from the working folder: {r.stdout!r}")

# --- sign-out: the tool signs out, the new status is read from the same tool ------------------
h = Home(root, "sign-out")
state = h.root / "state"
state.write_text("in")
code, lines, out = invoke(["tarvik_claude_logout", "--trace"], h.env(FAKE_CLAUDE_STATE=state))
check(code == 0 and lines and lines[0].get("reply", {}).get("loggedIn") is False and
      lines[0].get("reply", {}).get("message") is None and len(h.entries("logout")) == 1, f"sign-out: {out}")
code, lines, out = invoke(["tarvik_claude_logout", "--trace"], h.env(FAKE_CLAUDE_STATE=state, FAKE_CLAUDE_LOGOUT_EXIT=3))
check(lines and lines[0].get("reply") == "Claude sign-out did not finish. Try again.", f"failed sign-out: {out}")

# --- the hanging status queries ------------------------------------------------------------------
for name, want in (("hang-old", update), ("hang-new", "Couldn't check Claude Code. Try again.")):
    h, proc = hangs[name]
    stdout, _ = proc.communicate(timeout=60)
    got = json.loads(stdout or b"{}")
    check(got.get("installed") is True and got.get("message") == want, f"{name}: {stdout!r}")

failures.end("the Claude Code status checks hold")
