"""The batch dialog in the real window (test build of the page), with the real zenity as the save
dialog. On a ghostscript PDF of three pages: the thumbnail panel (Ctrl+\\) and its menu,
"Process several PDFs…", "Add current PDF", the step's pages set to 1 (rotate by 90, the
default), "Start batch"; "Save PDF" and Return in the save dialog write "{name} - batch.pdf"
with only page 1 turned (pdfinfo -box), the pages' texts as before and qpdf --check clean;
"Save completed PDFs (ZIP)" writes "Tarvik - processed.zip", which unzip -t passes and whose one
entry Python's zipfile reads as stored, with the UTF-8 flag, dated 1980-01-01 and holding the
same PDF. The document itself is unchanged."""
import re
import subprocess
import sys
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, need, require_test_commands, skip  # noqa: E402

require_test_commands()
need("gs", "qpdf", "pdftotext", "pdfinfo", "zenity", "unzip")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
SCRIPT = Path(__file__).with_name("organiser_page.js")

failures = Failures()
check = failures.check
TEXTS = ["Alpha page", "Bravo page", "Charlie page"]


def make_fixture(path):
    program = " ".join(f"/Helvetica findfont 24 scalefont setfont 72 692 moveto ({text}) show showpage" for text in TEXTS)
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sPAPERSIZE=letter",
                    f"-sOutputFile={path}", "-c", program], check=True, timeout=120, capture_output=True)


def texts(path):
    count = int(re.search(r"Pages:\s+(\d+)", subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True, check=True).stdout).group(1))
    return [subprocess.run(["pdftotext", "-f", str(n), "-l", str(n), str(path), "-"], capture_output=True, text=True, check=True).stdout.strip()
            for n in range(1, count + 1)]


def rotations(path):
    info = subprocess.run(["pdfinfo", "-f", "1", "-l", "99", "-box", str(path)], capture_output=True, text=True, check=True).stdout
    return [int(r) for r in re.findall(r"Page +\d+ rot: +(\d+)", info)]


latest = [None]


def until(d, test, what, timeout=60):
    deadline = time.time() + timeout
    if latest[0] is not None and test(latest[0]):
        return latest[0]
    while time.time() < deadline:
        try:
            seen = d.report(timeout=max(1, deadline - time.time()))
        except AssertionError:
            break
        latest[0] = seen
        if test(seen):
            return seen
    raise AssertionError(f"{what}; last report: {latest[0]}")


def batch(r):
    return r.get("batch") or {}


def on_screen(view, box, fx=0.5, fy=0.5):
    left, top, w, h = box
    return round(view[0] + left + w * fx), round(view[1] + top + h * fy)


def click(d, wid, at):
    d.x(["xdotool", "windowactivate", "--sync", wid])
    d.x(["xdotool", "mousemove", "--sync", str(at[0]), str(at[1])])
    d.x(["xdotool", "click", "1"])
    time.sleep(0.2)


def press(d, wid, view, label, timeout=60):
    r = until(d, lambda r: label in batch(r).get("buttons", {}) and not batch(r)["buttons"][label]["disabled"],
              f"the batch dialog shows no {label} to press", timeout)
    click(d, wid, on_screen(view, batch(r)["buttons"][label]["rect"]))


