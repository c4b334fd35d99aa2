"""The ChatGPT sign-in through tarvik-invoke against an HTTPS fake of the sign-in service,
a browser stub and Debian's keyring on a private session bus: the authorisation address,
PKCE checked by the fake, the loopback listener's answers, tokens only in the Secret
Service (or the 0600 file without one) and never in an output, a file or a curl argument
vector; the denied, no-plan and cancelled sign-ins; the other AI service's key."""
import json
import os
import socket
import stat
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ai_fakes import (REGISTER_CLIENT_ID, FakeOpenAI, Keyring, fake_programs, invoke, make_ca,  # noqa: E402
                      no_secret_service, read_lines)
from tarvik_test import Failures, need, scratch  # noqa: E402

need("curl", "openssl")
failures = Failures()
check = failures.check
home = scratch()
ca, cert, key = make_ca(home / "ca")
fake = FakeOpenAI(cert, key)
keyring = Keyring(home / "keyring-home")
bin_dir = fake_programs(home / "bin")
BROWSER_LOG = home / "browser.jsonl"
CURL_LOG = home / "curl.jsonl"
DATA = home / "data"
APP = DATA / "app.tarvik"
SESSION = APP / "chatgpt-session.json"
HOST = APP / "chatgpt-host.json"


def env_for(keyring_env, mode="ok", **extra):
    env = dict(keyring_env, PATH=f"{bin_dir}:{os.environ['PATH']}", XDG_DATA_HOME=str(DATA), CURL_CA_BUNDLE=str(ca),
               FAKE_BROWSER_LOG=str(BROWSER_LOG), FAKE_BROWSER_MODE=mode, CURL_SHIM_LOG=str(CURL_LOG))
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env.pop(name, None)
    env.update(extra)
    return env


def sign_in(env, *more, limit_ms=20000):
    BROWSER_LOG.unlink(missing_ok=True)
    return invoke(["tarvik_chatgpt_signin", "--chatgpt-origin", fake.origin, "--signin-limit-ms", str(limit_ms),
                   "--trace", *more], env)


def status_of(line):
    return json.loads(line["reply"]) if line.get("ok") else line.get("reply")


with_keyring = env_for(keyring.env)

# --- the first sign-in, with the Secret Service ------------------------------------------
code, lines, out = sign_in(with_keyring)
first = lines[0] if lines else {}
expected = {"connected": True, "email": "ada@example.test", "name": "Ada Lovelace", "welcomeSeen": False,
            "encrypted": True}
check(code == 0 and status_of(first) == expected, f"first sign-in: {code} {out}")
check(len(fake.exchanges) == 1 and fake.exchanges[0]["verified"], f"PKCE at the fake: {fake.exchanges}")
check(fake.exchanges and fake.exchanges[0].get("client_id") == "app_registered_1", "the exchange's client id")
keys = [k for k, _ in fake.authorize[0]] if fake.authorize else []
check(keys == ["response_type", "client_id", "redirect_uri", "scope", "resource", "state", "nonce", "code_challenge",
               "code_challenge_method", "ext_agent_host_id", "agent_name_hint"], f"authorisation keys: {keys}")
query = dict(fake.authorize[0]) if fake.authorize else {}
check(query.get("client_id") == REGISTER_CLIENT_ID and query.get("agent_name_hint") == "Tarvik" and
      query.get("response_type") == "code" and query.get("code_challenge_method") == "S256" and
      query.get("resource") == fake.origin + "/v1" and
      query.get("scope") == "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct" and
      len(query.get("state", "")) == 32 and len(query.get("nonce", "")) == 32 and
      len(query.get("code_challenge", "")) == 43, f"authorisation values: {query}")
opened = [e["opened"] for e in read_lines(BROWSER_LOG) if "opened" in e]
check(len(opened) == 1 and opened[0].startswith(fake.origin + "/api/accounts/authorize?response_type=code&client_id="),
      f"opened: {opened}")
host = json.loads(HOST.read_text()) if HOST.exists() else {}
check(list(host) == ["hostId", "clientId", "welcomeSeen"] and host.get("clientId") == "app_registered_1" and
      len(host.get("hostId", "")) == 45 and query.get("ext_agent_host_id") == host.get("hostId"), f"host record: {host}")
check(SESSION.exists() and stat.S_IMODE(SESSION.stat().st_mode) == 0o600, "session file mode")
session = json.loads(SESSION.read_text()) if SESSION.exists() else {}
check(list(session) == ["accessToken", "refreshToken", "idToken", "clientId", "email", "name", "scopes", "expiresAt",
                        "tokenStore"] and session["accessToken"] == session["refreshToken"] == session["idToken"] == ""
      and session["tokenStore"] == "secret-service", f"session file: {session}")
