#!/usr/bin/env python3
"""Text extraction speed on large real files, as ratios of wall time (ours / theirs: below 1
means we are faster; best of 3 runs) and peak resident memory in MB (one run):

  - extractText with words, against `mutool draw -F stext` and `pdftotext -bbox-layout`;
  - extractText without words, against `pdftotext -raw` and `mutool draw -F txt`;
  - search for "the", against `pdftotext -raw ... | grep -c the`;
  - `tarvik-dev walk` (the content walk alone), against `mutool trace`.

    bench/text_speed.py [PDF ...]
    bench/text_speed.py --memory [PDF ...]
--memory prints only peak memory (one run each): extractText without and with words
against `pdftotext -raw` and `pdftotext -bbox-layout`, the ratio, per page what the job
adds above the load alone (`tarvik-dev info`) against pdftotext's whole peak a page, and
for files of 20 pages or more the slope of both in KiB a page (the peak over all pages less
the peak over the first tenth, per further page; goal: ours at most 2).
Without PDF arguments: the eight largest PDFs of the shared corpus and the books
bench/load_speed.py fetches. Builds a release tree in build/release first. Our jobs run
with their page and character limits raised (bookvol10.5 has 16,248 pages).
"""
import json
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from load_speed import fetch_books  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
ROUNDS = 3
LIMITS = {"limits": {"maxPages": 1000000, "maxOutputChars": 4000000000, "maxInputBytes": 4000000000}}


def timed(cmd):
    """Wall time, exit status and peak resident memory (MB) of one run (a shell's includes
    the programs of its pipeline; the forked Python's own size, about 15 MB, is the floor)."""
    start = time.perf_counter()
    p = subprocess.Popen([str(c) for c in cmd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    return time.perf_counter() - start, os.waitstatus_to_exitcode(status), usage.ru_maxrss / 1024


def best(cmd):
    runs = [timed(cmd) for _ in range(ROUNDS)]
    return min(r[0] for r in runs), runs[0][1], runs[0][2]


def page_count(f):
    out = subprocess.run(["pdfinfo", str(f)], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def memory(files, dev, job):
    words = json.dumps(LIMITS)
    plain = json.dumps(dict(LIMITS, includeWords=False))
    cases = [("text", plain, ["pdftotext", "-q", "-raw"]), ("words", words, ["pdftotext", "-q", "-bbox-layout"])]
    print(f"{'file':26}{'pages':>7}{'case':>7}{'ours MB':>9}{'load MB':>9}{'peer MB':>9}{'ratio':>7}"
          f"{'KiB/page':>10}{'peer KiB/page':>15}{'slope':>7}{'peer slope':>12}")
    for f in files:
        pages = max(page_count(f), 1)
        _, rc, load = timed([dev, "info", f])
        # The slope: what each further page costs, between the first tenth of the pages and all.
        part = max(pages // 10, 1)
        for label, options, peer in cases:
            _, rc, ours = timed([job, "extractText", f, options])
            if rc != 0:
                print(f"{f.name[:25]:26}{pages:7}{label:>7}  failed ({rc})")
                continue
            _, _, theirs = timed(peer + [f, "/dev/null"])
            slopes = ""
            if pages >= 20:
                first = json.dumps(dict(json.loads(options), startPage=1, endPage=part))
                _, _, ours_part = timed([job, "extractText", f, first])
                _, _, theirs_part = timed(peer + ["-l", str(part), f, "/dev/null"])
                slopes = (f"{(ours - ours_part) * 1024 / (pages - part):7.1f}"
                          f"{(theirs - theirs_part) * 1024 / (pages - part):12.1f}")
            print(f"{f.name[:25]:26}{pages:7}{label:>7}{ours:9.0f}{load:9.0f}{theirs:9.0f}{ours / theirs:7.2f}"
                  f"{(ours - load) * 1024 / pages:10.1f}{theirs * 1024 / pages:15.1f}{slopes}", flush=True)


def main():
    args = sys.argv[1:]
    only_memory = bool(args) and args[0] == "--memory"
    if only_memory:
        args = args[1:]
    subprocess.run(["cmake", "-S", ROOT, "-B", ROOT / "build" / "release", "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", ROOT / "build" / "release", "--target", "tarvik-dev", "tarvik-job"],
                   check=True, capture_output=True)
    dev = ROOT / "build" / "release" / "tools" / "tarvik-dev"
    job = ROOT / "build" / "release" / "tools" / "tarvik-job" / "tarvik-job"
    files = [Path(a) for a in args]
    if not files:
        corpus = ROOT.parent / "shared" / "corpus"
        if corpus.is_dir():
            files += sorted(corpus.rglob("*.pdf"), key=lambda p: p.stat().st_size)[-8:]
        files += fetch_books()
    if only_memory:
        memory(files, dev, job)
        return
    words = json.dumps(LIMITS)
    plain = json.dumps(dict(LIMITS, includeWords=False))
    query = json.dumps(dict(LIMITS, query="the"))
    cases = [
        ("words", [job, "extractText", "{f}", words],
         [["mutool", "draw", "-q", "-F", "stext", "-o", "/dev/null", "{f}"],
          ["pdftotext", "-q", "-bbox-layout", "{f}", "/dev/null"]]),
        ("text", [job, "extractText", "{f}", plain],
         [["pdftotext", "-q", "-raw", "{f}", "/dev/null"], ["mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", "{f}"]]),
        ("search", [job, "search", "{f}", query],
         [["sh", "-c", 'pdftotext -q -raw "$0" - | grep -c the', "{f}"]]),
        ("walk", [dev, "walk", "{f}"], [["mutool", "trace", "{f}"]]),
    ]
    print(f"{'file':26}{'case':>7}{'ours s':>9}{'ours MB':>9}   against (time ratio, their s, memory ratio)")
    for f in files:
        for label, ours_cmd, theirs in cases:
            fill = lambda cmd: [str(f) if c == "{f}" else c for c in cmd]  # noqa: E731
            ours, rc, ours_mem = best(fill(ours_cmd))
            if rc not in (0,):
                print(f"{f.name[:25]:26}{label:>7}  failed ({rc})")
                continue
            parts = []
            for cmd in theirs:
                t_s, t_rc, t_mem = best(fill(cmd))
                name = cmd[0] if cmd[0] != "sh" else "pdftotext|grep"
                if cmd[0] == "mutool":
                    name += " " + (cmd[4] if cmd[1] == "draw" else cmd[1])
                parts.append(f"{name} {ours / t_s:.2f} ({t_s:.2f} s, {ours_mem / max(t_mem, 1):.2f})")
            print(f"{f.name[:25]:26}{label:>7}{ours:9.2f}{ours_mem:9.0f}   " + "; ".join(parts), flush=True)


if __name__ == "__main__":
    main()
