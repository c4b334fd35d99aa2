#!/usr/bin/env python3
"""Printing against the CUPS clients themselves, with the private scheduler of
tests/print/cups_fixture.sh (needs root, cups, cups-client and printer-driver-cups-pdf):

- a 16-per-sheet and a 1-per-sheet A4 print copy of the largest corpus document (or the files
  given), sent through `tarvik-invoke tarvik_print_pdf` against `lp -d Tarvik_PDF` of the same
  copy, wall time until cups-pdf's file is complete (the job completed and its file written);
- `tarvik_print_printers` over 20 queues against the same `lpstat -e`, `-d`, `-p` and
  `lpoptions -p NAME` and `-l` runs in a shell loop.

Time ratios from one run each (below 1 means faster). Goals: within 1.2 for printing, 1.5 for
the list.

    bench/print_speed.py [--build DIR] [PDF ...]

Uses the release tree in build/release (tarvik-dev and tarvik-invoke built when missing).
"""
import argparse
import json
import os
import sys
import time
import urllib.parse
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
from bench_support import ensure_release, timed  # noqa: E402
from cups_fixture import completed_jobs, pdf_outputs, real_program, start_cups  # noqa: E402
from tarvik_test import CORPUS, run, scratch  # noqa: E402


def until_output(server, before_jobs, before_files, start, timeout=1800):
    """Seconds from `start` until a new Tarvik_PDF job has completed and its file is there."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        jobs = [j for j in completed_jobs(server, "Tarvik_PDF") if j not in before_jobs]
        new = pdf_outputs() - before_files
        if jobs and new:
            elapsed = time.perf_counter() - start
            for path in new:
                path.unlink(missing_ok=True)
            return elapsed, jobs[0]
        time.sleep(0.05)
    raise SystemExit("cups-pdf wrote nothing in time")


def print_once(server, env, argv):
    before_jobs, before_files = set(completed_jobs(server, "Tarvik_PDF")), pdf_outputs()
    start = time.perf_counter()
    r = run(argv, env=env, timeout=600)
    if r.returncode != 0:
        raise SystemExit(f"{argv[0]} failed: {r.stdout.decode(errors='replace')} {r.stderr.decode(errors='replace')}")
    return until_output(server, before_jobs, before_files, start)[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build" / "release"))
    ap.add_argument("files", nargs="*")
    a = ap.parse_args()
    build = Path(a.build)
    dev, invoke = build / "tools" / "tarvik-dev", build / "tools" / "tarvik-invoke" / "tarvik-invoke"
    ensure_release(build, "tarvik-dev", dev)
    ensure_release(build, "tarvik-invoke", invoke)
    files = [Path(f) for f in a.files]
    if not files:
        every = [p for p in CORPUS.rglob("*") if p.suffix.lower() == ".pdf" and p.is_file()]
        if not every:
            raise SystemExit(f"no corpus at {CORPUS}; name the PDFs to print")
        files = [max(every, key=lambda p: p.stat().st_size)]
    os.environ["TARVIK_BUILD"] = str(build)
    server = start_cups()
    home = scratch()
    env = dict(os.environ, CUPS_SERVER=server, XDG_DATA_HOME=str(home / "data"))
    lp = real_program("lp")

    print("printing: tarvik_print_pdf against lp, until cups-pdf's file is complete")
    for source in files:
        count = int(next(l.split()[1] for l in run(["pdfinfo", source]).stdout.decode().splitlines() if l.startswith("Pages:")))
        for nup in (16, 1):
            copy = home / f"copy-{nup}.pdf"
            r = run([dev, "printcopy", source, json.dumps({"pages": list(range(1, count + 1)), "nup": nup, "paper": "A4"}),
                     "-o", copy], timeout=600)
            if r.returncode != 0:
                raise SystemExit(f"printcopy failed: {r.stderr.decode(errors='replace')}")
            header = urllib.parse.quote(json.dumps({"deviceName": "Tarvik_PDF", "copies": 1, "paper": "A4"}), safe="")
            ours = print_once(server, env, [invoke, "tarvik_print_pdf", "--body-file", copy, "--header",
                                            f"x-tarvik-options={header}"])
            theirs = print_once(server, env, [lp, "-d", "Tarvik_PDF", "-n", "1", "-o", "sides=one-sided", "-o",
                                              "Collate=True", "-o", "media=A4", "--", copy])
            print(f"  {source.name} ({count} pages), {nup} per sheet: tarvik {ours:.2f} s, lp {theirs:.2f} s, "
                  f"ratio {ours / theirs:.2f}")

    print("the printer list over 20 queues: tarvik_print_printers against a shell loop of the same clients")
    admin = real_program("lpadmin")
    for i in range(17):
        run([admin, "-p", f"Bench_{i:02}", "-E", "-v", "file:///dev/null", "-m", "drv:///sample.drv/generic.ppd"], env=env)
    names = run(["lpstat", "-e"], env=env).stdout.decode().split()
    loop = ("lpstat -e >/dev/null; lpstat -d >/dev/null; lpstat -p >/dev/null; "
            "for p in $(lpstat -e); do lpoptions -p \"$p\" >/dev/null; lpoptions -p \"$p\" -l >/dev/null; done")
    ours, r = timed([invoke, "tarvik_print_printers"], env=env)
    listed = len(json.loads(r.stdout)) if r.returncode == 0 else 0
    theirs, _ = timed(["sh", "-c", loop], env=dict(env, LC_ALL="C", LANG="C"))
    print(f"  {len(names)} queues ({listed} listed): tarvik {ours:.2f} s, shell loop {theirs:.2f} s, "
          f"ratio {ours / theirs:.2f}")


if __name__ == "__main__":
    main()