with DesktopSession() as d:
    # zenity as the save dialog, started in the program's working folder.
    env = dict(d.env, GTK_USE_PORTAL="0")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    d.env = env
    folder = d.home / "docs"
    folder.mkdir()
    out = d.home / "out"
    out.mkdir()
    pdf = folder / "three.pdf"
    make_fixture(pdf)
    original = pdf.read_bytes()
    if texts(pdf) != TEXTS:
        skip(f"ghostscript's fixture does not read back as expected: {texts(pdf)}")

    def answer_save_dialog():
        """Return in zenity's save dialog once it is up."""
        find = lambda: d.x(["xdotool", "search", "--onlyvisible", "--class", "zenity"]).stdout.split()
        zenity = d.wait_for(find, 60, "no zenity save dialog appeared")[-1]
        time.sleep(0.5)
        d.x(["xdotool", "windowactivate", "--sync", zenity])
        d.x(["xdotool", "key", "--clearmodifiers", "Return"])
        d.wait_for(lambda: not find(), 30, "the save dialog stayed open")

    d.start(args=[str(pdf)], script=SCRIPT, page=PAGE, cwd=out)
    wid = d.window(timeout=60)
    r = until(d, lambda r: r["shown"] is not None and r["shown"]["loaded"], "page 1 was not drawn")
    if not r["thumbMenu"]:
        time.sleep(1)
        d.keys(wid, "ctrl+backslash")
    r = until(d, lambda r: r["thumbMenu"], "Ctrl+\\ did not show the thumbnail panel")
    x, y, w, h = d.geometry(wid)
    view = (x + (w - r["inner"][0]), y + (h - r["inner"][1]))

    click(d, wid, on_screen(view, r["thumbMenu"]))
    r = until(d, lambda r: r["menu"] and "Process several PDFs…" in r["menu"], "the thumbnail panel's menu has no Process several PDFs…")
    click(d, wid, on_screen(view, r["menu"]["Process several PDFs…"]))
    press(d, wid, view, "Add current PDF")
    r = until(d, lambda r: [f["name"] for f in batch(r).get("files", [])] == ["three.pdf"] and batch(r)["pages"],
              "Add current PDF did not queue the document")
    check([p["value"] for p in batch(r)["pages"]] == ["all"], f"the first step's pages: {batch(r)['pages']}")
    click(d, wid, on_screen(view, batch(r)["pages"][0]["rect"]))
    d.x(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
    d.x(["xdotool", "type", "--delay", "40", "1"])
    until(d, lambda r: [p["value"] for p in batch(r)["pages"]] == ["1"], "the step's pages did not take the typed 1")
    press(d, wid, view, "Start batch")
    r = until(d, lambda r: not batch(r).get("running") and [f["status"] for f in batch(r)["files"]] == ["done"],
              "the batch did not finish its file", 120)
    check(batch(r)["files"][0]["outputName"] == "three - batch.pdf", f"the result: {batch(r)['files']}")

    press(d, wid, view, "Save PDF")
    answer_save_dialog()
    saved = out / "three - batch.pdf"
    d.wait_for(saved.exists, 30, f"Save PDF wrote no {saved.name} in {sorted(p.name for p in out.iterdir())}")
    time.sleep(0.5)
    check(rotations(saved) == [90, 0, 0], f"the saved PDF's rotations: {rotations(saved)}")
    check(texts(saved) == TEXTS, f"the saved PDF's pages read {texts(saved)}")
    check(subprocess.run(["qpdf", "--check", str(saved)], capture_output=True).returncode == 0, "qpdf --check failed on the saved PDF")

    press(d, wid, view, "Save completed PDFs (ZIP)")
    answer_save_dialog()
    archive = out / "Tarvik - processed.zip"
    d.wait_for(archive.exists, 30, f"the ZIP was not written: {sorted(p.name for p in out.iterdir())}")
    time.sleep(0.5)
    check(subprocess.run(["unzip", "-t", str(archive)], capture_output=True).returncode == 0, "unzip -t failed on the ZIP")
    with zipfile.ZipFile(archive) as z:
        entries = z.infolist()
        check([e.filename for e in entries] == ["three - batch.pdf"], f"the ZIP holds {[e.filename for e in entries]}")
        for e in entries:
            check(e.compress_type == zipfile.ZIP_STORED and e.flag_bits & 0x800 and e.date_time[:3] == (1980, 1, 1),
                  f"{e.filename}: method {e.compress_type}, flags {e.flag_bits:#x}, date {e.date_time}")
            check(z.read(e) == saved.read_bytes(), f"{e.filename} in the ZIP is not the saved PDF")
    check(pdf.read_bytes() == original, "the document's own file changed")
    check(r["document"] and not r["document"]["dirty"] and r["document"]["pageCount"] == 3, f"the document: {r['document']}")
    d.keys(wid, "Escape")
    until(d, lambda r: r["batch"] is None, "Escape did not close the batch dialog")
    status = d.close()
    check(status == 0, f"the program ended with status {status}")

failures.end("the batch dialog in the real window: the current PDF processed, saved as a PDF and as a ZIP through the save dialog")
