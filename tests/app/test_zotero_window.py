"""The Zotero dialog in the real window (test build of the page) under Xvfb and openbox, with
the real native commands and curl against a fake Zotero on Zotero's own loopback port (the
test skips when something, such as a real Zotero, already listens there): the dialog finds
Zotero and its 60-item search, opens an item's PDF from its storage path through the token
and the file read (named from its creators, year and title, linked so the toolbar offers
citing), then the menu action saves it back: the PDF's bytes and the ASCII metadata reach
Zotero, and the recognised title comes back as the notice."""
import json
import socket
import sys
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "zotero"))
from desktop_session import DesktopSession  # noqa: E402
from pdf_fixtures import minimal_pdf  # noqa: E402
from tarvik_test import Failures, SOURCE, need, require_test_commands, skip  # noqa: E402

require_test_commands()
need("curl")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
probe = socket.socket()
try:
    probe.bind(("127.0.0.1", 23119))
except OSError:
    skip("something already listens on Zotero's port 23119")
finally:
    probe.close()
from fake_zotero import FakeZotero  # noqa: E402

failures = Failures()
check = failures.check

with DesktopSession() as d:
    fake = FakeZotero(port=23119)
    try:
        storage = d.home / "Zotero" / "storage" / "PDFATT01"
        storage.mkdir(parents=True)
        pdf = storage / "Müller – window paper.pdf"
        pdf.write_bytes(minimal_pdf(1))
        fake.state["items"] = [{"key": "ITEM0001", "data": {"itemType": "journalArticle", "title": "Window: paper", "date": "2021",
                                                            "creators": [{"lastName": "Müller"}]},
                                "links": {"attachment": {"href": "http://localhost:23119/api/users/0/items/PDFATT01",
                                                         "attachmentType": "application/pdf"}}}]
        fake.state["file_url"] = {"PDFATT01": pdf.as_uri()}
        fake.state["recognized"] = (200, b'{"title":"Window Paper Recognised"}')
        d.start(script=Path(__file__).with_name("zotero_page.js"), page=PAGE)
        d.window(timeout=60)
        r = d.report(timeout=120)
        check("error" not in r, f"the page stopped: {r}")
        name = "Müller - 2021 - Window  paper.pdf"
        check(r.get("results") == 1 and r.get("names") == [name], f"dialog and opened tab: {r}")
        check(r.get("bytes") == pdf.stat().st_size, f"the opened document's bytes: {r}")
        check(r.get("tooltip", "").startswith("Zotero: save this PDF") and r.get("linked", "").startswith("Zotero: cite"),
              f"the toolbar button's tooltips: {r}")
        check(r.get("message") == "Saved to Zotero as “Window Paper Recognised”.", f"save notice: {r}")
        paths = [urllib.parse.urlsplit(q.path) for q in fake.requests()]
        searches = [p for p in paths if p.path == "/api/users/0/items/top"]
        check(any(urllib.parse.parse_qs(p.query).get("limit") == ["60"] for p in searches), f"dialog searches: {searches}")
        check(any(p.path == "/api/users/0/items/PDFATT01/file/view/url" for p in paths), f"requests: {paths}")
        saves = fake.requests("/connector/saveStandaloneAttachment")
        check(len(saves) == 1, f"saves: {len(saves)}")
        if saves:
            save = saves[0]
            check(save.body.startswith(b"%PDF-"), "the saved body is not a PDF")
            metadata = save.header("X-Metadata") or ""
            check(metadata.isascii() and "\\u00fc" in metadata, f"X-Metadata: {metadata!r}")
            meta = json.loads(metadata or "{}")
            check(meta.get("title") == name[:-4] and meta.get("sessionID", "").startswith("tarvik-")
                  and meta.get("url") == "file:///M%C3%BCller%20-%202021%20-%20Window%20paper.pdf", f"metadata: {meta}")
        check(len(fake.requests("/connector/getRecognizedItem")) == 1, "no recognition request")
        time.sleep(0.2)
    finally:
        fake.close()

failures.end("the Zotero dialog opens and saves through the real commands")
