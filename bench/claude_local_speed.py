#!/usr/bin/env python3
"""The Claude status check and the local-model listing against the same children run
directly, as ratios of wall time (ours / direct: 1.2 means ours takes 20% longer).

Ours: `tarvik_check_claude` with tests/ai's fake Claude Code tool as $HOME/.local/bin/claude,
and `tarvik_list_local_models` with nothing listening (in a private network namespace when
`unshare -n` works), each timed inside one `tarvik-invoke --trace` run from the end of a
quick step before it to its own end (no process start-up). Direct: `claude --version` then
`claude auth status --json`; `curl` of the four ports (8080 and 1234 /v1/models, 11434 and
11435 /api/tags). The best of ROUNDS (default 3) counts for each.

    bench/claude_local_speed.py [--rounds R]
Uses the build in $TARVIK_BUILD (default build/release).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
os.environ.setdefault("TARVIK_BUILD", str(ROOT / "build" / "release"))
sys.path.insert(0, str(ROOT / "tests" / "ai"))
sys.path.insert(0, str(ROOT / "tests" / "support"))

if os.environ.get("TARVIK_BENCH_NETNS") != "1" and subprocess.run(["unshare", "-n", "true"]).returncode == 0:
    r = subprocess.run(["unshare", "-n", "--", sys.executable, __file__, *sys.argv[1:]],
                       env=dict(os.environ, TARVIK_BENCH_NETNS="1"))
    sys.exit(r.returncode)

from ai_fakes import INVOKE  # noqa: E402
from claude_fakes import Home, loopback_up  # noqa: E402

if os.environ.get("TARVIK_BENCH_NETNS") == "1" and not loopback_up():
    sys.exit("the private network namespace has no loopback interface")


def ours(env, command, rounds):
    best = None
    for _ in range(rounds):
        r = subprocess.run([INVOKE, "tarvik_claude_login_state", "--trace", "--then", command], env=env,
                           capture_output=True, timeout=120)
        lines = [json.loads(line) for line in r.stdout.decode().splitlines()]
        if len(lines) != 2 or not lines[1]["ok"]:
            sys.exit(f"{command} failed: {r.stdout!r}")
        elapsed = (lines[1]["atMs"] - lines[0]["atMs"]) / 1000
        best = elapsed if best is None else min(best, elapsed)
    return best


def direct(runs, env, rounds):
    best = None
    for _ in range(rounds):
        t0 = time.monotonic()
        for argv in runs:
            subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.monotonic() - t0
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tarvik-bench-") as folder:
        home = Home(folder, "home")
        env = home.env()
        check = ours(env, "tarvik_check_claude", args.rounds)
        tool = str(home.tool)
        check_direct = direct([[tool, "--version"], [tool, "auth", "status", "--json"]], env, args.rounds)
        listing = ours(env, "tarvik_list_local_models", args.rounds)
        curls = [["curl", "--noproxy", "*", "-fsSL", "--max-time", "2", f"http://127.0.0.1:{port}{path}"]
                 for port, path in ((8080, "/v1/models"), (1234, "/v1/models"), (11434, "/api/tags"),
                                    (11435, "/api/tags"))]
        listing_direct = direct(curls, env, args.rounds)
    where = "private network namespace" if os.environ.get("TARVIK_BENCH_NETNS") == "1" else "this machine's network"
    print(f"tarvik_check_claude: {check * 1000:.1f} ms, direct {check_direct * 1000:.1f} ms, "
          f"ratio {check / check_direct:.2f}")
    print(f"tarvik_list_local_models ({where}): {listing * 1000:.1f} ms, four curls {listing_direct * 1000:.1f} ms, "
          f"ratio {listing / listing_direct:.2f}")


if __name__ == "__main__":
    main()
