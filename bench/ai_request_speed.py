#!/usr/bin/env python3
"""AI requests against plain curl of the same request, as ratios of wall time (ours / curl:
1.3 means ours takes 30% longer).

Ours: `tarvik_chatgpt_ask` against the HTTPS fake of tests/ai streaming about 2 MB of
deltas (the session in its file, so no renewal), and `tarvik_http_post_json` with the same
body against a plain loopback server, each repeated within one `tarvik-invoke --trace`
run and timed from the trace's `atMs`: each request follows a quick status step, and its
time is from that step's end to its own (no process start-up, and not the printing of the
previous answer). Curl: the same request by `curl` (its own start included),
each body to /dev/null. The best of ROUNDS counts for each.

    bench/ai_request_speed.py [--rounds R] [--mb MB]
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
from ai_fakes import FakeOpenAI, INVOKE, make_ca, no_secret_service  # noqa: E402
from loopback_http import LoopbackServer, answer  # noqa: E402


def event_stream(megabytes):
    piece = "x" * 200
    line = "data: " + json.dumps({"type": "response.output_text.delta", "delta": piece}) + "\n\n"
    count = int(megabytes * 1e6) // len(line)
    done = "data: " + json.dumps({"type": "response.completed", "response": {"output": []}}) + "\n\n"
    return (line * count + done).encode(), piece * count


def trace_times(args, env, command):
    r = subprocess.run([INVOKE, *args], env=env, capture_output=True, timeout=600)
    lines = [json.loads(line) for line in r.stdout.decode().splitlines()]
    if not all(line["ok"] for line in lines):
        sys.exit(f"a step failed: {[line['reply'][:200] for line in lines if not line['ok']]}")
    times = []
    for previous, line in zip(lines, lines[1:]):
        if line["command"] == command:
            times.append((line["atMs"] - previous["atMs"]) / 1000)
    return times, lines


def curl_time(argv, env, rounds):
    best = None
    for _ in range(rounds):
        t0 = time.monotonic()
        subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.monotonic() - t0
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--mb", type=float, default=2.0)
    opts = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="tarvik-ai-bench-"))
    ca, cert, key = make_ca(work / "ca")
    stream, joined = event_stream(opts.mb)
    fake = FakeOpenAI(cert, key)
    fake.responses_answers["bench"] = (200, stream, "text/event-stream")
    plain = LoopbackServer(lambda req: (req.rfile.read(int(req.headers.get("Content-Length", "0"))),
                                        answer(req, 200, stream, [("Content-Type", "text/event-stream")])),
                           protocol="HTTP/1.1")
    data = work / "data"
    app = data / "app.tarvik"
    app.mkdir(parents=True)
    session = {"accessToken": "at-bench", "refreshToken": "rt", "idToken": "", "clientId": "c", "email": "",
               "name": "", "scopes": ["chatgpt.tokens.use.direct"], "expiresAt": int(time.time() * 1000) + 3600_000}
    (app / "chatgpt-session.json").write_text(json.dumps(session))
    env = dict(no_secret_service(os.environ), XDG_DATA_HOME=str(data), CURL_CA_BUNDLE=str(ca))
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env.pop(name, None)
    ask = {"model": "bench", "system": "s", "input": "q"}
    body = json.dumps({"model": "bench", "instructions": "s", "input": [{"role": "user", "content": "q"}],
                       "store": False, "stream": True})
    (work / "body.json").write_text(body)

    args = ["tarvik_chatgpt_status"]
    for _ in range(opts.rounds):
        args += ["--then", "tarvik_chatgpt_ask", "--json", json.dumps(ask), "--then", "tarvik_chatgpt_status"]
    ours, lines = trace_times(args + ["--chatgpt-origin", fake.origin, "--trace"], env, "tarvik_chatgpt_ask")
    assert lines[1]["reply"] == joined, "the joined answer differs"
    theirs = curl_time(["curl", "-sS", "--proto", "=https", "--max-time", "300", "-X", "POST", "-H",
                        "Authorization: Bearer at-bench", "-H", "Content-Type: application/json", "-H",
                        "Accept: text/event-stream", "--data-binary", f"@{work / 'body.json'}", "-o", "/dev/null",
                        fake.origin + "/v1/responses"], env, opts.rounds)
    print(f"tarvik_chatgpt_ask, {len(stream) / 1e6:.1f} MB of deltas over TLS: ours {min(ours) * 1000:.0f} ms, "
          f"curl {theirs * 1000:.0f} ms, ratio {min(ours) / theirs:.2f}")

    url = f"http://127.0.0.1:{plain.port}/v1/ask"
    post = {"url": url, "method": "POST", "body": body, "authHeader": "Bearer at-bench"}
    args = ["tarvik_chatgpt_status"]
    for _ in range(opts.rounds):
        args += ["--then", "tarvik_http_post_json", "--json", json.dumps(post), "--then", "tarvik_chatgpt_status"]
    ours, lines = trace_times(args + ["--trace"], env, "tarvik_http_post_json")
    assert lines[1]["reply"].encode() == stream, "the bridge's body differs"
    theirs = curl_time(["curl", "--noproxy", "*", "-sS", "--proto", "=http", "--max-time", "180", "-X", "POST", "-H",
                        "Authorization: Bearer at-bench", "-H", "Content-Type: application/json", "-H",
                        "Accept: text/event-stream", "--data-binary", f"@{work / 'body.json'}", "-o", "/dev/null",
                        url], env, opts.rounds)
    print(f"tarvik_http_post_json, {len(stream) / 1e6:.1f} MB over plain HTTP: ours {min(ours) * 1000:.0f} ms, "
          f"curl {theirs * 1000:.0f} ms, ratio {min(ours) / theirs:.2f}")
    fake.close()
    plain.close()


main()
