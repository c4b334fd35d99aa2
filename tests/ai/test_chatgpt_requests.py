"""ChatGPT requests through tarvik-invoke against the HTTPS fake: the model list's order
and rules, an answer joined from its event stream with the body keys in order and the
bearer token only in a -K file, one renewal and one retry after a 401, renewal before a
token expires, the renewal's ended and failed paths (file and keyring item), the stream's
failures and the table of error codes."""
import json
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from ai_fakes import FakeOpenAI, Keyring, fake_programs, invoke, make_ca, no_secret_service, read_lines  # noqa: E402
from tarvik_test import Failures, need, scratch  # noqa: E402

need("curl", "openssl")
failures = Failures()
check = failures.check
home = scratch()
ca, cert, key = make_ca(home / "ca")
fake = FakeOpenAI(cert, key)
bin_dir = fake_programs(home / "bin")
CURL_LOG = home / "curl.jsonl"
DATA = home / "data"
APP = DATA / "app.tarvik"
SESSION = APP / "chatgpt-session.json"
ENDED = "Your ChatGPT sign-in has ended. Continue with ChatGPT to reconnect."
USAGE = "You've reached a ChatGPT usage limit. See https://chatgpt.com/settings/usage."


def env_for(base):
    env = dict(base, PATH=f"{bin_dir}:{os.environ['PATH']}", XDG_DATA_HOME=str(DATA), CURL_CA_BUNDLE=str(ca),
               CURL_SHIM_LOG=str(CURL_LOG))
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env.pop(name, None)
    return env


plain = env_for(no_secret_service(os.environ))


def store_session(access="at-stored", expires_in_ms=3_600_000, refresh="rt-stored", store=None):
    APP.mkdir(parents=True, exist_ok=True)
    session = {"accessToken": access, "refreshToken": refresh, "idToken": "", "clientId": "app_registered_1",
               "email": "ada@example.test", "name": "Ada", "scopes": ["chatgpt.tokens.use.direct"],
               "expiresAt": int(time.time() * 1000) + expires_in_ms}
    if store:
        store.store("chatgpt-session", json.dumps({"accessToken": access, "refreshToken": refresh, "idToken": ""}))
        session.update(accessToken="", refreshToken="", tokenStore="secret-service")
    SESSION.write_text(json.dumps(session, separators=(",", ":")))
    SESSION.chmod(0o600)


def steps(*commands):
    args = []
    for i, (command, payload) in enumerate(commands):
        if i:
            args.append("--then")
        args += [command, "--json", json.dumps(payload)]
    return args + ["--chatgpt-origin", fake.origin, "--trace"]


def ask(model="gpt-a", **more):
    return ("tarvik_chatgpt_ask", dict({"model": model, "system": "Be brief.", "input": "Hi?"}, **more))


MODELS = ("tarvik_chatgpt_models", {})


def replies(env, *commands):
    code, lines, out = invoke(steps(*commands), env)
    return [line.get("reply") for line in lines], out


def requests_to(path):
    return [r for r in fake.requests if r[1] == path]


# --- the model list ------------------------------------------------------------------------
store_session()
fake.models_answer = (200, {"models": [
    {"slug": "gpt-5", "id": "other", "display_name": "GPT-5", "visibility": "list"},
    {"id": "gpt-4o", "visibility": "hidden"},
    {"id": "o3"},
    "not an object",
    {"slug": "", "id": "x"},
    {"slug": "mini", "display_name": 7},
    {"id": "o3"},
    {"id": "gpt-x", "visibility": 3},
], "data": [{"id": "ignored"}]})
(models,), out = replies(plain, MODELS)
check(json.loads(models) == {"ok": True, "models": [
    {"id": "gpt-5", "name": "GPT-5"}, {"id": "o3", "name": "o3"}, {"id": "mini", "name": "mini"},
    {"id": "o3", "name": "o3"}, {"id": "gpt-x", "name": "gpt-x"}]}, f"models: {out}")
fake.models_answer = (200, {"data": [{"id": "gpt-a"}, {"id": "gpt-b"}]})
get = requests_to("/v1/models")[-1]
check(get[0] == "GET" and get[2].get("Authorization") == "Bearer at-stored", f"models request: {get}")

