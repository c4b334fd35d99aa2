#!/usr/bin/env python3
"""tarvik_zotero_search with `all` and tarvik_zotero_save of a 100 MB PDF, through the Release
tarvik-invoke against the fake Zotero of tests/zotero (2,000 items), each beside curl alone
on the same address with the same header lines. Prints the times and their ratios from one
run (goal: both within 1.5x of curl), also without the driver's own start. Not a test."""
import json
import os
import sys
import tempfile
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "zotero"))
from bench_support import ROOT, ensure_release, timed  # noqa: E402
from fake_zotero import FakeZotero  # noqa: E402

BUILD = ROOT / "build" / "release"
INVOKE = BUILD / "tools" / "tarvik-invoke" / "tarvik-invoke"
ensure_release(BUILD, "tarvik-invoke", INVOKE)

fake = FakeZotero()
fake.state["items"] = [
    {"key": f"ITEM{i:04d}", "links": {"attachment": {"href": f"x/PDF{i:05d}", "attachmentType": "application/pdf"}},
     "data": {"itemType": "journalArticle", "title": f"Paper number {i} on a subject", "date": f"{1950 + i % 70}-01-01",
              "publicationTitle": "Journal", "creators": [{"lastName": "Ada"}, {"lastName": "Bo"}]}}
    for i in range(2000)]
fake.state["save"] = (201, b'{"canRecognize":false}')
env = dict(os.environ)
work = Path(tempfile.mkdtemp(prefix="tarvik-bench-"))
env["XDG_DATA_HOME"] = str(work / "data")
base = f"http://127.0.0.1:{fake.port}"
# The driver's own start (it loads the desktop program's libraries), measured on a command
# that does nothing, so the commands' own cost can be shown beside the whole run.
start = min(timed([INVOKE, "tarvik_system_memory_gb"], env=env)[0] for _ in range(3))
print(f"tarvik-invoke start: {start:.3f} s")

# Search: the program's whole command against curl fetching the same address.
t_ours, r = timed([INVOKE, "tarvik_zotero_search", "--json", json.dumps({"query": "", "all": True}),
                   "--zotero-port", fake.port], env=env)
assert r.returncode == 0 and len(json.loads(r.stdout)["items"]) == 2000, r.stdout[:200]
address = fake.requests()[-1].path
t_curl, r = timed(["curl", "-s", "--noproxy", "*", "-H", "Zotero-API-Version: 3", base + address])
assert r.returncode == 0
print(f"search (2,000 items): tarvik {t_ours:.3f} s, curl {t_curl:.3f} s, ratio {t_ours / t_curl:.2f}"
      f" ({(t_ours - start) / t_curl:.2f} without the driver's start)")

# Save: 100 MB through the command against curl --data-binary @F with the same header lines.
pdf = work / "big.pdf"
with open(pdf, "wb") as f:
    f.write(b"%PDF-1.4\n")
    f.write(os.urandom(100 * 1024 * 1024))
fake.clear()
t_ours, r = timed([INVOKE, "tarvik_zotero_save", "--body-file", pdf, "--header",
                   "x-tarvik-name=" + urllib.parse.quote("Big paper.pdf"), "--zotero-port", fake.port], env=env)
assert r.returncode == 0, r.stdout
metadata = fake.requests()[-1].header("X-Metadata")
t_curl, r = timed(["curl", "-s", "--noproxy", "*", "-X", "POST", "-H", "Content-Type: application/pdf",
                   "-H", f"X-Metadata: {metadata}", "-H", "X-Zotero-Connector-API-Version: 3",
                   "--data-binary", f"@{pdf}", base + "/connector/saveStandaloneAttachment"])
assert r.returncode == 0
print(f"save (100 MB): tarvik {t_ours:.3f} s, curl {t_curl:.3f} s, ratio {t_ours / t_curl:.2f}"
      f" ({(t_ours - start) / t_curl:.2f} without the driver's start)")
fake.close()
pdf.unlink()
