"""The seven Zotero commands through tarvik-invoke against a fake Zotero on loopback
(--zotero-port): what each request looks like at the server (paths, query texts, header
lines, bodies), the records made of Zotero's JSON, the status mapping and every sentence;
an attachment opened by token and read back byte for byte; the save's body, metadata and
recognition; and no curl command line holding the document's title."""
import hashlib
import json
import os
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
from fake_zotero import FakeZotero  # noqa: E402
from loopback_http import closed_port  # noqa: E402
from pdf_fixtures import minimal_pdf  # noqa: E402
from tarvik_test import Failures, need, run, scratch, tool  # noqa: E402

need("curl")
INVOKE = tool("tarvik-invoke/tarvik-invoke")
NOT_RUNNING = "Zotero isn't running. Open Zotero on this computer and try again."
LOCAL_API = ("Turn on Zotero's local API: in Zotero, open Settings \u2192 Advanced and tick \"Allow other applications on "
             "this computer to communicate with Zotero\".")
failures = Failures()
check = failures.check
home = scratch()
env = dict(os.environ, XDG_DATA_HOME=str(home / "data"))
for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
    env[name] = "http://127.0.0.1:9"  # the requests must not go through a proxy

fake = FakeZotero()


def invoke(command, args=None, *extra, port=None):
    argv = [INVOKE, command]
    if args is not None:
        argv += ["--json", json.dumps(args)]
    argv += [*extra, "--zotero-port", str(port or fake.port)]
    t0 = time.monotonic()
    r = run(argv, env=env, timeout=60)
    lines = r.stdout.decode(errors="replace").rstrip("\n").split("\n")
    return r.returncode, lines, time.monotonic() - t0


def answer_of(command, args=None, *extra):
    code, lines, _ = invoke(command, args, *extra)
    if code != 0:
        check(False, f"{command} {args}: {code} {lines}")
        return None
    return json.loads(lines[-1])


def fails_with(command, args, sentence, *extra, requests=None):
    fake.clear()
    code, lines, _ = invoke(command, args, *extra)
    check((code, lines[-1]) == (1, sentence), f"{command} {args}: {code} {lines} (wanted {sentence!r})")
    if requests is not None:
        paths = [r.path for r in fake.requests()]
        check(len(paths) == requests, f"{command} {args}: requests {paths}")


# --- nothing listening -------------------------------------------------------------------
closed = closed_port()
code, lines, _ = invoke("tarvik_zotero_status", port=closed)
check((code, lines) == (0, ['{"running":false,"localApi":false}']), f"status without Zotero: {code} {lines}")
code, lines, elapsed = invoke("tarvik_zotero_search", {"query": "x"}, port=closed)
check((code, lines[-1]) == (1, NOT_RUNNING) and elapsed < 20, f"search without Zotero: {code} {lines} {elapsed:.1f}s")
for command, args in [("tarvik_zotero_collections", None), ("tarvik_zotero_cite", {"item": "ABCD1234", "style": "apa"}),
                      ("tarvik_zotero_open_token", {"attachment": "ABCD1234"})]:
    code, lines, _ = invoke(command, args, port=closed)
    check((code, lines[-1]) == (1, NOT_RUNNING), f"{command} without Zotero: {code} {lines}")

# --- the status and the selection ----------------------------------------------------------
s = fake.state
for selection, target in [
        (b'{"name":"Reading","libraryName":"My Library","filesEditable":false}',
         {"name": "Reading", "library": "My Library", "filesEditable": False}),
        (b'{"libraryName":"Group","filesEditable":"no"}', {"name": "", "library": "Group", "filesEditable": True}),
        (b'{"name":5,"filesEditable":null}', {"name": "", "library": "", "filesEditable": True}),
        (b'[1,2]', {"name": "", "library": "", "filesEditable": True}),
        (b'{"name":', None)]:
    s["selection"] = selection
    fake.clear()
    got = answer_of("tarvik_zotero_status")
    check(got == {"running": True, "localApi": True, "target": target}, f"status for {selection}: {got}")
    check(list(got or {}) == ["running", "localApi", "target"], f"status key order: {got}")
    if target:
        check(list(got["target"]) == ["name", "library", "filesEditable"], f"target key order: {got}")
    log = fake.requests()
    check([(r.method, r.path) for r in log] == [("GET", "/connector/ping"), ("GET", "/api/"),
                                                ("POST", "/connector/getSelectedCollection")], f"status requests: {log}")
    if len(log) == 3:
        check(log[2].body == b"{}" and log[2].header("Content-Type") == "application/json", "selection request body")

