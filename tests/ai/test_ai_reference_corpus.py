"""Document references of corpus PDFs with text against pdftotext: "[Page N]" blocks in page
order holding at least 90 % of each page's words, the providers' budgets (400,000 and 12,000
characters, the reduced reference's 36,000 and 6 messages), both references valid JSON; and a
300-page document made with qpdf from corpus pages for the hosted service: within 160,000
bytes and 28,000 per page, no page past 120 read but those the question names."""
import json
import re
import sys
import unicodedata
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from ai_tool import ai_tool, ensure_tool, json_text_bytes, page_blocks  # noqa: E402
from tarvik_test import Failures, corpus_pdfs, need, run, scratch  # noqa: E402

need("pdftotext", "pdfinfo", "qpdf")
ensure_tool()
failures = Failures()
check = failures.check
work = scratch()
MAX_PAGES = 40  # pages compared per file; longer files are compared on their first pages


def letters(text):
    return "".join(ch for ch in unicodedata.normalize("NFKC", text).lower() if ch.isalnum())


def page_count(path):
    r = run(["pdfinfo", path])
    m = re.search(rb"^Pages:\s+(\d+)", r.stdout or b"", re.M)
    return int(m.group(1)) if r.returncode == 0 and m else 0


def words_of(path, page):
    r = run(["pdftotext", "-q", "-f", str(page), "-l", str(page), "-enc", "UTF-8", path, "-"])
    return [w for w in (letters(w) for w in (r.stdout or b"").decode(errors="replace").split()) if len(w) >= 2] if r.returncode == 0 else []


messages = work / "messages.json"
messages.write_text(json.dumps([{"role": "user" if i % 2 == 0 else "assistant", "content": f"turn {i}"} for i in range(9)]))
checked = 0
text_source = None
for path in corpus_pdfs(what="PDFs for the assistant's reference"):
    pages = page_count(path)
    if pages == 0 or pages > 400:
        continue
    expected = {p: words_of(path, p) for p in range(1, min(pages, MAX_PAGES) + 1)}
    if sum(len(w) for w in expected.values()) < 50:
        continue  # little or no text
    ref = ai_tool("reference", path, "--provider", "chatgpt", "--messages", messages)
    if "failed" in ref:
        failures.add(f"{path.name}: {ref['failed'][:300]}")
        continue
    checked += 1
    doc = ref["document"]
    text = doc["text"]
    blocks = page_blocks(text)
    order = [p for p, _ in blocks]
    check(order == sorted(set(order)), f"{path.name}: blocks out of order {order[:20]}")
    check(len(text) <= 400_000, f"{path.name}: {len(text)} characters")
    by_page = dict(blocks)
    for page, words in expected.items():
        if len(words) < 5 or (doc["truncated"] and page >= order[-1]):
            continue
        found = letters(by_page.get(page, ""))
        # pdftotext reads some bracket glyphs as letters (TeX's angle brackets come out as "h"
        # and "i" around a word): a word also counts when it is found without its outer two.
        share = sum(1 for w in words if w in found or (len(w) > 3 and w[1:-1] in found)) / len(words)
        check(share >= 0.9, f"{path.name} page {page}: {share:.0%} of pdftotext's words")
    if not doc["truncated"]:
        with_text = [p for p, w in expected.items() if len(w) >= 5]
        check(all(p in by_page for p in with_text), f"{path.name}: pages with text missing from an untruncated reference")
    else:
        check(len(text) >= 399_000, f"{path.name}: truncated at {len(text)} characters")
    full = json.loads(ref["full"])
    reduced = json.loads(ref["reduced"])
    check(full["document"]["text"] == text and len(full["conversation"]) == 9, f"{path.name}: full reference")
    check(len(reduced["document"]["text"]) <= 36_000 and reduced["document"]["truncated"] is True and len(reduced["conversation"]) <= 6,
          f"{path.name}: reduced reference")
    local = ai_tool("reference", path, "--provider", "local")
    check(len(local["document"]["text"]) <= 12_000, f"{path.name}: local text {len(local['document']['text'])}")
    check(local["document"]["truncated"] == (len(text) > 12_000 or doc["truncated"]), f"{path.name}: local truncated flag")
    if text_source is None and pages >= 5 and len(text) > 20_000:
        text_source = (path, pages)

# 300 pages made with qpdf from a corpus file's pages.
if text_source:
    source, pages = text_source
    rounds = -(-300 // pages)
    big = work / "big.pdf"
    r = run(["qpdf", "--empty", "--pages", *([str(source), "1-z"] * rounds), "--", str(big)], timeout=300)
    check(r.returncode in (0, 3), f"qpdf could not join {source.name}")
    r = run(["qpdf", str(big), "--pages", ".", "1-300", "--", str(work / "big300.pdf")], timeout=300)
    big = work / "big300.pdf"
    check(page_count(big) == 300, "the joined document has 300 pages")
    ref = ai_tool("reference", big, "--provider", "quenlow", "--page", "150", "--question", "What does page 250 say?")
    doc = ref["document"]
    blocks = page_blocks(doc["text"])
    check(doc["truncated"] is True and doc["focused"] is True, "the hosted reference of 300 pages is truncated and focused")
    check(json_text_bytes(doc["text"]) <= 160_000, f"hosted text of {json_text_bytes(doc['text'])} bytes")
    for page, body in blocks:
        check(json_text_bytes(f"[Page {page}]\n" + body) <= 28_000, f"hosted page {page} over 28,000 bytes")
    read = {p for p, _ in blocks}
    check(read - {149, 150, 151, 250} <= set(range(1, 121)), f"hosted pages past 120: {sorted(read - set(range(1, 121)))}")
    check({150, 250} <= read, "the anchor and the named page are read")
    json.loads(ref["full"])
    json.loads(ref["reduced"])
    print(f"300 pages from {source.name}: {len(blocks)} blocks, {json_text_bytes(doc['text'])} bytes")
else:
    print("no corpus file with enough text for the 300-page check")

print(f"checked {checked} corpus PDFs")
failures.end("references agree with pdftotext")
