#!/usr/bin/env python3
"""Digests of what the tools write over the corpus, to show that a change of the engine's
inner shape leaves every output byte as it was.

    tools/output_hashes.py BUILD --out FILE         writes one line per case: label, digest
    tools/output_hashes.py BUILD --compare FILE     the same, then names every case that differs

BUILD is a build folder holding tools/tarvik-dev and tools/tarvik-job (a Release build is
quickest). Cases, for every PDF of the corpus (--corpus, default ../shared/corpus), with
the corpus README's password where it names one:
  tarvik-dev info and open; tarvik-dev write under several option sets (the copies that
  --encrypt-new and --keep write are decrypted again first, since their keys and
  initialisation vectors are random); tarvik-job compress, unprotect and protect (the
  protected copy decrypted by unprotect and compared without its /ID, as the page-engine
  parity test does). With --render, also tarvik-dev render of pages 1-3 at 72 and 150 dpi
  in RGB and at 96 dpi in grey with alpha (the Liberation fonts standing for the standard
  ones); --render-only runs those alone. A digest covers the exit status, standard output
  and error and the written bytes."""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
OPEN_PASSWORD = "open sesame"
PROTECT = json.dumps({"openPassword": OPEN_PASSWORD, "ownerPassword": "permissions",
                      "permissions": {"printing": False, "copying": False, "editing": False}})
TRAILER_ID = re.compile(rb"/ID\s*\[\s*<([0-9A-Fa-f]*)>\s*<([0-9A-Fa-f]*)>\s*\]")
WRITE_SETS = [
    [], ["--gc"], ["--renumber"], ["--preserve"], ["--gc", "--no-compress"], ["--gc", "--parity"],
    ["--renumber", "--preserve", "--images", "keep"], ["--renumber", "--parity", "--images", "keep"],
    ["--gc", "--images", "compress"], ["--gc", "--preserve", "--images", "default"],
]


def known_password(pdf):
    m = re.search(r"U=([^,]+?)(?:,|\.pdf$)", pdf.name)
    if m:
        return m.group(1)
    return {"005-libreoffice-writer-password__libreoffice-writer-password.pdf": "openpassword",
            "pdf-example-password.original.pdf": "test"}.get(pdf.name)


def without_id(data):
    return TRAILER_ID.sub(lambda m: b"/ID [<" + b"0" * len(m.group(1)) + b"> <" + b"0" * len(m.group(2)) + b">]",
                          data)


class Runner:
    def __init__(self, build):
        self.dev, self.job = (self.tool(build, name) for name in ("tarvik-dev", "tarvik-job"))
        for t in (self.dev, self.job):
            if not os.access(t, os.X_OK):
                sys.exit(f"{t} is not built")

    @staticmethod
    def tool(build, name):
        # A tool with its own folder under tools/ is built inside a folder of the same name.
        path = build / "tools" / name
        return str(path / name if path.is_dir() else path)

    @staticmethod
    def run(args):
        try:
            r = subprocess.run([str(a) for a in args], capture_output=True, timeout=300)
            return r.returncode, r.stdout, r.stderr
        except subprocess.TimeoutExpired:
            return None, b"", b"timed out"


def digest(*parts):
    h = hashlib.sha256()
    for p in parts:
        b = p if isinstance(p, bytes) else repr(p).encode()
        h.update(len(b).to_bytes(8, "little"))
        h.update(b)
    return h.hexdigest()[:32]


def read(path):
    return path.read_bytes() if path.exists() else b"<none>"


