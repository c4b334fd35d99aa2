"""tarvik_send_feedback through tarvik-invoke against the HTTPS fake of the maker's service:
the line in feedback.jsonl first (mode 0600), the three addresses in order, the record's key
order and headers at the server, false with nothing listening, and twenty sendings at once."""
import json
import stat
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from fake_service import FEEDBACK_PATH, INVOKE, FakeService, Openers, scratch, test_env  # noqa: E402
from loopback_http import closed_port  # noqa: E402
from tarvik_test import Failures, need, run  # noqa: E402

need("curl", "openssl")
failures = Failures()
check = failures.check
home = scratch()
fake = FakeService(home)
env = test_env(home, Openers(home))
jsonl = home / "data" / "app.tarvik" / "feedback.jsonl"


def lines():
    return jsonl.read_text().splitlines() if jsonl.exists() else []


def send(args, origin=None):
    r = run([INVOKE, "tarvik_send_feedback", "--json", json.dumps(args), *fake.options(origin)], env=env, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace").strip()


# The addresses share one path here; the fake answers 500 twice, then 200.
calls = {"n": 0}


class Counting(dict):
    def get(self, path, default=None):
        if path != FEEDBACK_PATH:
            return default
        calls["n"] += 1
        return (500, b"{}") if calls["n"] % 3 != 0 else (200, b'{"ok":true}')


fake.answers = Counting()
context = {"docName": "a.pdf", "pageNumber": 2, "timestamp": "2026-01-01T00:00:00Z"}
code, out = send({"kind": "bug", "message": "It broke", "email": "me@example.test", "contextJson": json.dumps(context)})
check((code, out) == (0, "true"), f"delivered: {code} {out}")
check([(m, p) for m, p, _, _ in fake.requests] == [("POST", FEEDBACK_PATH)] * 3, f"requests {fake.requests}")
if len(fake.requests) == 3:
    _, _, headers, body = fake.requests[2]
    record = json.loads(body)
    check(list(record) == ["kind", "message", "email", "source", "context"] and record["context"] == context
          and record["kind"] == "bug" and record["email"] == "me@example.test" and record["source"],
          f"record {body}")
    h = {k.lower(): v for k, v in headers}
    check(h.get("origin") == fake.origin and h.get("content-type") == "application/json", f"headers {headers}")
    check(all(b == body for _, _, _, b in fake.requests), "every attempt sends the same record")
check(len(lines()) == 1 and json.loads(lines()[0]) == record, f"line {lines()}")
check(stat.S_IMODE(jsonl.stat().st_mode) == 0o600, "feedback.jsonl mode")

# Nothing listening: false after three attempts, one more line, context null.
code, out = send({"kind": "feedback", "message": "offline", "contextJson": "{not json"},
                 origin=f"https://127.0.0.1:{closed_port()}")
check((code, out) == (0, "false"), f"offline: {code} {out}")
check(len(lines()) == 2 and json.loads(lines()[1])["context"] is None and json.loads(lines()[1])["email"] is None,
      f"offline line {lines()[-1:]}")

# Twenty sendings at once in one run: twenty whole lines.
steps = []
for i in range(20):
    steps += ["tarvik_send_feedback", "--json", json.dumps({"kind": "feature", "message": f"idea {i} " + "x" * 3000}),
              "--background", "--then"]
origin = f"https://127.0.0.1:{closed_port()}"
r = run([INVOKE, *steps[:-1], *fake.options(origin)], env=env, timeout=300)
check(r.returncode == 0 and r.stdout.split() == [b"false"] * 20, f"twenty: {r.returncode} {r.stdout[-300:]}")
got = lines()[2:]
messages = sorted(json.loads(line)["message"].split(" ")[1] for line in got) if len(got) == 20 else []
check(messages == sorted(str(i) for i in range(20)), f"twenty lines: {len(got)}")

failures.end("feedback commands: ok")
