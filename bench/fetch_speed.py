#!/usr/bin/env python3
"""tarvik_fetch_pdf against plain `curl -o` on one download from a loopback server, as
ratios of wall time (ours / curl's: 1.10 means ours takes 10 % longer).

    bench/fetch_speed.py [MEGABYTES] [ROUNDS]
Serves a file of MEGABYTES (default 100, at most the 100 MB limit) that starts like a PDF
with sendfile from a local server, fetches it ROUNDS times (default 5) each way,
interleaved, and keeps the best of each. Ours runs through tarvik-invoke of a release tree
in build/release (built first) with the loopback origin allowed for the run. Two figures:
the whole tarvik-invoke run writing the document to a file (--out) against `curl -o` into
the same folder, and the fetch as the program does it, holding the bytes in memory, with
tarvik-invoke's own start-up (a run of a command that does nothing) taken off.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def build():
    build = ROOT / "build" / "release"
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   capture_output=True)
    subprocess.run(["cmake", "--build", build, "-j6", "--target", "tarvik-invoke"], check=True, capture_output=True)
    return build / "tools" / "tarvik-invoke" / "tarvik-invoke"


def serve(path):
    size = path.stat().st_size

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.send_header("Content-Type", "application/pdf")
            self.end_headers()
            with open(path, "rb") as f:
                self.connection.sendfile(f)

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


def timed(args, env):
    t0 = time.perf_counter()
    subprocess.run(args, check=True, capture_output=True, env=env)
    return time.perf_counter() - t0


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 100
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    size = min(int(megabytes * 1048576), 104857600)
    invoke = build()
    with tempfile.TemporaryDirectory(prefix="tarvik-fetch-bench-") as tmp:
        tmp = Path(tmp)
        doc = tmp / "doc.pdf"
        with open(doc, "wb") as f:
            f.write(b"%PDF-1.7\n")
            f.write(os.urandom(size - 9))
        httpd = serve(doc)
        origin = f"http://127.0.0.1:{httpd.server_address[1]}"
        url = origin + "/doc.pdf"
        env = dict(os.environ, XDG_DATA_HOME=str(tmp / "data"))
        for name in ("http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(name, None)
        fetch = [invoke, "tarvik_fetch_pdf", "--json", '{"url":"%s"}' % url, "--allow-fetch-origin", origin]
        runs = {"out": (fetch + ["--out", tmp / "ours.pdf"]), "memory": fetch,
                "start-up": [invoke, "tarvik_system_memory_gb"], "curl": ["curl", "-sS", "-o", tmp / "curl.pdf", url]}
        best = {name: float("inf") for name in runs}
        for _ in range(rounds):
            for name, args in runs.items():
                best[name] = min(best[name], timed(args, env))
        assert (tmp / "ours.pdf").read_bytes() == doc.read_bytes()
        httpd.shutdown()
    ms = {name: t * 1000 for name, t in best.items()}
    print(f"{size} bytes, best of {rounds}: curl -o {ms['curl']:.0f} ms; tarvik-invoke --out {ms['out']:.0f} ms, "
          f"in memory {ms['memory']:.0f} ms, its start-up {ms['start-up']:.0f} ms")
    print(f"whole run with --out / curl -o: {ms['out'] / ms['curl']:.2f}")
    print(f"fetch in memory less start-up / curl -o: {(ms['memory'] - ms['start-up']) / ms['curl']:.2f}")


if __name__ == "__main__":
    main()
