"""Printing through a real, private CUPS scheduler (tests/print/cups_fixture.sh): the printer
list of its three queues, a print copy sent to cups-pdf and read back (pages, paper, words),
the options as lp receives them (a logging wrapper first on PATH that runs the real lp), and
the failures: a queue that does not exist, no CUPS clients, a scheduler not running, bad
settings and an empty copy."""
import json
import os
import re
import sys
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from cups_fixture import (embedded_font_document, pdf_outputs, pdf_pages, real_program, start_cups,  # noqa: E402
                          wait_for_output, word_share, words)
from tarvik_test import Failures, need, run, scratch, tool  # noqa: E402

need("pdfinfo", "pdftotext", "pdffonts")
INVOKE = tool("tarvik-invoke/tarvik-invoke")
DEV = tool("tarvik-dev")
UNAVAILABLE = "This printer isn't available. Refresh the list or choose another printer."
NEEDS_CUPS = "Printer discovery needs CUPS. Install CUPS and its command-line tools, then refresh the printer list."

failures = Failures()
check = failures.check
server = start_cups()
home = scratch()
print_folder = home / "data" / "app.tarvik" / "tmp" / "print"
base_env = dict(os.environ, XDG_DATA_HOME=str(home / "data"), CUPS_SERVER=server)


def invoke(*args, env=None):
    r = run([INVOKE, *args], env=env or base_env, timeout=300)
    return r.returncode, r.stdout.decode(errors="replace").strip()


def print_pdf(body, options, env=None):
    args = ["tarvik_print_pdf", "--body-file", body]
    if options is not None:
        text = options if isinstance(options, str) else json.dumps(options)
        args += ["--header", "x-tarvik-options=" + urllib.parse.quote(text, safe="")]
    return invoke(*args, env=env)


# --- the printer list --------------------------------------------------------------------
status, out = invoke("tarvik_print_printers")
check(status == 0, f"listing failed: {out}")
printers = json.loads(out) if status == 0 else []
listed = run(["lpstat", "-e"], env=dict(base_env, LC_ALL="C")).stdout.decode().split()
check([p["name"] for p in printers] == listed and len(listed) == 3, f"names {printers} against lpstat -e {listed}")
by_name = {p["name"]: p for p in printers}
pdf_duplex = "duplexnotumble" in run(["lpoptions", "-p", "Tarvik_PDF", "-l"], env=base_env).stdout.decode().lower()
expected = {
    "Tarvik_PDF": {"name": "Tarvik_PDF", "displayName": "Tarvik PDF", "isDefault": True, "status": 0, "state": "ready",
                   "supportsDuplex": pdf_duplex},
    "Tarvik_Duplex": {"name": "Tarvik_Duplex", "displayName": "Tarvik Duplex", "isDefault": False, "status": 0,
                      "state": "ready", "supportsDuplex": True},
    "Tarvik_Paused": {"name": "Tarvik_Paused", "displayName": "Tarvik Paused", "isDefault": False, "status": 1,
                      "state": "paused", "supportsDuplex": True},
}
for name, record in expected.items():
    check(by_name.get(name) == record, f"{name}: {by_name.get(name)}")
check(all(list(p) == ["name", "displayName", "isDefault", "status", "state", "supportsDuplex"] for p in printers),
      f"key order {printers}")
# The default follows lpadmin -d.
run([real_program("lpadmin"), "-d", "Tarvik_Duplex"], env=base_env)
status, out = invoke("tarvik_print_printers")
defaults = [p["name"] for p in json.loads(out)] if status == 0 else out
check(status == 0 and [p["name"] for p in json.loads(out) if p["isDefault"]] == ["Tarvik_Duplex"],
      f"default after lpadmin -d: {defaults}")
run([real_program("lpadmin"), "-d", "Tarvik_PDF"], env=base_env)

# --- the options as lp receives them -----------------------------------------------------
small = home / "small.pdf"
r = run([DEV, "printcopy", Path(__file__).resolve().parents[2] / "web" / "public" / "sample.pdf",
         json.dumps({"nup": 1, "paper": "A4"}), "-o", small])
check(r.returncode == 0 and small.exists(), f"printcopy of the sample: {r.stdout} {r.stderr}")
wrapper_bin = home / "wrapper-bin"
wrapper_bin.mkdir()
lp_log = home / "lp-log"
(wrapper_bin / "lp").write_text(
    "#!/bin/sh\n"
    f'{{ for a in "$@"; do printf "arg %s\\n" "$a"; done; env | grep -E "^(LC_ALL|LANG|CUPS_SERVER)=" | sort; }} > "{lp_log}"\n'
    f'exec "{real_program("lp")}" "$@"\n')
