"""A local model server for the tests, on 127.0.0.1.
  fake_model_server.py openai PORT ID...   an OpenAI-compatible server listing the ids
  fake_model_server.py ollama PORT NAME... an Ollama-style server listing the names
  fake_model_server.py llama-server ARGS   the llama.cpp server's stand-in (its --port, the -m path as id)
  fake_model_server.py ollama-serve serve  Ollama's stand-in (the port of OLLAMA_HOST)
The stand-ins log their argument vector, OLLAMA_HOST, OLLAMA_MODELS and the pid of a
grandchild they start to FAKE_SERVER_LOG. Chat requests are logged there too.
FAKE_CHAT_CONTENT: chat answers carry it as the protocol's own answer (else {"answer": "from PORT"});
FAKE_REJECT_THINK=1: a chat body with a "think" member is refused with 400, as servers without it do."""
import http.server
import json
import os
import subprocess
import sys

kind, rest = sys.argv[1], sys.argv[2:]
log_path = os.environ.get("FAKE_SERVER_LOG")


def log(**entry):
    if log_path:
        with open(log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")


if kind == "llama-server":
    port = int(rest[rest.index("--port") + 1])
    names, protocol = [rest[rest.index("-m") + 1]], "openai"
elif kind == "ollama-serve":
    port = int(os.environ.get("OLLAMA_HOST", "127.0.0.1:11434").rsplit(":", 1)[1])
    names, protocol = ["llama3:8b", "big:cloud"], "ollama"
else:
    port, names, protocol = int(rest[0]), rest[1:], kind

if kind in ("llama-server", "ollama-serve"):
    grandchild = subprocess.Popen(["sleep", "300"])
    log(kind=kind, argv=rest, OLLAMA_HOST=os.environ.get("OLLAMA_HOST"), OLLAMA_MODELS=os.environ.get("OLLAMA_MODELS"),
        pid=os.getpid(), grandchild=grandchild.pid)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if protocol == "openai" and self.path == "/v1/models":
            return self.answer(200, {"object": "list", "data": [{"id": n, "object": "model"} for n in names]})
        if protocol == "ollama" and self.path == "/api/tags":
            return self.answer(200, {"models": [{"name": n, "model": n} for n in names]})
        self.answer(404, {"error": "not found"})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        log(kind="chat", port=port, path=self.path, body=body.decode(errors="replace"),
            type=self.headers.get("Content-Type"))
        if (protocol, self.path) in (("openai", "/v1/chat/completions"), ("ollama", "/api/chat")):
            if os.environ.get("FAKE_REJECT_THINK") == "1" and "think" in json.loads(body or b"{}"):
                return self.answer(400, {"error": "unknown field think"})
            content = os.environ.get("FAKE_CHAT_CONTENT")
            if content is None:
                return self.answer(200, {"answer": f"from {port}"})
            if protocol == "openai":
                return self.answer(200, {"choices": [{"message": {"role": "assistant", "content": content}}]})
            return self.answer(200, {"message": {"role": "assistant", "content": content}, "done": True})
        self.answer(404, {"error": "not found"})


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
print("ready", flush=True)
server.serve_forever()
