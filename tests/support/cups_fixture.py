"""A private CUPS scheduler for the print tests (tests/print/cups_fixture.sh): the queues
Tarvik_PDF (cups-pdf, the default), Tarvik_Duplex and Tarvik_Paused on a loopback port, stopped
when the test ends; and the files cups-pdf writes."""
import atexit
import os
import pwd
import shutil
import subprocess
import time
from pathlib import Path

from tarvik_test import SOURCE, run, scratch, skip

LOG = None
FIXTURE = SOURCE / "tests" / "print" / "cups_fixture.sh"
SBIN_PATH = os.environ.get("PATH", "") + os.pathsep + "/usr/sbin" + os.pathsep + "/sbin"


def real_program(name):
    return shutil.which(name, path=SBIN_PATH)


def start_cups():
    """CUPS_SERVER of a fresh scheduler; skips, saying why, when CUPS cannot run here."""
    for program in ("cupsd", "lpadmin", "lp", "lpstat", "lpoptions"):
        if real_program(program) is None:
            skip(f"{program} is not installed (the cups and cups-client packages)")
    if not Path("/usr/lib/cups/backend/cups-pdf").exists():
        skip("the cups-pdf backend is not installed (printer-driver-cups-pdf)")
    if os.geteuid() != 0:
        skip("the private scheduler and cups-pdf's backend need root")
    parent = scratch()
    os.chmod(parent, 0o755)  # the filters run as lp and read the spool's temporary files
    folder = parent / "cups"
    folder.mkdir()
    env = dict(os.environ, PATH=SBIN_PATH)
    r = run(["sh", FIXTURE, "start", folder], env=env, timeout=120)
    if r.returncode == 3:
        skip("CUPS cannot run here: " + r.stderr.decode(errors="replace").strip())
    if r.returncode != 0:
        raise SystemExit("the CUPS fixture failed: " + r.stderr.decode(errors="replace"))
    atexit.register(lambda: run(["sh", FIXTURE, "stop", folder], env=env, timeout=60))
    global LOG
    LOG = folder / "log" / "error_log"
    return r.stdout.decode().strip().splitlines()[-1]


def cups_pdf_folder():
    """Where cups-pdf writes this user's jobs: ~/PDF of the job owner."""
    return Path(pwd.getpwuid(os.getuid()).pw_dir) / "PDF"


def pdf_outputs():
    folder = cups_pdf_folder()
    return set(folder.glob("*.pdf")) if folder.is_dir() else set()


def completed_jobs(server, queue):
    r = run(["lpstat", "-W", "completed", "-o", queue], env=dict(os.environ, CUPS_SERVER=server, LC_ALL="C"))
    return [line.split()[0] for line in r.stdout.decode().splitlines() if line.strip()]


def wait_for_output(server, job_id, before, timeout=120):
    """The file cups-pdf wrote for the job (removed when the test ends), once the job has
    completed; None when it did not come in time."""
    queue = job_id.rsplit("-", 1)[0]
    end = time.time() + timeout
    while time.time() < end:
        new = pdf_outputs() - before
        if job_id in completed_jobs(server, queue) and new:
            path = sorted(new, key=lambda p: p.stat().st_mtime)[-1]
            atexit.register(lambda: path.unlink(missing_ok=True))
            return path
        time.sleep(0.2)
    print("waited for", job_id, "completed:", completed_jobs(server, queue), "new files:", pdf_outputs() - before)
    jobs = run(["lpstat", "-W", "all", "-l", "-o", queue], env=dict(os.environ, CUPS_SERVER=server, LC_ALL="C"))
    print(jobs.stdout.decode(errors="replace"))
    if LOG and LOG.exists():
        print("the scheduler's log ends:", *LOG.read_text(errors="replace").splitlines()[-30:], sep="\n")
    return None


def words(pdf):
    r = run(["pdftotext", "-enc", "UTF-8", pdf, "-"])
    return r.stdout.decode(errors="replace").split() if r.returncode == 0 else []


def pdf_pages(pdf):
    """(page count, [(width, height)] in points) from pdfinfo."""
    r = run(["pdfinfo", "-f", "1", "-l", "9999", pdf])
    out = r.stdout.decode(errors="replace")
    count, sizes = 0, []
    for line in out.splitlines():
        if line.startswith("Pages:"):
            count = int(line.split()[1])
        if line.startswith("Page") and "size:" in line:
            parts = line.split("size:")[1].split()
            sizes.append((float(parts[0]), float(parts[2])))
    return count, sizes


def word_share(expected, got):
    """The share of the expected words (as a multiset) found among the words got."""
    from collections import Counter
    want, have = Counter(expected), Counter(got)
    return sum(min(n, have[w]) for w, n in want.items()) / max(1, sum(want.values()))


def embedded_font_document(max_pages=12):
    """A corpus PDF (of the sample) that is not encrypted, has at most max_pages pages, words
    to compare and only embedded fonts (ghostscript garbles substituted ones); None without
    the corpus or such a file."""
    from tarvik_test import CORPUS, corpus_sample
    if not CORPUS.is_dir():
        return None
    files = sorted(p for p in CORPUS.rglob("*") if p.suffix.lower() == ".pdf" and p.is_file())
    for path in corpus_sample(files, what="print documents"):
        info = run(["pdfinfo", path]).stdout.decode(errors="replace")
        if not any(l.split() == ["Encrypted:", "no"] for l in info.splitlines()):
            continue
        count = next((int(l.split()[1]) for l in info.splitlines() if l.startswith("Pages:")), 0)
        if not 2 <= count <= max_pages:
            continue
        fonts = run(["pdffonts", path]).stdout.decode(errors="replace").splitlines()[2:]
        if not fonts or any(len(f.split()) < 5 or f.split()[-5] != "yes" for f in fonts):
            continue
        if len(words(path)) < 100:
            continue
        return path
    return None
