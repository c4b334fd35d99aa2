"""The redaction workspace in the real window (test build of the page) under Xvfb and openbox,
with the real zenity as the save dialog. The program starts with py-pdf/002 (LibreOffice,
TrueType) in a folder of its own; Edit, "Redact…" by keyboard opens "Redact PDF" with the
focus on its marking surface; the first long word is marked through the test hook (as a
viewer selection would), "Apply and save copy" by the keys, and Return in zenity writes
"{name} - redacted.pdf" beside the document (the program runs from another folder): the proof
verified, qpdf --check passes, pdftotext reads every word but the marked one in its order,
and the original is unchanged."""
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import CORPUS, Failures, SOURCE, need, require_test_commands, skip  # noqa: E402

require_test_commands()
need("zenity", "qpdf", "pdftotext", "xdotool")
PAGE = SOURCE / "web" / "dist-e2e"
if not (PAGE / "index.html").exists():
    skip("the page's test build is absent (web/dist-e2e: npm run build:e2e)")
SOURCE_PDF = CORPUS / "py-pdf" / "002-trivial-libre-office-writer__002-trivial-libre-office-writer.pdf"
if not SOURCE_PDF.exists():
    skip(f"the shared corpus is absent ({CORPUS})")
REPORTER = Path(__file__).with_name("redaction_page.js")

failures = Failures()
check = failures.check
latest = [{}]


def wait_report(d, test, what, timeout=90):
    if test(latest[0]):
        return latest[0]
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            seen = d.report(timeout=max(1, deadline - time.time()))
        except AssertionError:
            break
        latest[0] = seen
        if test(seen):
            return seen
    raise AssertionError(f"{what}; last report: {latest[0]}")


def workspace(r):
    return r.get("redaction") or {}


def words_of(text):
    return re.findall(r"[A-Za-z]+", text)


def first_word(pdf):
    """The first word of five letters or more, its box in page space and its index among the words."""
    out = subprocess.run(["pdftotext", "-bbox", str(pdf), "-"], capture_output=True, text=True, check=True).stdout
    height = float(re.search(r'<page width="[\d.]+" height="([\d.]+)"', out).group(1))
    boxes = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>', out)
    for x0, y0, x1, y1, w in boxes:
        if re.fullmatch(r"[A-Za-z]{5,}", w):
            return w, [float(x0), height - float(y1), float(x1), height - float(y0)]
    raise AssertionError("no word of five letters")


with DesktopSession() as d:
    env = dict(d.env, GTK_USE_PORTAL="0")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    d.env = env
    folder = d.home / "work"
    folder.mkdir()
    elsewhere = d.home / "started here"
    elsewhere.mkdir()
    doc = folder / "lorem.pdf"
    doc.write_bytes(SOURCE_PDF.read_bytes())
    original = doc.read_bytes()
    word, rect = first_word(doc)
    # The reporter, and the one mark it places once the workspace is ready.
    script = d.home / "redaction_page.js"
    script.write_text(REPORTER.read_text() + f"""
(() => {{
  const timer = setInterval(() => {{
    const hooks = window.__tarvikE2E;
    if (!hooks || hooks.redaction().state !== "marking" || hooks.redaction().marks.length) return;
    if (hooks.redactionMark([{{ page: 1, rect: {rect} }}], true)) clearInterval(timer);
  }}, 200);
}})();
""")

    def zenity():
        return d.x(["xdotool", "search", "--onlyvisible", "--class", "zenity"]).stdout.split()

    d.start(args=[str(doc)], script=script, page=PAGE, cwd=elsewhere)
    wid = d.window(timeout=60)
    wait_report(d, lambda r: r.get("tabs") == 1 and r.get("loaded") == 1, "the document did not open")
    time.sleep(1)

    # Edit > Redact…: the item above the last of the Edit menu (Up from the top wraps to the
    # last; Undo and Redo, insensitive here, would shift a count from the top).
    d.keys(wid, "F10", "Right", "Right", "Up", "Up", "Return")
    r = wait_report(d, lambda r: workspace(r).get("state") == "marking" and workspace(r).get("marks"), "the workspace took no mark", 120)
    check(r.get("focus", "").startswith("div:redaction-surface"), f"the marking surface does not hold the focus: {r.get('focus')}")
    check([m["text"] for m in workspace(r)["marks"]] == [word], f"marks: {workspace(r)['marks']}")

    # Tab from the surface through the workspace's controls to "Apply redactions", then Return.
    deadline = time.time() + 30
    while not latest[0].get("focus", "").endswith("Apply redactions") and time.time() < deadline:
        d.x(["xdotool", "key", "--clearmodifiers", "Tab"])
        try:
            latest[0] = d.report(timeout=2)
        except AssertionError:
            pass
    check(latest[0].get("focus", "").endswith("Apply redactions"), f"Tab never reached Apply redactions: {latest[0].get('focus')}")
    d.x(["xdotool", "key", "--clearmodifiers", "Return"])
    wait_report(d, lambda r: workspace(r).get("state") == "confirming", "no confirmation")
    # The confirmation's Cancel holds the focus; Tab goes to "Apply and save copy".
    d.x(["xdotool", "key", "--clearmodifiers", "Tab"])
    wait_report(d, lambda r: r.get("focus", "").endswith("Apply and save copy"), "Tab did not reach Apply and save copy")
    d.x(["xdotool", "key", "--clearmodifiers", "Return"])

    zid = d.wait_for(lambda: (zenity() or [None])[-1], 120, "no zenity save dialog appeared")
    time.sleep(0.5)
    d.x(["xdotool", "windowactivate", "--sync", zid])
    d.x(["xdotool", "key", "--clearmodifiers", "Return"])
    r = wait_report(d, lambda r: workspace(r).get("state") == "result" or (workspace(r).get("state") == "marking" and workspace(r).get("notice")),
                    "the redaction did not finish", 180)
    copy = folder / f"{doc.stem} - redacted.pdf"
    check(workspace(r).get("saved") == copy.name and copy.exists(), f"redacted copy: {workspace(r)}")
    check((workspace(r).get("proof") or {}).get("verdict") == "verified", f"proof: {workspace(r).get('proof')}")
    if copy.exists():
        check(subprocess.run(["qpdf", "--check", str(copy)], capture_output=True).returncode == 0, "qpdf --check failed")
        before = words_of(subprocess.run(["pdftotext", str(doc), "-"], capture_output=True, text=True).stdout)
        after = words_of(subprocess.run(["pdftotext", str(copy), "-"], capture_output=True, text=True).stdout)
        # The marked occurrence went; every other word stayed, in its order.
        expected = list(before)
        expected.remove(word)
        check(after == expected, f"the copy's words differ: {len(before)} before, {len(after)} after")
    check(doc.read_bytes() == original, "the original changed")
    check(sorted(p.name for p in elsewhere.iterdir()) == [], f"saved in the working folder: {list(elsewhere.iterdir())}")

failures.end("all redaction window checks passed")
