"""The AI panel in the real window (test build of the page), in a private network namespace
whose loopback port 8080 holds an OpenAI-compatible fake listing "bar-model". Started with a
corpus PDF: View, "Ask AI" by keyboard opens the panel with the composer focused; the "Local
AI" tab, a typed question and Enter send one request: "bar-model", not streamed, the
instructions and the reduced reference (the file's name, page 1's text agreeing with
pdftotext). The answer's "(p. 1)" is a page button. A second question carries the first turn;
after a restart the document comes back from the library and a third question carries both.
With TARVIK_AI_SHOTS set to a folder, each provider's card is photographed there."""
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unicodedata
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "ai"))
from tarvik_test import CORPUS, Failures, SOURCE, need, require_test_commands, run, skip  # noqa: E402

if os.environ.get("TARVIK_TEST_NETNS") != "1":
    need("unshare", "curl", "pdftotext")
    probe = run(["unshare", "-n", "true"])
    if probe.returncode != 0:
        skip(f"no private network namespace (unshare -n needs root): {probe.stderr.decode(errors='replace').strip()}")
    r = subprocess.run(["unshare", "-n", "--", sys.executable, __file__], env=dict(os.environ, TARVIK_TEST_NETNS="1"))
    sys.exit(r.returncode)

from ai_fakes import read_lines  # noqa: E402
from ai_tool import ai_tool, ensure_tool  # noqa: E402
from claude_fakes import loopback_up  # noqa: E402
from desktop_session import DesktopSession  # noqa: E402

require_test_commands()
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
SOURCE_PDF = CORPUS / "debian" / "psnfss2e.pdf"
if not SOURCE_PDF.exists():
    skip(f"the shared corpus is absent ({CORPUS})")
if not loopback_up():
    skip("the loopback interface of the private network namespace would not come up")
for program in ("llama-server", "ollama"):
    if shutil.which(program, path="/usr/local/bin:/usr/bin:/bin"):
        skip(f"a real {program} is installed")
ensure_tool()
INSTRUCTIONS = ai_tool("instructions").get("text") or ""

failures = Failures()
check = failures.check
FAKE = Path(__file__).resolve().parents[1] / "ai" / "fake_model_server.py"
SCRIPT = Path(__file__).with_name("ai_panel_page.js")
ANSWER = "The first page introduces the font packages (p. 1)."
QUESTIONS = ["What is this document about?", "Which fonts does it name?", "And the last page?"]
SHOTS = os.environ.get("TARVIK_AI_SHOTS")


LATEST = [None]  # reports come only on change: the last one may already be the answer


def until(d, test, what, timeout=60):
    deadline = time.time() + timeout
    seen = LATEST[0]
    if seen is not None and "error" not in seen and test(seen):
        return seen
    while time.time() < deadline:
        try:
            seen = d.report(timeout=max(1, deadline - time.time()))
        except AssertionError:
            break
        LATEST[0] = seen
        if "error" in seen:
            raise AssertionError(f"the page script failed: {seen}")
        if test(seen):
            return seen
    raise AssertionError(f"{what}; last report: {json.dumps(seen)[:1500]}")


def local(r):
    return ((r.get("panel") or {}).get("conversations") or {}).get("local") or []


def click(d, wid, r, box):
    x, y, w, h = d.geometry(wid)
    left, top = x + (w - r["inner"][0]), y + (h - r["inner"][1])
    d.x(["xdotool", "windowactivate", "--sync", wid])
    d.x(["xdotool", "mousemove", "--sync", str(round(left + box[0] + box[2] / 2)), str(round(top + box[1] + box[3] / 2))])
    d.x(["xdotool", "click", "1"])


def open_panel(d, wid):
    # View is the fourth menu (after the application's and File, Edit); Ask AI its thirteenth item.
    d.keys(wid, "F10", "Right", "Right", "Right", *["Down"] * 13, "Return")
    r = until(d, lambda r: r.get("panel") is not None and "local" in r.get("tabs", {}), "View → Ask AI did not open the panel")
    if r["panel"].get("provider") != "local":
        click(d, wid, r, r["tabs"]["local"])
    r = until(d, lambda r: r["panel"] and r["panel"].get("provider") == "local" and r["panel"].get("ready") is True and r.get("composer"),
              "the Local AI tab did not become ready with the fake server", timeout=60)
    if not r["composerFocused"]:
        click(d, wid, r, r["composer"])
    return until(d, lambda r: r["composerFocused"], "the composer did not take the focus")


def ask(d, wid, question, turns):
    d.x(["xdotool", "windowactivate", "--sync", wid])
    d.x(["xdotool", "type", "--delay", "20", question])
    d.x(["xdotool", "key", "--clearmodifiers", "Return"])
    return until(d, lambda r: len(local(r)) == turns and not (r["panel"].get("running") or []),
                 f"the answer to {question!r} did not arrive", timeout=90)


def words(text):
    text = unicodedata.normalize("NFKC", text)
    return re.findall(r"\w+", text.lower())


def agreement(ours, theirs):
    """The share of pdftotext's words found, as many times, in ours."""
    pool = {}
    for w in ours:
        pool[w] = pool.get(w, 0) + 1
    hits = 0
    for w in theirs:
        if pool.get(w, 0) > 0:
            pool[w] -= 1
            hits += 1
    return hits / max(1, len(theirs))


