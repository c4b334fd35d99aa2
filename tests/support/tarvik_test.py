"""Helpers for the script tests: tool paths, the shared corpus, skipping, temp folders."""
import atexit
import hashlib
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


# Corpus sweeps check a fixed sample by default: one file in SAMPLE_EVERY, picked by a hash of
# its path within the corpus (the same files on every run and machine), with each script's
# hard cases and at least one file of every folder. TARVIK_CORPUS_FULL=1 checks every file.
SAMPLE_EVERY = 8


def corpus_full():
    return os.environ.get("TARVIK_CORPUS_FULL", "") not in ("", "0")


def corpus_name(path):
    """A corpus file's path within the corpus, with forward slashes."""
    return Path(path).resolve().relative_to(CORPUS.resolve()).as_posix()


def _rank(name):
    return int(hashlib.sha256(name.encode()).hexdigest()[:8], 16)


def in_sample(path):
    return _rank(corpus_name(path)) % SAMPLE_EVERY == 0


class CorpusFiles(list):
    """The files a run checks, with `total`: how many the full sweep checks."""

    def __init__(self, files, total):
        super().__init__(files)
        self.total = total

    def share(self, minimum):
        """A script's minimum count for the full sweep, in proportion to this run's files."""
        return minimum if len(self) >= self.total else minimum * len(self) // max(self.total, 1)


def corpus_sample(paths, hard=(), what="corpus"):
    """The files of `paths` (corpus files, in the script's order) that this run checks: all of
    them with TARVIK_CORPUS_FULL=1, else the sample. `hard` names files that found a fault
    before (a path within the corpus or a bare file name); they are always checked."""
    paths = list(paths)
    if corpus_full():
        print(f"{what}: all {len(paths)} files (full sweep)")
        return CorpusFiles(paths, len(paths))
    hard = set(hard)
    names = [corpus_name(p) for p in paths]
    keep = [_rank(n) % SAMPLE_EVERY == 0 or n in hard or n.rsplit("/", 1)[-1] in hard for n in names]
    folders = {}
    for i, n in enumerate(names):
        folders.setdefault(n.split("/", 1)[0], []).append(i)
    for members in folders.values():
        if not any(keep[i] for i in members):
            keep[min(members, key=lambda i: _rank(names[i]))] = True
    chosen = [p for p, k in zip(paths, keep) if k]
    print(f"{what}: {len(chosen)} of {len(paths)} files (the sample; TARVIK_CORPUS_FULL=1 checks all)")
    return CorpusFiles(chosen, len(paths))


def all_corpus_pdfs():
    """Every PDF of the shared corpus, sorted; skips the test when the corpus is absent."""
    if not CORPUS.is_dir():
        skip(f"the shared corpus is absent ({CORPUS})")
    return sorted(p for p in CORPUS.rglob("*") if p.suffix.lower() == ".pdf" and p.is_file())


def corpus_pdfs(hard=(), what="corpus"):
    """The corpus PDFs this run checks (corpus_sample over all of them), sorted; skips the test
    when the corpus is absent."""
    return corpus_sample(all_corpus_pdfs(), hard, what)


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
