"""Helpers for the script tests: tool paths, the shared corpus, skipping, temp folders."""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(os.environ.get("TARVIK_SOURCE", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("TARVIK_BUILD", SOURCE / "build" / "test"))
CORPUS = SOURCE.parent / "shared" / "corpus"
SKIP = 77  # CTest's skip code for these tests


def tool(name):
    # A tool with its own folder under tools/ is built inside a folder of the same name.
    path = BUILD / "tools" / name
    return str(path / name if path.is_dir() else path)


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def corpus_pdfs():
    """Every PDF of the shared corpus, sorted; skips the test when the corpus is absent."""
    if not CORPUS.is_dir():
        skip(f"the shared corpus is absent ({CORPUS})")
    return sorted(p for p in CORPUS.rglob("*") if p.suffix.lower() == ".pdf" and p.is_file())


def need(*programs):
    for p in programs:
        if shutil.which(p) is None:
            skip(f"{p} is not installed")


def run(args, **kw):
    """Runs a program; a timeout gives returncode None instead of an exception."""
    kw.setdefault("capture_output", True)
    kw.setdefault("timeout", 120)
    args = [str(a) for a in args]
    try:
        return subprocess.run(args, **kw)
    except subprocess.TimeoutExpired as e:
        return subprocess.CompletedProcess(args, None, e.stdout or b"", e.stderr or b"timed out")


def scratch():
    """A temporary folder removed when the test ends."""
    path = Path(tempfile.mkdtemp(prefix="tarvik-test-"))
    atexit.register(shutil.rmtree, path, True)
    return path


class Failures:
    """Collects failures of a corpus-wide check so that one run reports them all."""

    def __init__(self):
        self.items = []

    def add(self, what):
        self.items.append(what)
        print("FAIL:", what)

    def finish(self, checked):
        print(f"checked {checked}, failed {len(self.items)}")
        sys.exit(1 if self.items else 0)

    def check(self, ok, what):
        if not ok:
            self.add(what)

    def __len__(self):
        return len(self.items)

    def end(self, passed):
        """Exits 1 when a check failed; otherwise says `passed`."""
        if self.items:
            print(f"{len(self.items)} checks failed")
            sys.exit(1)
        print(passed)


def require_test_commands(*argv):
    """Skips unless the desktop build has its test-only commands (TARVIK_TEST_COMMANDS);
    `argv` is a harmless call of one of them."""
    probe = run([tool("tarvik-invoke/tarvik-invoke"), *(argv or ("tarvik_test_state",))])
    if b"not found" in probe.stdout:
        skip("this build has no test commands (TARVIK_TEST_COMMANDS is off)")
