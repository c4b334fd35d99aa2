"""The printing commands against stand-ins for lpstat, lpoptions, lp and the desktop's
openers, first on PATH: the parsing rules a real scheduler does not show on demand (state
reasons, a printer listed twice, no default, lp's errors and request ids), the copy removed
on every path of a job, the viewer route and the pruning of the print folder."""
import json
import os
import stat
import sys
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import Failures, run, scratch, tool  # noqa: E402

INVOKE = tool("tarvik-invoke/tarvik-invoke")
UNAVAILABLE = "This printer isn't available. Refresh the list or choose another printer."
OPENED = "The print copy is open in your PDF viewer. Print it from there."
NOT_OPENED = "Couldn't open the print copy. Save a copy and print it from your PDF viewer."
failures = Failures()
check = failures.check
home = scratch()
bin_dir = home / "bin"
bin_dir.mkdir()
canned = home / "canned"
canned.mkdir()
log = home / "log"
print_folder = home / "data" / "app.tarvik" / "tmp" / "print"
PDF = b"%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n"
body = home / "copy.pdf"
body.write_bytes(PDF)


def stub(name, script):
    path = bin_dir / name
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(0o755)


def canned_answer(name):
    """A stand-in that logs its arguments and environment, copies a file argument, then prints
    canned/NAME-ARGS.out and .err (arguments joined by "_") and exits with canned/NAME-ARGS.status."""
    stub(name, f'''key="{name}$(printf '_%s' "$@" | tr '/ ' '--')"
{{ printf '{name}'; printf ' [%s]' "$@"; printf '\\n'; }} >> "{log}"
env | grep -E '^(LC_ALL|LANG|CUPS_SERVER)=' | sort | sed 's/^/  env /' >> "{log}"
for a in "$@"; do case "$a" in *.pdf) [ -f "$a" ] && cp -p "$a" "{home}/seen.pdf";; esac; done
cat "{canned}/$key.out" 2>/dev/null
cat "{canned}/$key.err" >&2 2>/dev/null
exit $(cat "{canned}/$key.status" 2>/dev/null || echo 0)
''')


def answer(key, out="", err="", status=0):
    (canned / f"{key}.out").write_text(out)
    (canned / f"{key}.err").write_text(err)
    (canned / f"{key}.status").write_text(str(status))


def clear():
    for f in canned.iterdir():
        f.unlink()
    log.unlink(missing_ok=True)
    (home / "seen.pdf").unlink(missing_ok=True)


for name in ("lpstat", "lpoptions", "lp", "xdg-open", "gio", "sensible-browser", "x-www-browser"):
    canned_answer(name)
env = dict(os.environ, XDG_DATA_HOME=str(home / "data"), CUPS_SERVER="127.0.0.1:6310",
           PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}", LANG="tr_TR.UTF-8", LC_ALL="tr_TR.UTF-8")


