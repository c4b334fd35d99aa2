"""Local model servers through tarvik-invoke, in a private network namespace (the fixed
ports are the test's own): listing an OpenAI-compatible and an Ollama-style fake, a port
found through an lsof stand-in, the model-size rule, starting the llama.cpp server's and
the private Ollama's stand-ins with their arguments and variables, stopping only what was
started here (their grandchildren too), and chat requests."""
import json
import os
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import Failures, run, scratch, skip  # noqa: E402

if os.environ.get("TARVIK_TEST_NETNS") != "1":
    if shutil.which("unshare") is None:
        skip("unshare is not installed")
    probe = run(["unshare", "-n", "true"])
    if probe.returncode != 0:
        skip(f"no private network namespace (unshare -n needs root): {probe.stderr.decode(errors='replace').strip()}")
    r = subprocess.run(["unshare", "-n", "--", sys.executable, __file__], env=dict(os.environ, TARVIK_TEST_NETNS="1"))
    sys.exit(r.returncode)

from ai_fakes import INVOKE, invoke  # noqa: E402
from claude_fakes import alive, cleanup_pids, loopback_up  # noqa: E402

if not loopback_up():
    skip("the loopback interface of the private network namespace would not come up")
for program in ("llama-server", "ollama"):
    if shutil.which(program, path="/usr/local/bin:/usr/bin:/bin") or os.path.exists(f"/opt/homebrew/bin/{program}"):
        skip(f"a real {program} is installed")

failures = Failures()
check = failures.check
root = scratch()
HOME = root / "home"
DATA = root / "data"
BIN = root / "bin"
for d in (HOME, DATA, BIN):
    d.mkdir()
SERVER_LOG = root / "servers.jsonl"
LSOF_LOG = root / "lsof.jsonl"
FAKE = Path(__file__).resolve().parent / "fake_model_server.py"


def script(path, body):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(body)
    path.chmod(0o755)


script(BIN / "lsof", f"#!{sys.executable}\nimport json, os, sys\n"
       f"open({str(LSOF_LOG)!r}, 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n"
       "port = os.environ.get('LSOF_SHIM_PORT')\n"
       "print('p4242\\ncollama\\nf3')\n"
       "if port: print('n127.0.0.1:' + port)\n")


def env(**extra):
    e = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    e.update(HOME=str(HOME), XDG_DATA_HOME=str(DATA), PATH=f"{BIN}:/usr/bin:/bin", FAKE_SERVER_LOG=str(SERVER_LOG))
    e.update({k: str(v) for k, v in extra.items()})
    return e


def serve(kind, port, *names, named=None):
    """A fake server; `named`: under a shell process of that name (what lsof's -c looks for)."""
    argv = [sys.executable, FAKE, kind, str(port), *names]
    if named:
        script(BIN / named, f"#!/bin/sh\n{' '.join(map(str, argv))}\n")
        argv = [BIN / named]
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, env=env(), start_new_session=True)
    assert p.stdout.readline().strip() == b"ready"
    return p


def stop(p):
    os.killpg(p.pid, 9)
    p.wait()


