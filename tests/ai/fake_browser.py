"""Plays the desktop's browser for the sign-in tests (installed as xdg-open): logs the
address it was asked to open, answers at once, and then, by FAKE_BROWSER_MODE, asks the
fake sign-in service for a code and calls the program's loopback listener."""
import json
import os
import socket
import ssl
import sys
import time
import urllib.parse
import urllib.request


def log(entry):
    with open(os.environ["FAKE_BROWSER_LOG"], "a") as f:
        f.write(json.dumps(entry) + "\n")


def raw_request(port, target):
    """One HTTP request on the listener: the whole answer, b"" when closed unanswered."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        data = b""
        while True:
            try:
                piece = s.recv(65536)
            except OSError:
                break
            if not piece:
                break
            data += piece
        return data


def main():
    url = sys.argv[-1]
    log({"opened": url})
    if os.fork() != 0:
        return  # the opener's own answer: the browser goes on by itself
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    mode = os.environ.get("FAKE_BROWSER_MODE", "ok")
    query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(url).query))
    redirect = urllib.parse.urlsplit(query.get("redirect_uri", ""))
    port, path = redirect.port, redirect.path
    if mode == "none":
        os._exit(0)
    ctx = ssl.create_default_context(cafile=os.environ["CURL_CA_BUNDLE"])
    with urllib.request.urlopen(url, context=ctx, timeout=10) as r:
        grant = json.loads(r.read())
    callback = {"code": grant["code"], "state": query["state"], "client_id": grant["client_id"],
                "scope": os.environ.get("FAKE_BROWSER_SCOPE", "")}
    if mode == "favicon_wrong_state":
        log({"favicon": raw_request(port, "/favicon.ico").decode(errors="replace")})
        wrong = dict(callback, state="not-the-state")
        log({"wrong_state": raw_request(port, path + "?" + urllib.parse.urlencode(wrong)).decode(errors="replace")})
        log({"no_state": raw_request(port, path + "?code=x").decode(errors="replace")})
    if mode == "no_code_first":
        log({"no_code": raw_request(port, path + "?state=" + urllib.parse.quote(query["state"])).decode()})
    if mode == "denied":
        callback = {"state": query["state"], "error": "access_denied"}
    time.sleep(float(os.environ.get("FAKE_BROWSER_DELAY", "0")))
    answer = raw_request(port, path + "?" + urllib.parse.urlencode(callback))
    log({"callback": answer.decode(errors="replace")})
    os._exit(0)


main()