def invoke(*args, environment=None):
    r = run([INVOKE, *args], env=environment or env, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace").strip()


def logged():
    return log.read_text().splitlines() if log.exists() else []


def print_pdf(options):
    args = ["tarvik_print_pdf", "--body-file", body]
    if options is not None:
        args += ["--header", "x-tarvik-options=" + urllib.parse.quote(json.dumps(options), safe="")]
    return invoke(*args)


# --- listing ----------------------------------------------------------------------------------
def printers_with(e_out, d_out, p_out, options, p_status=0, p_err=""):
    clear()
    answer("lpstat_-e", e_out)
    answer("lpstat_-d", d_out)
    answer("lpstat_-p", p_out, p_err, p_status)
    for name, (plain, listing) in options.items():
        answer(f"lpoptions_-p_{name}", plain)
        answer(f"lpoptions_-p_{name}_-l", listing)
    status, out = invoke("tarvik_print_printers")
    return json.loads(out) if status == 0 else out


DUPLEX = "PageSize/Media Size: *A4 Letter\nDuplex/2-Sided Printing: *None DuplexNoTumble DuplexTumble\n"
got = printers_with(
    "Quoted\nConnecting\nOff\nTwice\n  Twice  \n\nHeld\nNone\n",
    "system default destination: Twice\n",
    "printer Held disabled since now -\n\treason unknown\nprinter None is idle.\n",
    {"Quoted": ("copies=1 printer-state-reasons='media-empty' x=1", ""),
     "Connecting": ("printer-state-reasons=connecting-to-device", DUPLEX),
     "Off": ('printer-state-reasons="Offline-Report"', "duplex/x: *None DuplexTumble\n"),
     "Twice": ("printer-state-reasons=none", "Option1/Duplexer: *False True\n"),
     "Held": ("printer-state-reasons=none", DUPLEX),
     "None": ("", "")})
want = [("Quoted", False, 2, "error", False), ("Connecting", False, 128, "offline", True),
        ("Off", False, 128, "offline", True), ("Twice", True, 0, "ready", False),
        ("Held", False, 1, "paused", True), ("None", False, 0, "ready", False)]
check(isinstance(got, list) and [(p["name"], p["isDefault"], p["status"], p["state"], p["supportsDuplex"])
                                 for p in got] == want, f"listing {got}")
calls = [line for line in logged() if not line.startswith("  env")]
check(calls[:3] == ["lpstat [-e]", "lpstat [-d]", "lpstat [-p]"] and "lpoptions [-p] [Twice] [-l]" in calls
      and sum(c == "lpoptions [-p] [Twice]" for c in calls) == 1, f"client calls {calls}")
envs = {line for line in logged() if line.startswith("  env")}
check(envs == {"  env CUPS_SERVER=127.0.0.1:6310", "  env LANG=C", "  env LC_ALL=C"}, f"client environment {envs}")

got = printers_with("A_b_c\n", "no system default destination\n", "", {"A_b_c": ("", "")})
check(isinstance(got, list) and [(p["displayName"], p["isDefault"]) for p in got] == [("A b c", False)],
      f"no default: {got}")
# lpoptions failing leaves the state ready and one-sided printing.
clear()
answer("lpstat_-e", "Broken\n")
answer("lpoptions_-p_Broken", "printer-state-reasons=media-jam", "lpoptions: Unable", 1)
answer("lpoptions_-p_Broken_-l", DUPLEX, "", 1)
status, out = invoke("tarvik_print_printers")
check(status == 0 and json.loads(out)[0]["state"] == "error" and json.loads(out)[0]["supportsDuplex"],
      f"lpoptions' status is not looked at: {out}")
check(printers_with("", "", "", {}, 1, "lpstat: No destinations added.") == [], "no printers at all")
got = printers_with("", "", "", {}, 1, "lpstat: Forbidden")
check(got == "Couldn't load the printer list: lpstat: Forbidden", f"-e empty, -p failing: {got}")
clear()
answer("lpstat_-e", "", "lpstat: boom\n", 1)
check(invoke("tarvik_print_printers") == (1, "Couldn't load the printer list: lpstat: boom"), "lpstat -e failing")
answer("lpstat_-e", "", "", 2)
check(invoke("tarvik_print_printers") == (1, "Couldn't load the printer list: the print service returned exit status: 2"),
      "lpstat -e failing silently")
only_stubs = dict(env, PATH=str(bin_dir))
(bin_dir / "lpstat").unlink()
check(invoke("tarvik_print_printers", environment=only_stubs)[1].startswith("Printer discovery needs CUPS."), "no lpstat")
(bin_dir / "lpstat").write_text("")
(bin_dir / "lpstat").chmod(0o644)
status, out = invoke("tarvik_print_printers", environment=only_stubs)
check((status, out) == (1, "Couldn't load the printer list: Permission denied (os error 13)"),
      f"lpstat not runnable: {out}")
canned_answer("lpstat")

# --- print jobs -------------------------------------------------------------------------------
jobs = [
    ("request id is Q-7 (1 file(s))\n", "", 0, {"printed": True, "jobId": "Q-7"}),
    ("queued\n", "", 0, {"printed": True, "jobId": None}),
    ("", "lp: The printer or class DOES NOT EXIST.\n", 1, UNAVAILABLE),
    ("", "lp: Unknown destination \"Q\".", 1, UNAVAILABLE),
    ("", "lp: Error - No such file or directory\n", 1, UNAVAILABLE),
    ("", "lp: Out of paper\n", 1, "The printer didn't accept the job: lp: Out of paper"),
    ("", "", 3, "The printer didn't accept the job: the print service returned exit status: 3"),
]
for out_text, err_text, code, want in jobs:
    clear()
    # The stand-in answers any copy path: its key holds the path, so it is written for the copy's
    # name once lp is called; a wrapper script does that here.
    stub("lp", f'''printf '%s\\n' "$@" > "{log}"
env | grep -E '^(LC_ALL|LANG|CUPS_SERVER)=' | sort >> "{log}"
for a in "$@"; do last="$a"; done
[ -f "$last" ] && cp -p "$last" "{home}/seen.pdf"
printf '%s' '{out_text}'
printf '%s' '{err_text.replace("'", "")}' >&2
exit {code}
''')
    status, out = print_pdf({"deviceName": "Q"})
    result = json.loads(out) if status == 0 else out
    check(result == want, f"lp answering {out_text!r} {err_text!r} {code}: {out}")
    check(list(print_folder.iterdir()) == [], f"copy left after lp {code}")
    seen = home / "seen.pdf"
    check(seen.exists() and seen.read_bytes() == PDF and stat.S_IMODE(seen.stat().st_mode) == 0o600,
          "lp did not get the copy, mode 0600")
    lines = logged()
    args, lp_env = lines[:-3], lines[-3:]
    check(args[:-1] == ["-d", "Q", "-n", "1", "-o", "sides=one-sided", "-o", "Collate=True", "--"]
          and args[-1].startswith(str(print_folder) + "/Tarvik-print-"), f"lp arguments {args}")
    check(lp_env == ["CUPS_SERVER=127.0.0.1:6310", "LANG=C", "LC_ALL=C"], f"lp environment {lp_env}")
(bin_dir / "lp").unlink()
status, out = invoke("tarvik_print_pdf", "--body-file", body, "--header", "x-tarvik-options=%7B%7D",
                     environment=only_stubs)
check((status, out) == (1, "The printer didn't accept the job: No such file or directory (os error 2)"),
      f"lp missing: {out}")
check(list(print_folder.iterdir()) == [], "copy left when lp could not start")
canned_answer("lp")

# --- the viewer route -------------------------------------------------------------------------
clear()
status, out = print_pdf(None)
opened = [line for line in logged() if line.startswith("xdg-open")]
check((status, out) == (1, OPENED), f"viewer route: {out}")
copies = list(print_folder.iterdir())
check(len(copies) == 1 and opened == [f"xdg-open [{copies[0]}]"] if copies else False, f"opener got {opened}")
if copies:
    check(copies[0].name.startswith("Tarvik-print-") and copies[0].read_bytes() == PDF
          and stat.S_IMODE(copies[0].stat().st_mode) == 0o600, "the opened copy: name, bytes, mode 0600")
check(not any(line.startswith("lp ") for line in logged()), "lp ran on the viewer route")
clear()
for opener in ("xdg-open", "gio", "sensible-browser", "x-www-browser"):
    stub(opener, f'printf "{opener} %s\\n" "$*" >> "{log}"; exit 1\n')
before = set(print_folder.iterdir())
status, out = print_pdf(None)
tried = [line.split()[0] for line in logged()]
check((status, out) == (1, NOT_OPENED), f"no opener: {out}")
check(tried == ["xdg-open", "gio", "sensible-browser", "x-www-browser"], f"openers tried {tried}")
check(set(print_folder.iterdir()) == before, "the copy no opener took stays")

# --- pruning ------------------------------------------------------------------------------------
for f in print_folder.iterdir():
    f.unlink()
old, young, future = print_folder / "old.pdf", print_folder / "young.pdf", print_folder / "future.pdf"
for f in (old, young, future):
    f.write_bytes(PDF)
now = time.time()
os.utime(old, (now - 61 * 60, now - 61 * 60))
os.utime(young, (now - 59 * 60, now - 59 * 60))
os.utime(future, (now + 3600, now + 3600))
(print_folder / "folder").mkdir()
os.utime(print_folder / "folder", (now - 7200, now - 7200))
stub("lp", "exit 0\n")
status, out = print_pdf({})
check(status == 0, f"print with stale files: {out}")
left = sorted(p.name for p in print_folder.iterdir())
check(left == ["folder", "future.pdf", "young.pdf"], f"after pruning: {left}")

# Settings that are not JSON, or of the wrong types, never reach lp.
for bad in ("not JSON", '{"copies":-1}', '{"copies":2.5}', '{"deviceName":7}', '{"color":"no"}', "[]"):
    clear()
    r = run([INVOKE, "tarvik_print_pdf", "--body-file", body, "--header",
             "x-tarvik-options=" + urllib.parse.quote(bad, safe="")], env=env)
    out = r.stdout.decode().strip()
    check(r.returncode == 1 and out.startswith("Invalid printer settings: "), f"{bad}: {out}")
empty = home / "empty.pdf"
empty.write_bytes(b"")
check(invoke("tarvik_print_pdf", "--body-file", empty) == (1, "The print copy is empty."), "empty copy, no header")

failures.end("printing's parsing rules, jobs, viewer route and pruning hold against the stand-ins")
