"""Cloud files in the real WebKitGTK window with the real commands: the native menu's account
action opens the account dialog, which finds the Dropbox folder of a scratch home; the cloud
dialog connects it, opens `Notes/paper.pdf` from it into the library under its cloud id, and
saves a copy back: the folder then holds the plain copy, the versioned copy and the sidecar
with the document's reading data, and the listing shows the program's own copies first."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from pdf_fixtures import minimal_pdf  # noqa: E402
from tarvik_test import Failures, SOURCE, require_test_commands, run, scratch, skip  # noqa: E402

require_test_commands()
page = SOURCE / "web" / "dist-e2e"
if not (page / "index.html").exists():
    skip(f"{page} is not built (cd web && npm run build:e2e)")

failures = Failures()
check = failures.check
home = scratch()
root = home / "Dropbox"
(root / "Notes").mkdir(parents=True)
paper = minimal_pdf(2)
(root / "Notes" / "paper.pdf").write_bytes(paper)

with DesktopSession() as d:
    d.start(script=Path(__file__).with_name("cloud_window_page.js"), page=page, env={"HOME": str(home)})
    d.window()
    r = d.report(timeout=120)
    print("page report:", r)
    check("error" not in r, f"the page's steps failed: {r.get('error')}")
    check(r.get("dropboxRow") == "Not connected", f"the Dropbox row before connecting: {r.get('dropboxRow')}")
    # A folder found without an account's e-mail goes by its label.
    check(r.get("connected") == "Dropbox connected · Dropbox", f"after connecting: {r.get('connected')}")
    check(r.get("entry", {}).get("id") == "pdf:Notes/paper.pdf" and r["entry"].get("badges") == ["Notes"], f"the listed PDF: {r.get('entry')}")
    check(str(r.get("libraryId", "")).startswith("drive:dropbox:pdf:Notes/paper.pdf:"), f"the imported record: {r.get('libraryId')}")
    check(r.get("notice") == "Copy saved to Dropbox.", f"the notice after saving: {r.get('notice')}")
    # The saved copy (by its sidecar) and its plainly named file are the program's own and list
    # first; the PDF it came from follows.
    listed = r.get("listed") or []
    check(listed == [["paper.pdf", "Tarvik"], ["paper.pdf", "Tarvik"], ["paper.pdf", "Notes"]], f"the listing after saving: {listed}")
    status = d.close()
    check(status == 0, f"exit status after the close request: {status}")

folder = root / "Tarvik"
plain = folder / "paper.pdf"
sidecars = sorted(folder.glob("*.durerezad.json"))
versioned = [p for p in folder.glob("*__paper.pdf")]
check(plain.is_file() and len(sidecars) == 1 and len(versioned) == 1, f"the folder holds: {sorted(p.name for p in folder.iterdir()) if folder.exists() else 'nothing'}")
if plain.is_file() and versioned:
    check(plain.read_bytes() == versioned[0].read_bytes(), "the plain and the versioned copy are equal")
    qpdf = run(["qpdf", "--check", str(plain)])
    check(qpdf.returncode == 0, f"qpdf --check of the saved copy: {qpdf.stdout[-300:]}")
if sidecars:
    record = json.loads(sidecars[0].read_text())
    metadata = record.get("metadata") or {}
    check(metadata.get("version") == 1 and metadata.get("name") == "paper.pdf", f"the sidecar's reading data: {str(metadata)[:300]}")
    check(str(metadata.get("contentKey", "")).startswith("drive:dropbox:"), f"the reading data's workspace key: {metadata.get('contentKey')}")

failures.end("the cloud dialog connected, opened and saved through the real window")