# --- an answer -----------------------------------------------------------------------------
CURL_LOG.unlink(missing_ok=True)
fake.requests.clear()
(answer, empty_model), out = replies(plain, ask(), ask(model="  "))
check(answer == "Hello, world" and empty_model == "Hello, world", f"answer: {out}")
posts = requests_to("/v1/responses")
body = json.loads(posts[0][3], object_pairs_hook=list) if posts else []
check([k for k, _ in body] == ["model", "instructions", "input", "store", "stream"] and
      dict(body)["store"] is False and dict(body)["stream"] is True and dict(body)["model"] == "gpt-a" and
      dict(body)["instructions"] == "Be brief." and
      json.loads(posts[0][3])["input"] == [{"role": "user", "content": "Hi?"}], f"answer body: {body}")
check(posts and posts[0][2].get("Authorization") == "Bearer at-stored" and
      posts[0][2].get("Accept") == "text/event-stream" and posts[0][2].get("Content-Type") == "application/json",
      "answer headers")
check(len(posts) == 2 and json.loads(posts[1][3])["model"] == "gpt-a" and
      [r[1] for r in fake.requests] == ["/v1/responses", "/v1/models", "/v1/responses"],
      "an empty model asks with the first listed one")
logged = read_lines(CURL_LOG)
check(logged and all("-K" in e["argv"] and not any("at-stored" in a for a in e["argv"]) for e in logged),
      f"curl's arguments: {logged}")
check("at-stored" not in out, "the token in the output")
net = APP / "tmp" / "net"
check(not net.exists() or not any(net.iterdir()), "a configuration file was left behind")
fake.requests.clear()
(image,), out = replies(plain, ask(imageBase64="iVBORw0KGgo="))
content = json.loads(requests_to("/v1/responses")[0][3])["input"][0]["content"]
check(image == "Hello, world" and content == [{"type": "input_text", "text": "Hi?"}, {
    "type": "input_image", "image_url": "data:image/png;base64,iVBORw0KGgo="}], f"image content: {content}")

# --- a first 401: one renewal, then the same request with the new token -------------------
fake.requests.clear()
fake.refreshes.clear()
fake.valid_tokens = set()
(answer,), out = replies(plain, ask())
check(answer == "Hello, world" and len(fake.refreshes) == 1, f"after a 401: {out} {fake.refreshes}")
posts = requests_to("/v1/responses")
new_token = json.loads(SESSION.read_text())["accessToken"]
check(len(posts) == 2 and posts[0][2]["Authorization"] == "Bearer at-stored" and
      posts[1][2]["Authorization"] == "Bearer " + new_token and new_token.startswith("at-"), "the retried request")
form = fake.refreshes[0] if fake.refreshes else {}
check(form.get("client_id") == "app_registered_1" and form.get("refresh_token") == "rt-stored" and
      form.get("resource") == fake.origin + "/v1", f"renewal form: {form}")
session = json.loads(SESSION.read_text())
check(list(session)[:8] == ["accessToken", "refreshToken", "idToken", "clientId", "email", "name", "scopes",
                            "expiresAt"] and session["email"] == "ada@example.test" and
      abs(session["expiresAt"] - (time.time() * 1000 + 3_600_000)) < 60_000, f"renewed session: {session}")
# A second 401 after the renewal is not retried again.
fake.valid_tokens = set()
fake.accept_renewed = False
fake.refreshes.clear()
fake.requests.clear()
(answer,), out = replies(plain, ask())
check(answer == "ChatGPT couldn't confirm your plan. Sign out of ChatGPT in Ask AI and continue with ChatGPT again."
      and len(requests_to("/v1/responses")) == 2 and len(fake.refreshes) == 1, f"a second 401: {out}")
fake.valid_tokens = None
fake.accept_renewed = True

# --- a token that expires within 60 s is renewed first -------------------------------------
store_session(expires_in_ms=30_000)
fake.requests.clear()
fake.refreshes.clear()
(answer,), out = replies(plain, ask())
paths = [r[1] for r in fake.requests]
check(answer == "Hello, world" and paths == ["/api/accounts/oauth/token", "/v1/responses"], f"early renewal: {paths}")

# --- renewal failures ----------------------------------------------------------------------
store_session(expires_in_ms=0)
fake.refresh_answer = (500, {"error": "server_error"})
(models,), out = replies(plain, MODELS)
check(json.loads(models) == {"ok": False, "error": "Couldn't renew your ChatGPT sign-in (500). Please try again.",
                             "code": ""} and SESSION.exists(), f"renewal 500: {out}")