def answers(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def parsed(reply):
    """A listing's JSON text as a value; other answers as they are."""
    if isinstance(reply, str) and reply.startswith('{"models"'):
        return json.loads(reply)
    return reply


def trace(*steps, **extra):
    code, lines, out = invoke([*steps[:1], "--trace", *steps[1:]], env(**extra), timeout=120)
    return [parsed(line.get("reply")) for line in lines], out


def entries(kind):
    if not SERVER_LOG.exists():
        return []
    return [e for e in (json.loads(x) for x in SERVER_LOG.read_text().splitlines()) if e["kind"] == kind]


# --- an OpenAI-compatible server on 8080: listed, asked ---------------------------------------------
openai = serve("openai", 8080, "/m/x.gguf", "foo:cloud", "https://x")
replies, out = trace("tarvik_list_local_models", "--then", "tarvik_local_chat", "--json",
                     json.dumps({"body": '{"model":"/m/x.gguf","messages":[{"role":"user","content":"hi"}]}'}))
check(replies[0] == {"models": [{"id": "/m/x.gguf", "name": "x", "port": 8080, "protocol": "openai"}],
                     "protocol": "openai", "port": 8080, "managedAvailable": True}, f"8080 listing: {out}")
check(replies[1:] == ['{"answer": "from 8080"}'], f"chat: {out}")
chats = entries("chat")
check(len(chats) == 1 and chats[0]["path"] == "/v1/chat/completions" and chats[0]["type"] == "application/json" and
      chats[0]["body"] == '{"model":"/m/x.gguf","messages":[{"role":"user","content":"hi"}]}', f"chat body: {chats}")
stop(openai)

# --- Ollama on a port only lsof knows ---------------------------------------------------------------
# Without a process named like Ollama, lsof is not asked.
trace("tarvik_list_local_models", LSOF_SHIM_PORT=11600)
check(not LSOF_LOG.exists(), "lsof was run with no Ollama process")
ollama = serve("ollama", 11600, "qwen3:4b", "big:cloud", named="ollama-user")
replies, out = trace("tarvik_list_local_models", "--then", "tarvik_local_chat", "--json", '{"body":"{}"}',
                     LSOF_SHIM_PORT=11600)
check(replies[0] == {"models": [{"id": "qwen3:4b", "name": "qwen3:4b", "port": 11600, "protocol": "ollama"}],
                     "protocol": "ollama", "port": 11600, "managedAvailable": True}, f"lsof port: {out}")
check(replies[1] == '{"answer": "from 11600"}' and entries("chat")[-1]["path"] == "/api/chat", f"ollama chat: {out}")
lsof_runs = [json.loads(x) for x in LSOF_LOG.read_text().splitlines()] if LSOF_LOG.exists() else []
check(lsof_runs and lsof_runs[0] == ["-a", "-nP", "-c", "ollama", "-iTCP", "-sTCP:LISTEN", "-Fn"], f"lsof: {lsof_runs}")
stop(ollama)

# --- nothing running ----------------------------------------------------------------------------------
replies, out = trace("tarvik_list_local_models", "--then", "tarvik_local_chat", "--json", '{"body":"{}"}',
                     "--then", "tarvik_system_memory_gb")
check(replies[0] == {"models": [], "managedAvailable": False}, f"nothing: {out}")
check(isinstance(replies[1], str) and replies[1].startswith("curl: (7)") and "8080" in replies[1], f"chat: {out}")
kib = int(next(x for x in Path("/proc/meminfo").read_text().splitlines() if x.startswith("MemTotal:")).split()[1])
check(replies[2] == -(-kib // 1048576), f"memory: {out}")

# --- the llama.cpp server: the model must be larger than 100 MiB ----------------------------------------
script(BIN / "llama-server", f"#!/bin/sh\nexec {sys.executable} {FAKE} llama-server \"$@\"\n")
model = HOME / "Models" / "Small-Model.gguf"
model.parent.mkdir()
(HOME / "Models" / "mmproj-big.gguf").write_bytes(b"")
os.truncate(HOME / "Models" / "mmproj-big.gguf", 200 * 1048576)
model.write_bytes(b"")
os.truncate(model, 104857600)
replies, out = trace("tarvik_list_local_models", "--then", "tarvik_start_ollama")
check(replies == [{"models": [], "managedAvailable": False},
                  "No local AI server is running on 127.0.0.1 (ports 8080, 1234, or 11434)"], f"100 MiB model: {out}")
check(entries("llama-server") == [], "a server was started for a model of 100 MiB")
os.truncate(model, 104857601)
replies, out = trace("tarvik_list_local_models", "--then", "tarvik_start_ollama", "--then", "tarvik_stop_local")
started = entries("llama-server")
check(replies[0] == {"models": [], "managedAvailable": True}, f"managed: {out}")
check(isinstance(replies[1], dict) and replies[1].get("models") == [
    {"id": str(model), "name": "Small-Model", "port": 8080, "protocol": "openai"}] and replies[2] is True, f"start: {out}")
check(len(started) == 1 and started[0]["argv"] == ["-m", str(model), "-a", "Small-Model", "--no-mmproj", "-c", "16384",
                                                   "-ngl", "99", "--host", "127.0.0.1", "--port", "8080"],
      f"llama-server arguments: {started}")
pids = [p for e in started for p in (e["pid"], e["grandchild"])]
check(not answers(8080) and pids and not any(alive(p) for p in pids), f"stopped llama-server: {pids}")
cleanup_pids(pids)
(BIN / "llama-server").unlink()

# --- the private Ollama (moved from its earlier folder), and one the user started --------------------------
old = DATA / "DurereZAD Local AI"
script(old / "runtime" / "v0.40.13" / "ollama", f"#!/bin/sh\nexec {sys.executable} {FAKE} ollama-serve \"$@\"\n")
(old / "models").mkdir()
new = DATA / "Tarvik Local AI"
proc = subprocess.Popen([INVOKE, "tarvik_start_ollama", "--trace", "--wait", "2000", "--then", "tarvik_list_local_models",
                         "--then", "tarvik_stop_local", "--then", "tarvik_list_local_models"],
                        env=env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
first = json.loads(proc.stdout.readline() or b"{}")
users = serve("ollama", 11434, "mine:7b")
rest, err = proc.communicate(timeout=120)
replies = [parsed(first.get("reply"))] + [parsed(json.loads(x).get("reply")) for x in rest.decode().splitlines()]
started = entries("ollama-serve")
check(replies[0] == {"models": [{"id": "llama3:8b", "name": "llama3:8b", "port": 11435, "protocol": "ollama"}],
                     "protocol": "ollama", "port": 11435, "managedAvailable": True}, f"private start: {replies}")
check(len(started) == 1 and started[0]["argv"] == ["serve"] and started[0]["OLLAMA_HOST"] == "127.0.0.1:11435" and
      started[0]["OLLAMA_MODELS"] == str(new / "models"), f"private Ollama: {started}")
check(new.is_dir() and not old.exists(), "the earlier folder was not moved")
mine = {"models": [{"id": "mine:7b", "name": "mine:7b", "port": 11434, "protocol": "ollama"}], "protocol": "ollama",
        "port": 11434, "managedAvailable": True}
check(replies[1:] == [mine, True, mine], f"after stopping: {replies}")
pids = [p for e in started for p in (e["pid"], e["grandchild"])]
check(not answers(11435) and pids and not any(alive(p) for p in pids), f"private Ollama left running: {pids}")
check(answers(11434), "the user's own server was stopped")
cleanup_pids(pids)
stop(users)

failures.end("the local model server checks hold")
