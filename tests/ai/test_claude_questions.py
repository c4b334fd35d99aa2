"""Questions to Claude through tarvik-invoke with fake_claude.py: the print-mode argument
vector of both attempts, the question on standard input (a 400,000-character one too), the
failure sentences, the scratch folder emptied after every outcome, and the image question's
folder holding only the image."""
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ai_fakes import invoke  # noqa: E402
from claude_fakes import Home, no_real_tool  # noqa: E402
from tarvik_test import Failures, scratch  # noqa: E402

no_real_tool()
failures = Failures()
check = failures.check
root = scratch()
h = Home(root, "questions")


def ask(system, prompt, mode="ok", **extra):
    h.clear()
    env = h.env(FAKE_CLAUDE_ASK=mode, **extra)
    args = root / "args.json"
    args.write_text(json.dumps({"system": system, "prompt": prompt}))
    code, lines, out = invoke(["tarvik_ask_claude", "--trace", "--json-file", args], env, timeout=120)
    left = sorted(os.listdir(h.scratch_root())) if h.scratch_root().exists() else []
    check(left == [], f"scratch folder left after {mode}: {left}")
    return (lines[0].get("ok"), lines[0].get("reply")) if lines else (None, out), h.entries("ask")


SAFE = ["-p", "--restricted", "--no-session-persistence"]
TOOLS_OFF = ["--tools", "", "--strict-mcp-config", "--permission-mode", "dontAsk"]

# A system prompt that looks like shell text stays one argument; the question goes to stdin.
system = "Answer briefly; $(touch pwned) `id` \"quoted\"\nsecond line"
(ok, reply), runs = ask(system, "What is on page 1? ; rm -rf ~")
check(ok and reply == "Answer to 29 bytes.", f"answer: {reply}")
check(len(runs) == 1 and runs[0]["argv"] == SAFE + TOOLS_OFF + ["--system-prompt", system], f"argv: {runs}")
check(runs and runs[0]["stdin_head"] == "What is on page 1? ; rm -rf ~", f"stdin: {runs}")
check(runs and Path(runs[0]["cwd"]).parent == h.scratch_root() and runs[0]["listing"] == [], f"folder: {runs}")
check(not (h.root / "pwned").exists() and not Path("pwned").exists(), "a shell ran the system prompt")

# A system prompt of spaces passes none.
(ok, reply), runs = ask("   ", "q")
check(ok and runs and "--system-prompt" not in runs[0]["argv"], f"blank system prompt: {runs}")

# A question larger than a pipe's buffer.
(ok, reply), runs = ask("s", "x" * 400000)
check(ok and reply == "Answer to 400000 bytes." and runs and runs[0]["stdin_bytes"] == 400000, f"large: {reply}")

# The refusing tool answers the second attempt, which leaves out the safe-mode options.
(ok, reply), runs = ask("s", "q", "refuse")
check(ok and reply == "Answer to 1 bytes.", f"second attempt: {reply}")
check(len(runs) == 2 and runs[1]["argv"] == ["-p"] + TOOLS_OFF + ["--system-prompt", "s"], f"attempts: {runs}")

# The failure sentences.
for mode, extra, want in [
    ("empty", {}, "Claude CLI could not complete the request."),
    ("old", {}, "This Claude Code version is too old for Tarvik's safe mode. Update Claude Code (run: claude update) "
                "and try again."),
    ("proxy", {}, "Claude Code couldn't connect through its configured proxy."),
    ("apikey", {"ANTHROPIC_API_KEY": "sk-test"}, "Claude Code rejected ANTHROPIC_API_KEY. Update or unset it to continue."),
    ("apikey", {}, "Claude is signed out. Sign in again to keep using your Claude plan."),
    ("signedout", {}, "Claude is signed out. Sign in again to keep using your Claude plan."),
]:
    (ok, reply), runs = ask("s", "q", mode, **extra)
    check(ok is False and reply == want, f"{mode} {extra}: {reply}")
    check(len(runs) == (2 if mode == "old" else 1), f"{mode}: attempts {len(runs)}")

# No tool at all.
none = Home(root, "none", tool=False)
code, lines, out = invoke(["tarvik_ask_claude", "--trace", "--json", '{"system":"","prompt":"q"}'], none.env())
check(lines and lines[0].get("reply") == "Claude CLI could not complete the request.", f"no tool: {out}")

# --- the image question ---------------------------------------------------------------------------
image = root / "page.png"
image.write_bytes(b"\x89PNG\r\n\x1a\n" + os.urandom(70000))
copy = root / "seen.png"
h.clear()
code, lines, out = invoke(["tarvik_ask_claude_image", "--trace", "--body-file", str(image),
                           "--header", "x-tarvik-prompt=What%20is%20this%3F%20%2F..%2F"],
                          h.env(FAKE_CLAUDE_COPY=copy))
runs = h.entries("ask")
check(lines and lines[0].get("ok") and runs and runs[0]["listing"] == ["snapshot.png"], f"image: {out} {runs}")
check(copy.exists() and copy.read_bytes() == image.read_bytes(), "the image the tool read differs")
check(runs and runs[0]["argv"] == SAFE + ["--tools", "Read", "--strict-mcp-config", "--permission-mode", "dontAsk",
                                          "--allowedTools", "Read(./snapshot.png)"], f"image argv: {runs}")
check(runs and runs[0]["stdin_head"] == "Read the image file snapshot.png in the current folder and follow these "
      "instructions:\n\nWhat is this? /../", f"image stdin: {runs}")
check(sorted(os.listdir(h.scratch_root())) == [], "scratch folder left after the image question")
code, lines, out = invoke(["tarvik_ask_claude_image", "--trace"], h.env())
check(lines and lines[0].get("reply") == "Expected file bytes.", f"no body: {out}")

failures.end("the Claude question checks hold")