fake.refresh_answer = (200, {"error": "invalid_grant"})
(models,), out = replies(plain, MODELS)
check(json.loads(models) == {"ok": False, "error": ENDED, "code": "signed_out"} and not SESSION.exists(),
      f"renewal with an ending code: {out}")

# Two requests at once with an expired token renew it once; the later one finds the new token.
store_session(expires_in_ms=0)
fake.refresh_answer = None
fake.refreshes.clear()
fake.refresh_delay = 0.5
code, lines, out = invoke(["tarvik_chatgpt_ask", "--json", json.dumps(ask()[1]), "--background", "--then",
                           "tarvik_chatgpt_ask", "--json", json.dumps(ask()[1]), "--chatgpt-origin", fake.origin,
                           "--trace"], plain)
fake.refresh_delay = 0.0
check(code == 0 and [line.get("reply") for line in lines] == ["Hello, world"] * 2 and len(fake.refreshes) == 1,
      f"concurrent renewals: {len(fake.refreshes)} {out}")

# A sign-out while a renewal is on its way: the renewal does not bring the session back.
store_session(expires_in_ms=0)
fake.refresh_answer = None
fake.refresh_delay = 3.0  # well past the wait below, on a loaded machine too
code, lines, out = invoke(["tarvik_chatgpt_models", "--background", "--wait", "1000", "--then", "tarvik_chatgpt_signout",
                           "--chatgpt-origin", fake.origin, "--trace"], plain)
fake.refresh_delay = 0.0
models = next((json.loads(line["reply"]) for line in lines if line.get("command") == "tarvik_chatgpt_models"), {})
check(len(fake.refreshes) >= 1 and not SESSION.exists() and models.get("ok") is False and
      models.get("code") == "signed_out", f"renewal across a sign-out: {out}")

# A sign-in while a renewal is on its way: the renewal does not overwrite the new session.
store_session(expires_in_ms=0)
fake.exchanged.clear()
fake.hold_refresh_for_exchange = True
fake.tokens.clear()
browser = dict(plain, FAKE_BROWSER_LOG=str(home / "browser.jsonl"), FAKE_BROWSER_MODE="ok")
code, lines, out = invoke(["tarvik_chatgpt_models", "--background", "--wait", "1000", "--then", "tarvik_chatgpt_signin",
                           "--chatgpt-origin", fake.origin, "--trace"], browser)
fake.hold_refresh_for_exchange = False
signed_in = [t for t in fake.tokens if t.startswith("at-")]
check(code == 0 and len(signed_in) == 2 and json.loads(SESSION.read_text())["accessToken"] == signed_in[0],
      f"renewal across a sign-in: {signed_in} {out}")

keyring = Keyring(home / "keyring-home")
with_keyring = env_for(keyring.env)
store_session(access="at-kept", expires_in_ms=0, store=keyring)
fake.refresh_answer = (400, "not json")
(models, status), out = replies(with_keyring, MODELS, ("tarvik_chatgpt_status", {}))
check(json.loads(models) == {"ok": False, "error": ENDED, "code": "signed_out"}, f"renewal 400: {out}")
check(not SESSION.exists() and keyring.lookup("chatgpt-session") is None, "renewal 400 kept the file or the item")
check(json.loads(status)["connected"] is False, "still connected after the sign-in ended")
# A renewal through the keyring writes the renewed tokens back there, the file keeps none.
fake.refresh_answer = None
store_session(access="at-kept", expires_in_ms=0, store=keyring)
(answer,), out = replies(with_keyring, ask())
item = json.loads(keyring.lookup("chatgpt-session") or "{}")
session = json.loads(SESSION.read_text())
check(answer == "Hello, world" and item.get("accessToken", "").startswith("at-") and item["accessToken"] != "at-kept"
      and session["accessToken"] == "" and session["tokenStore"] == "secret-service", f"renewal in the keyring: {out}")
# The file names the keyring but the item is gone: the sign-in has ended.
keyring.close()
keyring = Keyring(home / "keyring-home-2")
(answer,), out = replies(env_for(keyring.env), ask())
check(answer == ENDED and not SESSION.exists(), f"item gone: {out}")
# A locked keyring (no one there to unlock it): the sign-in is unreadable, not ended.
store_session(access="at-kept", store=keyring)
keyring.lock()
(answer, models), out = replies(env_for(keyring.env), ask(), MODELS)
check(answer == "Couldn't read your ChatGPT sign-in from the system keyring. Unlock it and try again." and
      json.loads(models)["code"] == "" and SESSION.exists(), f"locked keyring: {out}")