item = keyring.lookup("chatgpt-session")
secret = json.loads(item) if item else {}
check(list(secret) == ["accessToken", "refreshToken", "idToken"] and secret["accessToken"].startswith("at-"),
      f"keyring item: {item!r}")
tokens = [v for v in secret.values() if v]


def no_token_anywhere(what, outputs):
    for t in tokens:
        for path in APP.rglob("*"):
            if path.is_file():
                check(t.encode() not in path.read_bytes(), f"{what}: a token in {path}")
        check(t not in outputs, f"{what}: a token in the output")
        for entry in read_lines(CURL_LOG):
            check(all(t not in a for a in entry["argv"]), f"{what}: a token on curl's command line")


no_token_anywhere("first sign-in", out)
check(not (APP / "tmp" / "net").exists() or not any((APP / "tmp" / "net").iterdir()), "tmp/net not empty")

# --- a later sign-in: the stored client id, no name hint; 1455 taken gives another port ---
holder = socket.socket()
holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past the TIME_WAIT of the first sign-in's callback
try:
    holder.bind(("127.0.0.1", 1455))
    holder.listen(1)
except OSError:
    pass  # already taken by something else: just as good
fake.authorize.clear()
code, lines, out = sign_in(with_keyring, "--then", "tarvik_chatgpt_welcome_seen", "--then", "tarvik_chatgpt_status")
holder.close()
query = dict(fake.authorize[0]) if fake.authorize else {}
check(code == 0 and len(lines) == 3 and status_of(lines[2]).get("welcomeSeen") is True, f"second sign-in: {out}")
check(query.get("client_id") == "app_registered_1" and "agent_name_hint" not in query, f"second query: {query}")
check(query.get("redirect_uri", "").startswith("http://127.0.0.1:") and
      not query.get("redirect_uri", "").startswith("http://127.0.0.1:1455/") and
      query.get("redirect_uri", "").endswith("/auth/callback"), f"redirect with 1455 taken: {query.get('redirect_uri')}")
no_token_anywhere("second sign-in", out)

# --- a favicon request, a wrong and a missing state, a callback without a code ----------
code, lines, out = sign_in(env_for(keyring.env, "favicon_wrong_state"))
log = {k: v for e in read_lines(BROWSER_LOG) for k, v in e.items()}
check(code == 0 and status_of(lines[0]).get("connected") is True, f"sign-in after stray requests: {out}")
check(log.get("favicon") == "", f"favicon answered: {log.get('favicon')!r}")
bad = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
check(log.get("wrong_state") == bad and log.get("no_state") == bad, f"wrong state answers: {log}")
check(log.get("callback", "").startswith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                          "Connection: close\r\n\r\n<!doctype html>") and
      "Signed in to Tarvik. You can close this tab and return to Tarvik." in log.get("callback", ""),
      f"success page: {log.get('callback')!r}")
code, lines, out = sign_in(env_for(keyring.env, "no_code_first"))
log = {k: v for e in read_lines(BROWSER_LOG) for k, v in e.items()}
check(code == 0 and log.get("no_code", "").startswith("HTTP/1.1 200 OK"), f"callback without a code: {out} {log}")

# --- denied, no plan scope, cancelled, timed out ---------------------------------------
code, lines, out = sign_in(env_for(keyring.env, "denied"))
check(code == 1 and lines and lines[0].get("reply") == "ChatGPT sign-in was cancelled or denied.", f"denied: {out}")

invoke(["tarvik_chatgpt_signout", "--trace"], with_keyring)
check(not SESSION.exists() and keyring.lookup("chatgpt-session") is None, "sign-out left the session or its item")
fake.scope = "openid profile"
code, lines, out = sign_in(with_keyring, "--then", "tarvik_chatgpt_status")
check(code == 1 and lines and lines[0].get("reply") ==
      "ChatGPT plan use wasn't granted. Continue with ChatGPT again and allow Tarvik to use your plan.", f"no plan: {out}")
check(not SESSION.exists() and len(lines) == 2 and status_of(lines[1]).get("connected") is False,
      "a sign-in without the plan scope left a session")
# Without a scope in the token answer, the callback's scope decides.
fake.scope = None
code, lines, out = sign_in(env_for(keyring.env, FAKE_BROWSER_SCOPE="openid+chatgpt.tokens.use.direct"))
check(code == 0 and SESSION.exists() and json.loads(SESSION.read_text())["scopes"] ==
      ["openid", "chatgpt.tokens.use.direct"], f"scopes from the callback: {out}")
fake.scope = "openid chatgpt.tokens.use.direct"