def cases_of(runner, pdf, rel):
    """(label, thunk) pairs for one PDF; each thunk returns the digest."""
    pw = known_password(pdf)
    pw_args = ["--password", pw] if pw else []
    opts = json.dumps({"password": pw}) if pw else "{}"
    out = []

    def info():
        return digest(*runner.run([runner.dev, "info", pdf, *pw_args]))

    def open_step():
        return digest(*runner.run([runner.dev, "open", pdf, opts]))

    out += [(f"info {rel}", info), (f"open {rel}", open_step)]

    def write(extra):
        def go():
            with tempfile.TemporaryDirectory(prefix="tarvik-hash-") as d:
                target = Path(d) / "out.pdf"
                rc, so, se = runner.run([runner.dev, "write", pdf, target, *extra, *pw_args])
                return digest(rc, so, se, read(target))
        return go

    for extra in WRITE_SETS:
        out.append((f"write {' '.join(extra) or '(default)'} {rel}", write(extra)))

    def reopened(extra, reopen_args):
        # Random keys and IVs: the copy is decrypted again and compared without its /ID.
        def go():
            with tempfile.TemporaryDirectory(prefix="tarvik-hash-") as d:
                target, again = Path(d) / "out.pdf", Path(d) / "again.pdf"
                rc, so, se = runner.run([runner.dev, "write", pdf, target, *extra])
                parts = [rc, so, se]
                if rc == 0:
                    parts += list(runner.run([runner.dev, "write", target, again, "--gc", *reopen_args]))
                    parts.append(without_id(read(again)))
                return digest(*parts)
        return go

    out.append((f"write --encrypt-new {rel}",
                reopened(["--gc", "--encrypt-new", "user", "owner", "--p", "-3904", *pw_args],
                         ["--password", "user"])))
    out.append((f"write --keep {rel}", reopened(["--renumber", "--keep", pw or ""], ["--password", pw or ""])))

    def job(name, options):
        def go():
            with tempfile.TemporaryDirectory(prefix="tarvik-hash-") as d:
                target = Path(d) / "out.pdf"
                rc, so, se = runner.run([runner.job, name, pdf, options, "-o", target])
                return digest(rc, so, se, read(target))
        return go

    out.append((f"compress {rel}", job("compress", "{}")))
    if pw:
        out.append((f"compress password {rel}", job("compress", opts)))
    out.append((f"unprotect {rel}", job("unprotect", opts)))

    def protect():
        with tempfile.TemporaryDirectory(prefix="tarvik-hash-") as d:
            target, plain = Path(d) / "out.pdf", Path(d) / "plain.pdf"
            rc, so, se = runner.run([runner.job, "protect", pdf, PROTECT, "-o", target])
            parts = [rc, so, se]
            if rc == 0:
                parts += list(runner.run([runner.job, "unprotect", target, json.dumps({"password": OPEN_PASSWORD}),
                                          "-o", plain]))
                parts.append(without_id(read(plain)))
            return digest(*parts)

    out.append((f"protect {rel}", protect))
    return out


RENDER_SETS = [["--dpi", "72"], ["--dpi", "150"], ["--dpi", "96", "--gray", "--alpha"]]
FONTS = "/usr/share/fonts/truetype/liberation2"


def render_cases_of(runner, pdf, rel):
    pw = known_password(pdf)
    pw_args = ["--password", pw] if pw else []

    def render(extra):
        def go():
            with tempfile.TemporaryDirectory(prefix="tarvik-hash-") as d:
                rc, so, se = runner.run([runner.dev, "render", pdf, "1-3", *extra, "--fonts", FONTS, *pw_args, "-o",
                                         Path(d) / "p%d.pnm"])
                return digest(rc, so, se, *(read(Path(d) / f"p{n}.pnm") for n in (1, 2, 3)))
        return go

    return [(f"render {' '.join(extra)} {rel}", render(extra)) for extra in RENDER_SETS]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", type=Path)
    ap.add_argument("--corpus", type=Path, default=ROOT.parent / "shared" / "corpus")
    ap.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    ap.add_argument("--render", action="store_true", help="also render pages 1-3 of every PDF")
    ap.add_argument("--render-only", action="store_true", help="only the render cases")
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--out", type=Path)
    g.add_argument("--compare", type=Path)
    a = ap.parse_args()
    if not a.corpus.is_dir():
        sys.exit(f"no corpus at {a.corpus}")
    runner = Runner(a.build.resolve())
    pdfs = sorted(p for p in a.corpus.rglob("*") if p.suffix.lower() == ".pdf" and p.is_file())
    cases = [] if a.render_only else [c for p in pdfs for c in cases_of(runner, p, p.relative_to(a.corpus))]
    if a.render or a.render_only:
        cases += [c for p in pdfs for c in render_cases_of(runner, p, p.relative_to(a.corpus))]
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        digests = list(ex.map(lambda c: c[1](), cases))
    lines = [f"{label}\t{d}" for (label, _), d in zip(cases, digests)]
    if a.out:
        a.out.write_text("".join(line + "\n" for line in lines))
        print(f"{len(lines)} cases over {len(pdfs)} PDFs written to {a.out}")
        return
    want = dict(line.split("\t") for line in a.compare.read_text().splitlines())
    if a.render_only:
        want = {k: v for k, v in want.items() if k.startswith("render ")}
    got = dict(line.split("\t") for line in lines)
    differ = sorted(k for k in want.keys() | got.keys() if want.get(k) != got.get(k))
    for k in differ:
        print(f"differs: {k} (before {want.get(k)}, now {got.get(k)})")
    print(f"{len(got) - len(differ)} passed, {len(differ)} failed")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
