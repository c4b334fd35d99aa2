"""tarvik_fetch_pdf against loopback servers (the one test origin allowed through
tarvik-invoke's --allow-fetch-origin): real PDFs come back byte for byte; the PDF test at
the start of the body; redirects followed one at a time, each target checked (other
ports, localhost and names that resolve to loopback refused before any request reaches
them); the 100 MB limit with and without Content-Length; the time limit over all hops."""
import json
import os
import sys
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from loopback_http import LoopbackServer, answer  # noqa: E402
from tarvik_test import CORPUS, Failures, need, run, scratch, tool  # noqa: E402

need("curl")
INVOKE = tool("tarvik-invoke/tarvik-invoke")
LIMIT = 104857600
NOT_PUBLIC = "Tarvik only opens PDF links on the public web."
FAILED = "Couldn't download a PDF from this link."
TOO_LARGE = "This PDF is larger than 100 MB."
NOT_PDF = ("This link leads to a web page, not a PDF. Open the PDF link itself, or save the page as PDF in your "
           "browser.")
failures = Failures()
check = failures.check
home = scratch()
env = dict(os.environ, XDG_DATA_HOME=str(home / "data"))
for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
    env.pop(name, None)

PDF = b"%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"
corpus_files = {}


def stream(req, total, content_length, stop):
    req.send_response(200)
    if content_length:
        req.send_header("Content-Length", str(total))
    req.end_headers()
    chunk = PDF + b"\0" * ((1 << 20) - len(PDF))
    sent = 0
    while sent < total and not stop.is_set():
        piece = chunk[: min(len(chunk), total - sent)]
        req.wfile.write(piece)
        sent += len(piece)


def main_handler(req):
    path, _, query = req.path.partition("?")
    args = urllib.parse.parse_qs(query)
    parts = path.strip("/").split("/")
    if parts[0] == "corpus":
        answer(req, 200, corpus_files[parts[1]])
    elif parts[0] == "preamble":
        answer(req, 200, b"x" * int(parts[1]) + PDF)
    elif parts[0] == "page":
        answer(req, 200, b"<!doctype html><title>Paper</title>" + b"<p>text</p>" * 460,
               [("Content-Type", "text/html")])
    elif parts[0] == "missing":
        answer(req, 404, b"<h1>Not found</h1>")
    elif parts[0] == "chain":
        n = int(parts[1])
        if n == 0:
            answer(req, 200, PDF)
        else:
            answer(req, 302, b"", [("Location", f"/chain/{n - 1}")])
    elif parts[0] == "go":
        answer(req, 302, b"moved", [("Location", args["to"][0])])
    elif parts[0] == "big":
        stream(req, int(args["size"][0]), args["cl"][0] == "1", main.stopping)
    elif parts[0] == "stall":
        req.send_response(200)
        req.send_header("Content-Length", "100000")
        req.end_headers()
        req.wfile.write(PDF)
        req.wfile.flush()
        main.stopping.wait(60)
    elif parts[0] == "slow-redirect":
        main.stopping.wait(8)
        answer(req, 302, b"", [("Location", "/stall")])
    else:
        answer(req, 500)


main = LoopbackServer(main_handler)
other = LoopbackServer(lambda req: answer(req, 200, PDF))  # must never be reached


def fetch(url, *extra, out=None):
    args = [INVOKE, "tarvik_fetch_pdf", "--json", json.dumps({"url": url}), "--allow-fetch-origin", main.origin,
            *extra]
    if out:
        args += ["--out", str(out)]
    t0 = time.monotonic()
    r = run(args, env=env)
    return r.returncode, r.stdout.decode(errors="replace").rstrip("\n"), time.monotonic() - t0


def expect(url, sentence, *extra):
    code, out, elapsed = fetch(url, *extra)
    check((code, out) == (1, sentence), f"{url}: {code} {out!r} (wanted {sentence!r})")
    return elapsed


def expect_bytes(url, data, *extra):
    target = home / "out.pdf"
    target.unlink(missing_ok=True)
    code, out, _ = fetch(url, *extra, out=target)
    check(code == 0 and target.exists() and target.read_bytes() == data,
          f"{url}: {code} {out[:120]!r} ({target.stat().st_size if target.exists() else 'no'} bytes)")


m = main.origin