(wrapper_bin / "lp").chmod(0o755)
wrapped = dict(base_env, PATH=f"{wrapper_bin}{os.pathsep}{os.environ['PATH']}", LANG="de_DE.UTF-8", LC_ALL="de_DE.UTF-8")
cases = [
    ({"deviceName": "Tarvik_Duplex", "copies": 0},
     ["-d", "Tarvik_Duplex", "-n", "1", "-o", "sides=one-sided", "-o", "Collate=True"]),
    ({"deviceName": " Tarvik_Duplex ", "copies": 5000, "duplexMode": "shortEdge", "color": False, "paper": "B5",
      "collate": False, "landscape": True},
     ["-d", "Tarvik_Duplex", "-n", "999", "-o", "sides=two-sided-short-edge", "-o", "Collate=False", "-o",
      "landscape", "-o", "ColorModel=Gray"]),
    ({"deviceName": "Tarvik_Duplex", "duplexMode": "longEdge", "paper": "Letter"},
     ["-d", "Tarvik_Duplex", "-n", "1", "-o", "sides=two-sided-long-edge", "-o", "Collate=True", "-o",
      "media=Letter"]),
]
for options, want in cases:
    lp_log.unlink(missing_ok=True)
    status, out = print_pdf(small, options, env=wrapped)
    check(status == 0 and re.fullmatch(r'\{"printed":true,"jobId":"Tarvik_Duplex-\d+"\}', out) is not None,
          f"{options}: {out}")
    log = lp_log.read_text().splitlines() if lp_log.exists() else []
    args = [line[4:] for line in log if line.startswith("arg ")]
    check(args[:-2] == want and args[-2] == "--" and re.fullmatch(r".*/tmp/print/Tarvik-print-[^/]+\.pdf", args[-1]),
          f"{options}: lp arguments {args}")
    env_lines = [line for line in log if not line.startswith("arg ")]
    check(env_lines == ["CUPS_SERVER=" + server, "LANG=C", "LC_ALL=C"], f"{options}: lp environment {env_lines}")
check(list(print_folder.iterdir()) == [], f"print folder after the jobs: {list(print_folder.iterdir())}")

# --- failures ------------------------------------------------------------------------------
status, out = print_pdf(small, {"deviceName": "NoSuchQueue"})
check(status == 1 and out == UNAVAILABLE, f"NoSuchQueue: {out}")
# A name that looks like an option stays lp's destination: it never reaches another server.
status, out = print_pdf(small, {"deviceName": "-h127.0.0.1:1"})
check(status == 1 and out == UNAVAILABLE, f"an option as the printer's name: {out}")
empty_bin = home / "empty-bin"
empty_bin.mkdir()
status, out = invoke("tarvik_print_printers", env=dict(base_env, PATH=str(empty_bin)))
check(status == 1 and out == NEEDS_CUPS, f"no CUPS clients: {out}")
status, out = invoke("tarvik_print_printers", env=dict(base_env, CUPS_SERVER="127.0.0.1:1"))
check(status == 1 and out == "Couldn't load the printer list: lpstat: Scheduler is not running.",
      f"no scheduler: {out}")
status, out = print_pdf(small, "not JSON")
check(status == 1 and out.startswith("Invalid printer settings: "), f"not JSON: {out}")
empty = home / "empty.pdf"
empty.write_bytes(b"")
status, out = print_pdf(empty, {"deviceName": "Tarvik_PDF"})
check(status == 1 and out == "The print copy is empty.", f"empty body: {out}")
check(list(print_folder.iterdir()) == [], f"print folder after the failures: {list(print_folder.iterdir())}")

# --- a corpus document through cups-pdf ----------------------------------------------------
source = embedded_font_document()
if source is None:
    print("the corpus print skipped: no corpus, or no document of it with only embedded fonts")
else:
    copy = home / "copy.pdf"
    count = pdf_pages(source)[0]
    r = run([DEV, "printcopy", source, json.dumps({"pages": list(range(1, count + 1)), "nup": 2, "paper": "A4"}),
             "-o", copy], timeout=300)
    check(r.returncode == 0, f"printcopy {source}: {r.stdout} {r.stderr}")
    before = pdf_outputs()
    status, out = print_pdf(copy, {"deviceName": "Tarvik_PDF", "copies": 1, "paper": "A4"})
    match = re.fullmatch(r'\{"printed":true,"jobId":"(Tarvik_PDF-\d+)"\}', out)
    check(status == 0 and match is not None, f"{source.name}: {out}")
    check(list(print_folder.iterdir()) == [], "print folder after the corpus job")
    if match:
        job = match.group(1)
        written = wait_for_output(server, job, before)
        check(written is not None, f"{job}: no completed job or cups-pdf file")
        if written:
            want_count, want_sizes = pdf_pages(copy)
            got_count, got_sizes = pdf_pages(written)
            check(got_count == want_count, f"{source.name}: {got_count} pages printed, the copy has {want_count}")
            for (w, h), (gw, gh) in zip(want_sizes, got_sizes):
                same = abs(w - gw) <= 1 and abs(h - gh) <= 1
                turned = abs(w - gh) <= 1 and abs(h - gw) <= 1
                check(same or turned, f"{source.name}: sheet {gw} x {gh} against {w} x {h}")
            share = word_share(words(copy), words(written))
            print(f"{source.name}: {want_count} sheets, {share:.3%} of the words")
            check(share >= 0.98, f"{source.name}: only {share:.1%} of the copy's words printed")

failures.end("printing through CUPS: the list, the options, the failures and cups-pdf's output hold")