# The local API switched off: running, no local API; the reads give its sentence.
s["api"] = 403
got = answer_of("tarvik_zotero_status")
check(got and got["running"] is True and got["localApi"] is False, f"status with the local API off: {got}")
for command, args in [("tarvik_zotero_collections", None), ("tarvik_zotero_search", {"query": "x"}),
                      ("tarvik_zotero_cite", {"item": "ABCD1234", "style": "apa"})]:
    fails_with(command, args, LOCAL_API)
s["api"] = 200

# --- collections ---------------------------------------------------------------------------
s["collections"] = [{"key": "COLL0001", "data": {"name": "Top", "parentCollection": False}},
                    {"key": "COLL0002", "data": {"name": "Ünter", "parentCollection": "COLL0001"}},
                    {"key": "COLL0003"}, {"data": {"name": "x"}}, "junk"]
fake.clear()
got = answer_of("tarvik_zotero_collections")
check(got == {"collections": [{"key": "COLL0001", "name": "Top", "parent": ""},
                              {"key": "COLL0002", "name": "Ünter", "parent": "COLL0001"}]}, f"collections: {got}")
log = fake.requests()
check([r.path for r in log] == ["/api/users/0/collections?format=json&limit=1000"], f"collections request: {[r.path for r in log]}")
s["collections"] = {"not": "an array"}
fails_with("tarvik_zotero_collections", None, "Zotero sent an unreadable answer.")

# --- search --------------------------------------------------------------------------------
pdf_link = {"attachment": {"href": "http://localhost:23119/api/users/0/items/PDFATT01", "attachmentType": "application/pdf"}}
s["items"] = [
    {"key": "ITEM0001", "links": pdf_link,
     "data": {"itemType": "journalArticle", "title": "Paper", "date": "2020-05-01", "publicationTitle": "Journal",
              "DOI": "10.1/x", "creators": [{"lastName": "Ada"}, {"name": "Team"}]}},
    {"key": "NOTE0001", "data": {"itemType": "note", "note": "n"}},
    {"key": "ANNO0001", "data": {"itemType": "annotation"}},
    {"key": "IMAGE001", "data": {"itemType": "attachment", "contentType": "image/png"}},
    {"data": {"itemType": "book", "title": "no key"}},
    {"key": "PDFATT02", "data": {"itemType": "attachment", "contentType": "application/pdf", "title": "Loose.pdf"}},
    {"key": "ITEM0003", "links": {"attachment": {"href": "x/ABCDE1234", "attachmentType": "application/pdf"}},
     "data": {"itemType": "book", "title": "Nine", "date": "May 1999",
              "creators": [{"lastName": "A"}, {"lastName": "B"}, {"name": "C"}, {"name": "D"}]}},
    {"key": "ITEM0004", "links": {"attachment": {"href": "x/ABCDe123", "attachmentType": "application/pdf"}},
     "data": {"itemType": "book", "title": "Lower", "date": "12345", "creators": []}},
]
wanted = [
    {"key": "ITEM0001", "title": "Paper", "creators": "Ada and Team", "year": "2020", "itemType": "journalArticle",
     "publication": "Journal", "doi": "10.1/x", "pdf": "PDFATT01"},
    {"key": "PDFATT02", "title": "Loose.pdf", "creators": "", "year": "", "itemType": "attachment", "publication": "",
     "doi": "", "pdf": "PDFATT02"},
    {"key": "ITEM0003", "title": "Nine", "creators": "A et al.", "year": "1999", "itemType": "book", "publication": "",
     "doi": "", "pdf": None},
    {"key": "ITEM0004", "title": "Lower", "creators": "", "year": "", "itemType": "book", "publication": "", "doi": "",
     "pdf": None},
]
BASE = "format=json&limit=60&sort=dateModified&direction=desc"
long_query = "ü" + "q" * 99 + "&é" * 50 + "z" * 100  # 300 characters
check(len(long_query) == 300, "the long query's length")
for args, path, query in [
        ({"query": ""}, "/api/users/0/items/top", BASE),
        ({"query": "    ", "collection": None, "all": None}, "/api/users/0/items/top", BASE),
        ({"query": " Ada 2020 ", "all": True}, "/api/users/0/items/top",
         "format=json&limit=2000&sort=dateModified&direction=desc&qmode=titleCreatorYear&q=Ada%202020"),
        ({"query": "x", "collection": ""}, "/api/users/0/items/top", BASE + "&qmode=titleCreatorYear&q=x"),
        ({"query": long_query, "collection": "COLL0002"}, "/api/users/0/collections/COLL0002/items/top",
         BASE + "&qmode=titleCreatorYear&q=" + urllib.parse.quote(long_query[:200], safe="-._~"))]:
    fake.clear()
    got = answer_of("tarvik_zotero_search", args)
    check(got == {"items": wanted}, f"search {args}: {got}")
    log = fake.requests()
    check([(r.method, urllib.parse.urlsplit(r.path).path, r.raw_query()) for r in log] == [("GET", path, query)],
          f"search {args}: requests {[r.path for r in log]}")
    check(all(r.header("Zotero-API-Version") == "3" for r in log), "search without the API version line")