code, lines, out = invoke(["tarvik_chatgpt_signin", "--chatgpt-origin", fake.origin, "--trace", "--background",
                           "--wait", "700", "--then", "tarvik_chatgpt_signout"], env_for(keyring.env, "none"))
by_command = {line.get("command"): line for line in lines}
signin, signout = by_command.get("tarvik_chatgpt_signin", {}), by_command.get("tarvik_chatgpt_signout", {})
# Well before the sign-in's own limit (minutes), with room for a loaded machine.
check(code == 1 and signin.get("reply") == "Sign-in was cancelled." and signout.get("ok") is True and
      0 <= signin.get("atMs", -1) - signout.get("atMs", 0) <= 5000, f"sign-out during the wait: {out}")
check(not SESSION.exists() and keyring.lookup("chatgpt-session") is None, "sign-out kept the session")
code, lines, out = sign_in(env_for(keyring.env, "none"), limit_ms=300)
check(code == 1 and lines and lines[0].get("reply") == "ChatGPT sign-in timed out. Please try again.", f"limit: {out}")

# --- without a Secret Service the tokens stay in the 0600 file ----------------------------
CURL_LOG.unlink(missing_ok=True)
code, lines, out = sign_in(env_for(no_secret_service(os.environ)))
session = json.loads(SESSION.read_text()) if SESSION.exists() else {}
check(code == 0 and status_of(lines[0]).get("encrypted") is False and status_of(lines[0]).get("connected") is True,
      f"sign-in without a keyring: {out}")
check(session.get("accessToken", "").startswith("at-") and "tokenStore" not in session and
      stat.S_IMODE(SESSION.stat().st_mode) == 0o600, f"fallback session file: {session}")
check(session.get("accessToken", "x") not in out, "the token in the output")
# expires_in: 0 is now, a fraction or none is one hour.
for expires_in, lifetime in ((0, 0), (1.5, 3_600_000), (None, 3_600_000)):
    fake.expires_in = expires_in
    before = time.time() * 1000
    code, lines, out = sign_in(env_for(no_secret_service(os.environ)))
    at = json.loads(SESSION.read_text()).get("expiresAt", 0) if SESSION.exists() else 0
    check(code == 0 and before + lifetime - 50 <= at <= time.time() * 1000 + lifetime + 50,
          f"expires_in {expires_in}: expiresAt {at - before:.0f} ms after the start")
fake.expires_in = 3600

# --- the other AI service's key -----------------------------------------------------------
KEY = "sk-test-" + os.urandom(8).hex()


def key_steps(*steps):
    args = []
    for i, (action, key) in enumerate(steps):
        payload = {"action": action} if key is None else {"action": action, "key": key}
        if i:
            args.append("--then")
        args += ["tarvik_other_ai_key", "--json", json.dumps(payload)]
    return args + ["--trace"]


code, lines, out = invoke(key_steps(("set", KEY), ("status", None), ("get", None)), with_keyring)
replies = [line.get("reply") for line in lines]
check(code == 0 and replies == [{"hasKey": True, "persistent": True}, {"hasKey": True, "persistent": True},
                                {"hasKey": True, "persistent": True, "key": KEY}], f"key with a keyring: {out}")
check(keyring.lookup("other-ai-key") == KEY, "the key is not in the keyring")
code, lines, out = invoke(key_steps(("status", None), ("clear", None), ("status", None)), with_keyring)
replies = [line.get("reply") for line in lines]
check(code == 0 and replies[0] == {"hasKey": True, "persistent": True} and replies[2] == {"hasKey": False,
                                                                                          "persistent": True},
      f"key after a restart, then cleared: {out}")
check(keyring.lookup("other-ai-key") is None, "clear kept the keyring item")
bare = env_for(no_secret_service(os.environ))
code, lines, out = invoke(key_steps(("set", KEY), ("status", None), ("get", None), ("clear", None), ("status", None)),
                          bare)
replies = [line.get("reply") for line in lines]
check(code == 0 and replies == [{"hasKey": True, "persistent": False}, {"hasKey": True, "persistent": False},
                                {"hasKey": True, "persistent": False, "key": KEY}, {"hasKey": False,
                                                                                    "persistent": False},
                                {"hasKey": False, "persistent": False}], f"key without a keyring: {out}")
for path in DATA.rglob("*"):
    if path.is_file():
        check(KEY.encode() not in path.read_bytes(), f"the key in {path}")
code, lines, out = invoke(key_steps(("status", None)), bare)
check(lines and lines[0].get("reply") == {"hasKey": False, "persistent": False}, f"memory key outlived the run: {out}")

keyring.close()
fake.close()
failures.end("ChatGPT sign-in and the other AI key behave")