with DesktopSession() as d:
    docs = d.home / "docs"
    docs.mkdir()
    pdf = docs / "psnfss.pdf"
    shutil.copyfile(SOURCE_PDF, pdf)
    server_log = d.home / "server.jsonl"
    fake = subprocess.Popen([sys.executable, FAKE, "openai", "8080", "bar-model"], stdout=subprocess.PIPE,
                            start_new_session=True, env=dict(os.environ, FAKE_SERVER_LOG=str(server_log), FAKE_CHAT_CONTENT=ANSWER))
    env = {name: "" for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY")}
    env["HOME"] = str(d.home / "home")
    (d.home / "home").mkdir()

    def chats():
        return [json.loads(e["body"]) for e in read_lines(server_log) if e.get("kind") == "chat"] if server_log.exists() else []

    def reference(body):
        msgs = body.get("messages") or []
        try:
            return json.loads(msgs[1]["content"]) if len(msgs) == 2 and msgs[1].get("role") == "user" else None
        except (ValueError, KeyError, TypeError):
            return None

    try:
        check(fake.stdout.readline().strip() == b"ready", "the model server fake did not start")
        d.start(args=[str(pdf)], script=SCRIPT, page=PAGE, env=env)
        wid = d.window(timeout=60)
        until(d, lambda r: r.get("ready"), "the document was not shown", timeout=90)
        time.sleep(1)
        open_panel(d, wid)
        if SHOTS:
            Path(SHOTS).mkdir(parents=True, exist_ok=True)
            time.sleep(1)
            d.screenshot(Path(SHOTS) / "ai-panel-local-card.png")

        r = ask(d, wid, QUESTIONS[0], 2)
        bodies = chats()
        check(len(bodies) == 1, f"requests after the first question: {len(bodies)}")
        first = bodies[0] if bodies else {}
        msgs = first.get("messages") or []
        check(first.get("model") == "bar-model" and first.get("stream") is False and len(msgs) == 2,
              f"the first request: model {first.get('model')}, stream {first.get('stream')}, {len(msgs)} messages")
        check(msgs[:1] and msgs[0].get("role") == "system" and "<tarvik_actions>" in msgs[0].get("content", "")
              and (not INSTRUCTIONS or msgs[0].get("content") == INSTRUCTIONS), "the system prompt is not the instructions")
        ref = reference(first) or {}
        document = ref.get("document") or {}
        text = document.get("text") or ""
        check(document.get("name") == pdf.name, f"the reference's name: {document.get('name')}")
        check(text.startswith("[Page 1]"), f"the reference's text begins {text[:40]!r}")
        page1 = text.split("[Page 2]")[0]
        expected = subprocess.run(["pdftotext", "-f", "1", "-l", "1", str(pdf), "-"], capture_output=True, text=True).stdout
        share = agreement(words(page1), words(expected))
        check(share >= 0.9, f"page 1 agrees with pdftotext on {share:.1%} of its words")
        check(ref.get("conversation") == [{"role": "user", "content": QUESTIONS[0]}], f"the first conversation: {ref.get('conversation')}")
        check(local(r) == [{"role": "user", "content": QUESTIONS[0], "error": None},
                           {"role": "assistant", "content": ANSWER, "error": None}], f"the panel's turns: {local(r)}")
        r = until(d, lambda r: r.get("pageButtons"), "the answer shows no page button", timeout=20)
        check(r["pageButtons"] == [["BUTTON", "(p. 1)"]], f"the answer's page buttons: {r['pageButtons']}")

        ask(d, wid, QUESTIONS[1], 4)
        bodies = chats()
        check(len(bodies) == 2, f"requests after the second question: {len(bodies)}")
        turn = [{"role": "user", "content": QUESTIONS[0]}, {"role": "assistant", "content": ANSWER}]
        if len(bodies) == 2:
            check((reference(bodies[1]) or {}).get("conversation") == turn + [{"role": "user", "content": QUESTIONS[1]}],
                  f"the second conversation: {(reference(bodies[1]) or {}).get('conversation')}")
        # The library's `ai` store is written once nothing runs.
        time.sleep(1.5)
        status = d.close()
        check(status == 0, f"the first run ended with status {status}")

        # The restart brings the document back from the library with its conversation.
        LATEST[0] = None
        d.start(script=SCRIPT, page=PAGE, env=env)
        wid = d.window(timeout=60)
        until(d, lambda r: r.get("ready"), "the document did not come back after the restart", timeout=90)
        time.sleep(1)
        r = open_panel(d, wid)
        r = until(d, lambda r: len(local(r)) == 4, "the conversation did not come back from the library", timeout=20)
        ask(d, wid, QUESTIONS[2], 6)
        bodies = chats()
        check(len(bodies) == 3, f"requests after the restart: {len(bodies)}")
        if len(bodies) == 3:
            check((reference(bodies[2]) or {}).get("conversation")
                  == turn + [{"role": "user", "content": QUESTIONS[1]}, {"role": "assistant", "content": ANSWER},
                             {"role": "user", "content": QUESTIONS[2]}],
                  f"the third conversation: {(reference(bodies[2]) or {}).get('conversation')}")
            check(reference(bodies[2])["document"]["name"] == pdf.name, "the reopened document's name")

        if SHOTS:
            folder = Path(SHOTS)
            folder.mkdir(parents=True, exist_ok=True)
            r = until(d, lambda r: r.get("tabs"), "no provider tabs")
            for provider in list(r["tabs"]):
                click(d, wid, r, r["tabs"][provider])
                r = until(d, lambda r, p=provider: r["panel"] and r["panel"].get("provider") == p, f"the {provider} tab was not chosen")
                time.sleep(1.5)
                d.screenshot(folder / f"ai-panel-{provider}.png")
        status = d.close()
        check(status == 0, f"the second run ended with status {status}")
    finally:
        os.killpg(fake.pid, 9)
        fake.wait()

failures.end("the AI panel asks the local model in the real window and keeps the conversation across a restart")
