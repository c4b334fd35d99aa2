"""Stands in for the Claude Code tool. Logs every run (argument vector, working folder,
what it did) as a JSON line to FAKE_CLAUDE_LOG; FAKE_CLAUDE_VERSION is its version text
(FAKE_CLAUDE_VERSION_DELAY seconds before it answers), FAKE_CLAUDE_STATUS how the status
query answers, FAKE_CLAUDE_LOGIN_OUT a file of raw bytes the sign-in prints, and
FAKE_CLAUDE_ASK how a question is answered."""
import json
import os
import shutil
import subprocess
import sys
import time

argv = sys.argv[1:]
log_path = os.environ["FAKE_CLAUDE_LOG"]
state_file = os.environ.get("FAKE_CLAUDE_STATE", "")


def log(**entry):
    entry.update(argv=argv, cwd=os.getcwd(), pid=os.getpid(), program=sys.argv[0])
    with open(log_path, "a") as f:
        f.write(json.dumps(entry) + "\n")


def signed_in():
    if state_file and os.path.exists(state_file):
        return open(state_file).read().strip() == "in"
    return True


if argv == ["--version"]:
    time.sleep(float(os.environ.get("FAKE_CLAUDE_VERSION_DELAY", "0")))
    log(kind="version")
    print(os.environ.get("FAKE_CLAUDE_VERSION", "2.1.0") + " (Claude Code)")
    sys.exit(0)

if argv == ["auth", "status", "--json"]:
    mode = os.environ.get("FAKE_CLAUDE_STATUS", "in")
    log(kind="status")
    if mode == "hang":
        time.sleep(60)
    elif mode == "unknown":
        sys.stderr.write("error: unknown command 'auth'\n")
        sys.exit(1)
    elif mode == "nobool":
        print(json.dumps({"loggedIn": "yes", "authMethod": "oauth"}))
    elif mode == "apikey":
        print(json.dumps({"loggedIn": True, "authMethod": "apiKey"}))
        sys.exit(0)
    else:
        print(json.dumps({"loggedIn": signed_in() and mode == "in", "authMethod": "oauth"}))
        sys.exit(0 if signed_in() else 1)
    sys.exit(0)

if argv == ["auth", "logout"]:
    log(kind="logout")
    if state_file:
        open(state_file, "w").write("out")
    sys.exit(int(os.environ.get("FAKE_CLAUDE_LOGOUT_EXIT", "0")))

if argv == ["auth", "login", "--claudeai"]:
    grandchild = subprocess.Popen(["sleep", "120"])
    log(kind="login", grandchild=grandchild.pid)
    out = os.environ.get("FAKE_CLAUDE_LOGIN_OUT")
    if out:
        sys.stdout.buffer.write(open(out, "rb").read())
        sys.stdout.flush()
    line = sys.stdin.readline()
    log(kind="code", code=line)
    if state_file:
        open(state_file, "w").write("in")
    sys.exit(int(os.environ.get("FAKE_CLAUDE_LOGIN_EXIT", "0")))

if argv and argv[0] == "-p":
    data = sys.stdin.buffer.read()
    listing = sorted(os.listdir("."))
    copy = os.environ.get("FAKE_CLAUDE_COPY")
    if copy and os.path.exists("snapshot.png"):
        shutil.copy("snapshot.png", copy)
    log(kind="ask", stdin_bytes=len(data), stdin_head=data[:200].decode(errors="replace"), listing=listing)
    mode = os.environ.get("FAKE_CLAUDE_ASK", "ok")
    if mode == "refuse" and "--restricted" in argv:
        sys.stderr.write("error: unknown option '--restricted'\n")
        sys.exit(1)
    if mode == "old":
        sys.stderr.write("error: unknown option '--tools'\n")
        sys.exit(1)
    if mode == "empty":
        sys.exit(0)
    if mode == "proxy":
        sys.stderr.write("API Error: Proxy authentication required (407)\n")
        sys.exit(1)
    if mode == "apikey":
        print("Invalid API key · Fix external API key")
        sys.exit(1)
    if mode == "signedout":
        print("Invalid API key · Please run /login")
        sys.exit(1)
    print(f"Answer to {len(data)} bytes.")
    sys.exit(0)

log(kind="other")
sys.stderr.write("error: unknown option\n")
sys.exit(1)