# The checks before anything is started, through the real dispatcher.
for url, sentence in [("  HTTPS://127.1/a.pdf ", NOT_PUBLIC), ("ftp://example.com/a.pdf", "Only http and https links can be opened."),
                      ("http://user@example.com/", "Links with a user name or password can't be opened."),
                      ("not a link", "This link is not a valid web address."), (f"http://localhost:{main.port}/", NOT_PUBLIC)]:
    expect(url, sentence)

# Real PDFs, byte for byte (or the web-page sentence for the damaged few without "%PDF-" near the start).
if CORPUS.is_dir():
    pdfs = sorted((p for p in CORPUS.rglob("*.pdf") if p.is_file()), key=lambda p: (p.stat().st_size, str(p)))
    sample = [pdfs[i * (len(pdfs) - 1) // 9] for i in range(10)] if pdfs else []
    for i, p in enumerate(sample):
        data = p.read_bytes()
        corpus_files[str(i)] = data
        if b"%PDF-" in data[:1024]:
            expect_bytes(f"{m}/corpus/{i}", data)
        else:
            expect(f"{m}/corpus/{i}", NOT_PDF)
else:
    print(f"note: the shared corpus is absent ({CORPUS}); its files are not fetched")

# The PDF test: "%PDF-" within the first 1,024 bytes.
expect_bytes(f"{m}/preamble/600", b"x" * 600 + PDF)
expect_bytes(f"{m}/preamble/1019", b"x" * 1019 + PDF)
expect(f"{m}/preamble/1020", NOT_PDF)
expect(f"{m}/page", NOT_PDF)
expect(f"{m}/missing", FAILED)

# Redirects: five are followed, a sixth is not; relative targets resolve on the current address.
expect_bytes(f"{m}/chain/5", PDF)
expect(f"{m}/chain/6", FAILED)
expect_bytes(f"{m}/go?to=" + urllib.parse.quote("/chain/0"), PDF)
expect_bytes(f"{m}/go?to=" + urllib.parse.quote("chain/1"), PDF)
o = other.port
for target, sentence, extra in [
    (f"http://127.0.0.1:{o}/a.pdf", NOT_PUBLIC, ()),
    (f"http://localhost:{o}/a.pdf", NOT_PUBLIC, ()),
    (f"http://localhost:{main.port}/chain/0", NOT_PUBLIC, ()),
    (f"http://[::1]:{o}/a.pdf", NOT_PUBLIC, ()),
    (f"http://0x7f.1:{o}/a.pdf", NOT_PUBLIC, ()),
    (f"http://pdf.test:{o}/a.pdf", NOT_PUBLIC, ("--fetch-resolve", "pdf.test=127.0.0.1")),
    (f"http://pdf.test:{o}/a.pdf", NOT_PUBLIC, ("--fetch-resolve", "pdf.test=8.8.8.8,::ffff:127.0.0.1")),
    (f"ftp://127.0.0.1:{main.port}/chain/0", FAILED, ()),
    (f"http://u:p@127.0.0.1:{main.port}/chain/0", FAILED, ()),
    ("http://[::1", FAILED, ()),
]:
    expect(f"{m}/go?to=" + urllib.parse.quote(target, safe=""), sentence, *extra)
check(other.paths == [], f"a refused redirect target was reached: {other.paths}")

# The size limit, with and without Content-Length, found within seconds.
for cl in ("1", "0"):
    elapsed = expect(f"{m}/big?size={LIMIT + 1000000}&cl={cl}", TOO_LARGE)
    check(elapsed < 30, f"the size limit took {elapsed:.1f} s (Content-Length {cl})")
target = home / "exact.pdf"
code, out, _ = fetch(f"{m}/big?size={LIMIT}&cl=0", out=target)
check(code == 0 and target.stat().st_size == LIMIT, f"a PDF of exactly 100 MB: {code} {out[:80]!r}")
target.unlink(missing_ok=True)

# The time limit covers every hop together.
elapsed = expect(f"{m}/stall", FAILED, "--fetch-time-limit", "3")
# Upper bounds leave room for a loaded machine; each is far below what a missing limit costs.
check(2.9 <= elapsed <= 30, f"a stalled transfer ended after {elapsed:.1f} s")
# One limit over all hops: 10 s in all, where a limit per hop would end after 8 + 10 s.
elapsed = expect(f"{m}/slow-redirect", FAILED, "--fetch-time-limit", "10")
check(9.9 <= elapsed <= 16, f"a slow redirect and a stall ended after {elapsed:.1f} s")

main.close()
other.close()
failures.end("links fetch as they should")