fails_with("tarvik_zotero_search", {"query": "x", "collection": "abc"}, "Unknown Zotero collection.", requests=0)
fails_with("tarvik_zotero_search", {"query": "x", "collection": "../../AB?"}, "Unknown Zotero collection.", requests=0)
s["items"] = {"x": 1}
fails_with("tarvik_zotero_search", {"query": "x"}, "Zotero sent an unreadable answer.")

# --- cite ----------------------------------------------------------------------------------
s["item"]["CITE0001"] = {"key": "CITE0001", "links": pdf_link,
                         "data": {"itemType": "book", "title": "Über", "abstractNote": "Abstract.", "creators": []},
                         "bib": "<div class=\"csl-entry\">Ada (2020). <i>Über</i>.</div>",
                         "citation": "  <span>(Ada, 2020)</span> <br/><span>second</span>"}
s["bibtex"]["CITE0001"] = "\n@book{ada2020,\n  title = {Über}\n}\n\n"
for style, used in [("vancouver", "apa"), ("ieee", "ieee"), ("modern-language-association", "modern-language-association")]:
    fake.clear()
    got = answer_of("tarvik_zotero_cite", {"item": "CITE0001", "style": style})
    check(got == {"item": {"key": "CITE0001", "title": "Über", "creators": "", "year": "", "itemType": "book",
                           "publication": "", "doi": "", "pdf": "PDFATT01"},
                  "abstract": "Abstract.", "bib": s["item"]["CITE0001"]["bib"], "citation": "<span>(Ada, 2020)</span>",
                  "bibtex": "@book{ada2020,\n  title = {Über}\n}", "style": used}, f"cite in {style}: {got}")
    check(list(got or {}) == ["item", "abstract", "bib", "citation", "bibtex", "style"], f"cite key order: {got}")
    check([r.path for r in fake.requests()] == [
        f"/api/users/0/items/CITE0001?format=json&include=data,bib,citation&style={used}",
        "/api/users/0/items/CITE0001?format=bibtex"], f"cite requests: {[r.path for r in fake.requests()]}")
# A failing BibTeX request leaves it empty; a note gives an empty item.
s["item"]["CITE0002"] = {"key": "CITE0002", "data": {"itemType": "note"}, "citation": 7}
got = answer_of("tarvik_zotero_cite", {"item": "CITE0002", "style": "apa"})
check(got == {"item": {}, "abstract": "", "bib": "", "citation": "", "bibtex": "", "style": "apa"}, f"cite of a note: {got}")
fails_with("tarvik_zotero_cite", {"item": "abc", "style": "apa"}, "Unknown Zotero item.", requests=0)
fails_with("tarvik_zotero_cite", {"item": "MISSING1", "style": "apa"},
           "Zotero couldn't find that item. It may have been moved to the bin.")
s["item"]["BROKEN01"] = b"<html>"
fails_with("tarvik_zotero_cite", {"item": "BROKEN01", "style": "apa"}, "Zotero sent an unreadable answer.")
s["api"] = 503
fails_with("tarvik_zotero_cite", {"item": "CITE0001", "style": "apa"}, "Zotero answered 503. Please try again.")
s["api"] = 200

