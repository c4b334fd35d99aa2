"""The page's AI bridge in the real window (test build of the page) with the real native
commands and curl, in a private network namespace whose loopback holds the fakes: an
OpenAI-compatible local model server on 8080 that refuses "think" and answers with a think
section, an own-API service on a free port, the HTTPS fake of the ChatGPT sign-in service and
API (with a browser stub), and gnome-keyring on a private bus.
The connection record's stray key goes to the keyring; `localModels` lists the fake's model;
a local question gives one delta (think section gone) and one done, its retried body holding
the instructions and the reduced reference; a question to the other service carries the
saved key only in its Authorization header; after a sign-in from the page, a ChatGPT question
gives the fake's joined stream with the instructions and the full reference. No key or token
reaches web storage, IndexedDB, curl's argument vector, the program's output or any file of
the session."""
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "ai"))
from tarvik_test import Failures, SOURCE, need, require_test_commands, run, scratch, skip  # noqa: E402

if os.environ.get("TARVIK_TEST_NETNS") != "1":
    need("unshare", "curl", "openssl")
    probe = run(["unshare", "-n", "true"])
    if probe.returncode != 0:
        skip(f"no private network namespace (unshare -n needs root): {probe.stderr.decode(errors='replace').strip()}")
    r = subprocess.run(["unshare", "-n", "--", sys.executable, __file__], env=dict(os.environ, TARVIK_TEST_NETNS="1"))
    sys.exit(r.returncode)

from ai_fakes import FakeOpenAI, Keyring, fake_programs, make_ca, read_lines  # noqa: E402
from ai_tool import ai_tool, ensure_tool  # noqa: E402
from claude_fakes import loopback_up  # noqa: E402
from desktop_session import DesktopSession  # noqa: E402
from loopback_http import LoopbackServer, answer  # noqa: E402

require_test_commands()
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
if not loopback_up():
    skip("the loopback interface of the private network namespace would not come up")
for program in ("llama-server", "ollama"):
    if shutil.which(program, path="/usr/local/bin:/usr/bin:/bin"):
        skip(f"a real {program} is installed")
ensure_tool()
INSTRUCTIONS = ai_tool("instructions").get("text")
if not INSTRUCTIONS:
    raise SystemExit("ai-tool instructions gave no text")

failures = Failures()
check = failures.check
FAKE = Path(__file__).resolve().parents[1] / "ai" / "fake_model_server.py"
MODEL = "window-model:7b"
STRAY_KEY = "sk-stray-" + os.urandom(8).hex()
KEY = "sk-window-" + os.urandom(8).hex()
OTHER_MODEL = "window-other-1"
TEXT = " ".join(f"w{i}" for i in range(8000))  # past the reduced reference's 36,000 characters
MESSAGES = [{"role": "user" if i % 2 == 0 else "assistant", "content": f"turn {i}"} for i in range(7)]
MESSAGES.append({"role": "user", "content": "What does the window say?", "context": "page 1"})
TOKEN = r"\b[ar]t-[0-9]+-[0-9a-f]{12}\b"  # the fake's tokens
DOCUMENT = {"name": "window.pdf", "text": f"[Page 1]\n{TEXT}", "truncated": False, "focused": False}

asked_other = []


def other_service(req):
    body = req.rfile.read(int(req.headers.get("Content-Length", "0")))
    asked_other.append({"method": req.command, "path": req.path, "headers": dict(req.headers.items()), "body": body})
    if req.path == "/v1/chat/completions":
        answer(req, 200, json.dumps({"choices": [{"message": {"content": "From the other service."}}]}).encode(),
               [("Content-Type", "application/json")])
    else:
        answer(req, 404, b"")