# The file names the keyring and there is none to ask: the file stays.
keyring.close()
keyring = Keyring(home / "keyring-home-3")
store_session(access="at-kept", store=keyring)
(answer, status), out = replies(plain, ask(), ("tarvik_chatgpt_status", {}))
check(answer == "Couldn't read your ChatGPT sign-in from the system keyring. Unlock it and try again." and
      SESSION.exists() and json.loads(status) == {"connected": True, "email": "ada@example.test", "name": "Ada",
                                                  "welcomeSeen": False, "encrypted": True}, f"no keyring: {out}")

# --- the event stream and the error codes, one fake answer per model ----------------------
store_session()
delta = {"type": "response.output_text.delta", "delta": "part"}
cases = [
    ("deltas-only", [delta, delta], "The connection to ChatGPT ended early. Please try again."),
    ("output-parts", [{"type": "response.completed", "response": {"output": [
        {"content": [{"text": "from "}, {"text": 5}, {"type": "x", "text": "parts"}]}, {"content": "no"}]}}],
     "from parts"),
    ("blank", [{"type": "response.output_text.delta", "delta": "  "}, {"type": "response.completed"}],
     "ChatGPT returned an empty answer. Please try again."),
    ("incomplete", [delta, {"type": "response.incomplete"}],
     "The answer was cut short. Try a shorter question or a smaller selection."),
    ("failed", [{"type": "response.failed", "response": {"error": {"code": "subscription_sharing_unsupported_capability",
                                                                   "param": "tools"}}}],
     "ChatGPT doesn't support this request (tools). Please try another model."),
    ("stream-error", [{"type": "error", "code": "whatever"}], "ChatGPT couldn't answer. Please try again."),
]
http_cases = [
    ("scope", 403, {"error": {"code": "chatpass_v2_scope_not_authorized"}},
     "ChatGPT didn't allow Tarvik to use your plan. Sign out of ChatGPT in Ask AI and continue with ChatGPT again."),
    ("context", 400, {"error": {"code": "chatpass_v2_invalid_authorization_context"}},
     "ChatGPT didn't allow Tarvik to use your plan. Sign out of ChatGPT in Ask AI and continue with ChatGPT again."),
    ("invalid-user", 400, {"code": "subscription_sharing_invalid_user"},
     "ChatGPT couldn't confirm your plan. Sign out of ChatGPT in Ask AI and continue with ChatGPT again."),
    ("user-unavailable", 400, {"error": {"code": "subscription_sharing_user_unavailable"}},
     "ChatGPT is temporarily unavailable. Please try again in a moment."),
    ("usage-unavailable", 400, {"error": {"code": "subscription_sharing_usage_unavailable"}},
     "ChatGPT is temporarily unavailable. Please try again in a moment."),
    ("not-eligible", 400, {"error": {"code": "subscription_sharing_user_not_eligible"}},
     "Your ChatGPT plan can't be used in other apps. Choose another AI in Ask AI."),
    ("limit", 400, {"error": {"code": "subscription_sharing_usage_limit_exceeded"}}, USAGE),
    ("capability-model", 400, {"error": {"code": "subscription_sharing_unsupported_capability", "param": "model"}},
     "This ChatGPT model isn't available with your plan. Choose another model."),
    ("capability-none", 400, {"error": {"code": "subscription_sharing_unsupported_capability"}},
     "This ChatGPT model isn't available with your plan. Choose another model."),
    ("forbidden", 403, "<html>", "ChatGPT refused this request for your account or region."),
    ("too-many", 429, {}, USAGE),
    ("busy", 503, {"error": {"code": 7}}, "ChatGPT is temporarily unavailable. Please try again in a moment."),
    ("teapot", 418, {"error": {"code": "unknown_code"}}, "ChatGPT couldn't answer (418). Please try again."),
]
for model, events, _ in cases:
    fake.responses_answers[model] = events
for model, status, body, _ in http_cases:
    fake.responses_answers[model] = (status, body)
expected = [want for _, _, want in cases] + [want for *_, want in http_cases]
got, out = replies(plain, *[ask(model=m) for m, *_ in cases + http_cases])
for (model, *_), want, have in zip(cases + http_cases, expected, got):
    check(have == want, f"{model}: {have!r} (wanted {want!r})")
check(len(got) == len(expected), f"answers: {out}")

fake.close()
keyring.close()
failures.end("ChatGPT requests behave")