# --- open ----------------------------------------------------------------------------------
storage = home / "Zotero storage"
storage.mkdir()
pdf = storage / "Ada 2020 – paper#1.pdf"
pdf.write_bytes(minimal_pdf(2) + os.urandom(4000))
(storage / "page.html").write_bytes(b"<!doctype html><p>" + b"x" * 2000)
(storage / "late.pdf").write_bytes(b" " * 1100 + b"%PDF-1.4\n")
(storage / "folder.pdf").mkdir()
s["file_url"] = {
    "PDFATT01": "  " + pdf.as_uri() + "\n",
    "PDFATT02": "file://localhost" + urllib.parse.quote(str(pdf)),
    "HTMLATT1": (storage / "page.html").as_uri(),
    "LATEATT1": (storage / "late.pdf").as_uri(),
    "GONEATT1": (storage / "gone.pdf").as_uri(),
    "DIRATT01": (storage / "folder.pdf").as_uri(),
    "WEBATT01": "https://example.com/paper.pdf",
    "HOSTATT1": "file://otherhost" + urllib.parse.quote(str(pdf)),
    "SLASHAT1": (storage.as_uri() + "/..%2F" + urllib.parse.quote(pdf.name)),
    "NOURL001": "not a location",
}
out = home / "read.pdf"
for attachment in ("PDFATT01", "PDFATT02"):
    out.unlink(missing_ok=True)
    code, lines, _ = invoke("tarvik_zotero_open_token", {"attachment": attachment}, "--then", "tarvik_read_opened_pdf",
                            "--json", '{"token":"{{token}}"}', "--out", str(out))
    opened = json.loads(lines[0]) if code == 0 else {}
    framed = json.loads(lines[1]) if code == 0 else {}
    check(code == 0 and list(opened) == ["name", "token", "size"] and opened["name"] == pdf.name
          and opened["size"] == pdf.stat().st_size, f"open token {attachment}: {code} {lines}")
    check(code == 0 and subprocess.run(["cmp", str(pdf), str(out)]).returncode == 0, f"bytes read through the token of {attachment}")
    check(isinstance(framed.get("header", {}).get("handle"), str), f"file handle of {attachment}: {framed}")
code, lines, _ = invoke("tarvik_zotero_open", {"attachment": "PDFATT01"}, "--out", str(out))
check(code == 0 and out.read_bytes() == pdf.read_bytes(), f"open as bytes: {code} {lines}")
check([r.path for r in fake.requests("/api/users/0/items/PDFATT01")][-1:] == ["/api/users/0/items/PDFATT01/file/view/url"],
      "open request path")
for attachment, token_sentence, bytes_sentence in [
        ("HTMLATT1", "This Zotero attachment is not a PDF.", "This Zotero attachment is not a PDF."),
        ("LATEATT1", "This Zotero attachment is not a PDF.", "This Zotero attachment is not a PDF."),
        ("GONEATT1", "The PDF file is missing from Zotero's storage.",
         "The PDF file is missing from Zotero's storage. Download it in Zotero first."),
        ("DIRATT01", "Choose a PDF no larger than 300 MB.", "Zotero's attachment is not a file."),
        ("WEBATT01", "This Zotero PDF is stored online only. Download it in Zotero first.",
         "This Zotero PDF is stored online only. Download it in Zotero first."),
        ("HOSTATT1", "This Zotero PDF is stored online only. Download it in Zotero first.",
         "Zotero gave an unusable file location."),
        ("SLASHAT1", "This Zotero PDF is stored online only. Download it in Zotero first.",
         "Zotero gave an unusable file location."),
        ("NOURL001", "Zotero didn't give a file location for this PDF.", "Zotero didn't give a file location for this PDF."),
        ("MISSING2", "Zotero couldn't find that item. It may have been moved to the bin.",
         "Zotero couldn't find that item. It may have been moved to the bin."),
        ("pdfatt01", "Unknown Zotero attachment.", "Unknown Zotero attachment.")]:
    fails_with("tarvik_zotero_open_token", {"attachment": attachment}, token_sentence)
    fails_with("tarvik_zotero_open", {"attachment": attachment}, bytes_sentence)

# --- save ----------------------------------------------------------------------------------
body = minimal_pdf(1) + os.urandom(3 << 20)
body_file = home / "body.pdf"
body_file.write_bytes(body)
seen_curls = []


def look_at_curls(_request):
    for proc in Path("/proc").iterdir():
        if not proc.name.isdigit():
            continue
        try:
            argv = (proc / "cmdline").read_bytes()
        except OSError:
            continue
        if argv.split(b"\0")[0].endswith(b"curl") and f"127.0.0.1:{fake.port}".encode() in argv:
            seen_curls.append(argv)


fake.on_save = look_at_curls


def save(name=None, url=None, data_file=body_file):
    extra = ["--body-file", str(data_file)]
    if name is not None:
        extra += ["--header", "x-tarvik-name=" + urllib.parse.quote(name, safe="")]
    if url is not None:
        extra += ["--header", "x-tarvik-url=" + urllib.parse.quote(url, safe="")]
    fake.clear()
    return invoke("tarvik_zotero_save", None, *extra)


def metadata(request):
    text = request.header("X-Metadata")
    check(text is not None and all(ord(c) < 128 for c in text), f"X-Metadata is not ASCII: {text!r}")
    return text, json.loads(text or "{}")


s["save"] = (201, b'{"canRecognize":true}')
code, lines, _ = save("Müller Studie.pdf", "HTTPS://example.com/paper.pdf")
check((code, lines) == (0, ['{"saved":true,"recognized":{"title":"Recognised Paper","itemType":"journalArticle"}}']),
      f"save with recognition: {code} {lines}")