with DesktopSession() as d:
    home = d.home / "home"
    home.mkdir()
    keyring = Keyring(d.home / "keyring")
    bin_dir = fake_programs(d.home / "bin")
    curl_log = d.home / "curl.jsonl"
    server_log = d.home / "servers.jsonl"
    other = LoopbackServer(other_service, protocol="HTTP/1.1")
    ca, cert, cert_key = make_ca(scratch() / "ca")
    chatgpt = FakeOpenAI(cert, cert_key)
    local = subprocess.Popen([sys.executable, FAKE, "openai", "8080", MODEL], stdout=subprocess.PIPE,
                             start_new_session=True,
                             env=dict(os.environ, FAKE_SERVER_LOG=str(server_log), FAKE_REJECT_THINK="1",
                                      FAKE_CHAT_CONTENT="<think>weighing the page</think>\n\nThe window answer."))
    try:
        check(local.stdout.readline().strip() == b"ready", "the local model fake did not start")
        config = {"otherBase": other.origin + "/v1", "otherModel": OTHER_MODEL, "strayKey": STRAY_KEY, "key": KEY,
                  "tokenPattern": TOKEN, "chatgptModel": "gpt-a",
                  "document": DOCUMENT, "messages": MESSAGES}
        script = scratch() / "ai_window_page.js"  # holds the keys: outside the session's files
        script.write_text(f"window.__aiWindowTest = {json.dumps(config)};\n"
                          + Path(__file__).with_name("ai_window_page.js").read_text())
        env = {k: keyring.env[k] for k in keyring.env if k.startswith(("DBUS_", "GNOME_KEYRING", "SSH_AUTH"))}
        env.update(HOME=str(home), XDG_RUNTIME_DIR=str(keyring.runtime), PATH=f"{bin_dir}:/usr/bin:/bin",
                   CURL_SHIM_LOG=str(curl_log), CURL_CA_BUNDLE=str(ca), FAKE_BROWSER_LOG=str(d.home / "browser.jsonl"),
                   TARVIK_TEST_CHATGPT_ORIGIN=chatgpt.origin)
        for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            env[name] = ""  # none, for the program and the browser stub alike
        d.start(script=script, page=PAGE, env=env)
        d.window(timeout=60)
        try:
            r = d.report(timeout=120)
        except AssertionError:
            print("browser:", read_lines(d.home / "browser.jsonl"), "\nChatGPT fake:", [q[:2] for q in chatgpt.requests],
                  "\ncurl:", [c["argv"][-1] for c in read_lines(curl_log)])
            raise
        check("error" not in r, f"the page stopped: {r}")

        # The stray key went to the keyring; the record kept only the address and model.
        other_status = r.get("status", {}).get("other", {})
        check(other_status.get("hasKey") is True and other_status.get("persistent") is True
              and other_status.get("configured") is True, f"status after the handover: {other_status}")
        check(json.loads(r.get("record") or "{}") == {"baseUrl": config["otherBase"], "model": OTHER_MODEL},
              f"the connection record: {r.get('record')}")
        check(keyring.lookup("other-ai-key") == KEY, "the saved key is not in the keyring")

        check(r.get("listed", {}).get("ok") is True and r.get("listed", {}).get("models") == [{"id": MODEL, "name": MODEL}],
              f"localModels: {r.get('listed')}")
        check(r.get("accepted") == [True, True, True, True], f"ask answers: {r.get('accepted')}")
        by_id = {}
        for e in r.get("events", []):
            by_id.setdefault(e.get("id"), []).append({k: v for k, v in e.items() if k != "id"})
        for rid in ("local-1", "local-2"):
            check(by_id.get(rid) == [{"type": "delta", "text": "The window answer."}, {"type": "done"}],
                  f"{rid} events: {by_id.get(rid)}")
        check(by_id.get("other-1") == [{"type": "delta", "text": "From the other service."}, {"type": "done"}],
              f"other-1 events: {by_id.get('other-1')}")

        # Each local question: refused with "think", then sent again without it.
        chats = [e for e in read_lines(server_log) if e.get("kind") == "chat"]
        bodies = [json.loads(c["body"]) for c in chats]
        check(len(chats) == 4 and all(c["path"] == "/v1/chat/completions" and c["type"] == "application/json" for c in chats),
              f"the local chats: {[(c['path'], c['type']) for c in chats]}")
        check([b.get("think", "absent") for b in bodies] == [False, "absent", False, "absent"],
              f"think members: {[b.get('think', 'absent') for b in bodies]}")
        reduced = {"document": {"name": "window.pdf", "text": DOCUMENT["text"][:36000], "truncated": True, "focused": False},
                   "conversation": MESSAGES[-6:]}
        for i, b in enumerate(bodies):
            msgs = b.get("messages", [])
            check(b.get("model") == MODEL and b.get("stream") is False and len(msgs) == 2, f"local body {i}: {b.keys()}")
            check(msgs[:1] == [{"role": "system", "content": INSTRUCTIONS}], f"local body {i}: system prompt differs")
            user = msgs[1] if len(msgs) > 1 else {}
            check(user.get("role") == "user" and json.loads(user.get("content") or "null") == reduced,
                  f"local body {i}: not the reduced reference: {str(user)[:300]}")

        # The other service: the full reference, the key only as the bearer.
        check(len(asked_other) == 1, f"requests to the other service: {[(a['method'], a['path']) for a in asked_other]}")
        if asked_other:
            got = asked_other[0]
            body = json.loads(got["body"])
            check(got["method"] == "POST" and got["path"] == "/v1/chat/completions"
                  and got["headers"].get("Authorization") == f"Bearer {KEY}", f"the other request: {got['headers']}")
            check(body.get("model") == OTHER_MODEL and body.get("stream") is False
                  and body.get("messages", [{}])[0] == {"role": "system", "content": INSTRUCTIONS}
                  and json.loads(body["messages"][1]["content"]) == {"document": DOCUMENT, "conversation": MESSAGES},
                  "the other body is not the instructions and the full reference")

        # ChatGPT: signed in from the page, the tokens in the keyring, the answer joined from the stream.
        sign_in = r.get("signIn", {})
        check(sign_in.get("ok") is True and sign_in.get("status", {}).get("email") == "ada@example.test",
              f"the sign-in: {sign_in}")
        tokens = list(chatgpt.tokens)
        check(len(tokens) == 2 and all(re.fullmatch(TOKEN, t) for t in tokens), f"tokens issued: {tokens}")
        stored_session = keyring.lookup("chatgpt-session") or ""
        check(tokens and all(t in stored_session for t in tokens), "the tokens are not in the keyring")
        check(by_id.get("chatgpt-1") == [{"type": "delta", "text": "Hello, world"}, {"type": "done"}],
              f"chatgpt-1 events: {by_id.get('chatgpt-1')}")
        posts = [q for q in chatgpt.requests if q[1] == "/v1/responses"]
        check(len(posts) == 1, f"ChatGPT requests: {[q[1] for q in chatgpt.requests]}")
        if posts:
            body = json.loads(posts[0][3])
            check(posts[0][2].get("Authorization") == f"Bearer {tokens[0]}", "the answer request's bearer token")
            check(body.get("model") == "gpt-a" and body.get("instructions") == INSTRUCTIONS
                  and len(body.get("input", [])) == 1 and body["input"][0].get("role") == "user"
                  and json.loads(body["input"][0].get("content") or "null") == {"document": DOCUMENT, "conversation": MESSAGES},
                  "the ChatGPT body is not the instructions and the full reference")
        secrets = [KEY, *tokens]

        # Nowhere else: web storage and IndexedDB writes, the storage's end state, curl's argument vectors.
        check(r.get("writes", 0) > 0 and r.get("leaks") == [], f"web storage writes with a key: {r.get('leaks')}")
        stored = json.dumps(r.get("storage", {}))
        check(not any(k in stored for k in (STRAY_KEY, *secrets)), "a key or token is in web storage")
        curls = read_lines(curl_log)
        check(len(curls) >= 5, f"curl runs: {len(curls)}")
        check(not any(k in json.dumps(curls) for k in (STRAY_KEY, *secrets)), "a key or token is on curl's command line")
        local_curls = [c for c in curls if c["argv"][-1].startswith("http://127.0.0.1:")]
        check(len(local_curls) >= 5 and all(any(a == "--noproxy" and b == "*" for a, b in zip(c["argv"], c["argv"][1:]))
                                            for c in local_curls), "a loopback request without --noproxy")

        status = d.close()
        check(status == 0, f"exit status: {status}")
        output = "".join(line for line in d.output if not line.startswith("TARVIK-TEST-REPORT "))
        check(not any(k in output for k in (STRAY_KEY, *secrets)), "a key or token is in the program's output")
        # The saved key and the tokens in no file of the session (web storage, caches, logs, the
        # ChatGPT session record); the stray key was put into web storage by the test itself.
        holders = []
        for path in d.home.rglob("*"):
            if path.is_file() and not path.is_symlink():
                try:
                    data = path.read_bytes()
                    # WebKit keeps web storage values as UTF-16.
                    if any(k.encode() in data or k.encode("utf-16-le") in data for k in secrets):
                        holders.append(str(path.relative_to(d.home)))
                except OSError:
                    pass
        check(holders == [], f"files holding the key: {holders}")
    finally:
        os.killpg(local.pid, 9)
        local.wait()
        other.close()
        chatgpt.close()

failures.end("the page's AI bridge asks the local model, the other service and ChatGPT through the real commands")