log = fake.requests()
check([r.path for r in log] == ["/connector/saveStandaloneAttachment", "/connector/getRecognizedItem"], f"save requests: {[r.path for r in log]}")
if len(log) == 2:
    first, second = log
    check(first.body == body, "the PDF did not reach Zotero byte for byte")
    check(first.header("Content-Type") == "application/pdf" and first.header("X-Zotero-Connector-API-Version") == "3",
          f"save header lines: {first.headers}")
    text, meta = metadata(first)
    check("M\\u00fcller Studie" in text, f"title escape: {text}")
    check(list(meta) == ["sessionID", "title", "url"] and meta["sessionID"].startswith("tarvik-")
          and meta["title"] == "Müller Studie" and meta["url"] == "file:///M%C3%BCller%20Studie.pdf", f"metadata: {meta}")
    check(json.loads(second.body) == {"sessionID": meta["sessionID"]} and second.header("Content-Type") == "application/json",
          f"recognition request: {second.body!r} {second.headers}")
check(seen_curls and all(b"M\\u00fcller" not in argv and "Müller".encode() not in argv and b"Studie" not in argv
                         for argv in seen_curls), f"curl command lines while saving: {seen_curls}")
net = home / "data" / "app.tarvik" / "tmp" / "net"
check(not net.is_dir() or not any(net.iterdir()), "a configuration file is left in the net folder")

for name, url, title, sent_url in [
        ("a.pdf.pdf", None, "a", "file:///a.pdf"),
        ("x.PDF.pdf", "https://example.com/x.pdf", "x", "https://example.com/x.pdf"),
        ("y.pdf.PDF", "http://example.com/a b.pdf", "y.pdf", "file:///y.pdf.pdf"),
        ("a/b:c?.pdf", None, "a/b:c?", "file:///a%20b%20c.pdf"),
        (None, "ftp://example.com/x.pdf", "document", "file:///document.pdf"),
        ("Q\"uote\\.pdf", "https://example.com/" + "a" * 1980, "Q\"uote\\", "file:///Q%22uote.pdf"),
        # A line break in the name travels escaped inside the JSON, never as a header line of its own.
        ("two\r\nlines.pdf", "https://example.com/a\nb.pdf", "two\r\nlines", "file:///two%20lines.pdf")]:
    s["save"] = (201, b'{"canRecognize":false}')
    code, lines, _ = save(name, url)
    check((code, lines) == (0, ['{"saved":true,"recognized":null}']), f"save {name}: {code} {lines}")
    log = fake.requests()
    check(len(log) == 1, f"save {name} without recognition made {len(log)} requests")
    if log:
        _, meta = metadata(log[0])
        check((meta.get("title"), meta.get("url")) == (title, sent_url), f"save {name} {url}: {meta}")

s["recognized"] = (500, b"{}")
s["save"] = (201, b'{"canRecognize":true}')
code, lines, _ = save("r.pdf")
check((code, lines) == (0, ['{"saved":true,"recognized":null}']) and len(fake.requests()) == 2, f"failed recognition: {lines}")
s["recognized"] = (200, b"not json")
code, lines, _ = save("r.pdf")
check((code, lines) == (0, ['{"saved":true,"recognized":null}']), f"unreadable recognition: {lines}")
s["save"] = (201, b"")
code, lines, _ = save("r.pdf")
check((code, lines) == (0, ['{"saved":true,"recognized":null}']) and len(fake.requests()) == 1, f"201 without JSON: {lines}")

for status, sentence in [
        (200, "The library selected in Zotero doesn't accept files. Choose My Library or a collection in Zotero and try again."),
        (404, "This Zotero is too old to receive PDFs. Update Zotero to version 7 or later."),
        (500, "Zotero couldn't save the PDF (500).")]:
    s["save"] = (status, b"")
    code, lines, _ = save("a.pdf")
    check((code, lines[-1]) == (1, sentence), f"save answered {status}: {code} {lines}")
late = home / "late.pdf"
late.write_bytes(b" " * 1020 + b"%PDF-1.4\n")
code, lines, _ = save("late.pdf", data_file=late)
check((code, lines[-1]) == (1, "Only PDFs can be saved to Zotero.") and not fake.requests(), f"save of a non-PDF: {lines}")

fake.close()
code, lines, _ = save("a.pdf")
check((code, lines[-1]) == (1, NOT_RUNNING), f"save without Zotero: {lines}")
failures.end("the Zotero commands ask and answer as they should")
