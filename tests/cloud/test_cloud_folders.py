"""Synced folders through tarvik-invoke in a home the test makes: detection of each
provider's folders, connecting (0600 compact records in order, the program folder made),
repairs of a deleted root, disconnecting, the folder chooser (the zenity stand-in), showing
the folder (a file manager on a private session bus, else the opener), the account's
sign-in table, and 40 runs at once changing the connections file."""
import json
import os
import shutil
import stat
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "open_save"))
sys.path.insert(0, str(HERE.parent / "services"))
sys.path.insert(0, str(HERE.parent / "support"))
from common import Session  # noqa: E402
from fake_service import Openers  # noqa: E402
from tarvik_test import BUILD, Failures, run, scratch, tool  # noqa: E402

failures = Failures()
check = failures.check
home = scratch()
session = Session(home)
openers = Openers(home / "openers")
env = session.env(HOME=str(home), PATH=f"{session.bin}{os.pathsep}{openers.bin}{os.pathsep}{os.environ['PATH']}")
for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY"):
    env.pop(name, None)
env["XDG_RUNTIME_DIR"] = str(home)
app_dir = home / "data" / "app.tarvik"
connections = app_dir / "cloud-connections.json"
storage = home / "Library" / "CloudStorage"


def invoke(command, args=None, environment=None):
    argv = [command] + (["--json", json.dumps(args)] if args is not None else [])
    code, lines = session.invoke(*argv, env=environment or env)
    return code, lines[0] if lines else ""


def answer(command, args=None):
    code, out = invoke(command, args)
    check(code == 0, f"{command} {args}: {code} {out}")
    try:
        return json.loads(out)
    except ValueError:
        return out


def stored():
    return json.loads(connections.read_text()) if connections.exists() else None


# Nothing anywhere: not connected, connecting says the display name three times.
status = answer("tarvik_cloud_status", {"provider": "dropbox"})
check(status == {"available": True, "connected": False, "email": "", "name": "", "rootFolder": "", "folder": "",
                 "accounts": [], "persistent": True, "renewable": True, "provider": "dropbox"}, f"empty: {status}")
r = answer("tarvik_cloud_connect", {"provider": "onedrive"})
check(r == {"ok": False, "error": "No OneDrive folder was selected. Choose your synced OneDrive folder or open "
                                  "OneDrive in your browser."}, f"connect nothing: {r}")
check(invoke("tarvik_cloud_status", {"provider": "Google"}) == (1, "Unknown cloud provider."), "provider case")

# The edge cases of detection.
archived = storage / "GoogleDrive-a@b.c (1)" / "My Drive"
for d in (archived / "x", storage / "GoogleDrive-x@y.z" / "one", storage / "GoogleDrive-x@y.z" / "two",
          home / "Google Drive", storage / "Dropbox", storage / "Dropbox-Team" / "t", storage / "OneDrive-Personal",
          storage / "OneDrive-SharedLibraries-Org", storage / "OneDriveCloudTemp"):
    d.mkdir(parents=True, exist_ok=True)
google = answer("tarvik_cloud_status", {"provider": "google"})["accounts"]
check([(a["label"], a["email"], a["isArchived"], a["itemCount"]) for a in google] ==
      [("x@y.z", "x@y.z", False, 2), ("Google Drive", "Google Drive", False, 0), ("a@b.c (1)", "a@b.c", True, 1)],
      f"google accounts: {google}")
check(google[2]["rootFolder"] == str(archived) and google[2]["tarvikFolder"] == str(archived / "Tarvik")
      and list(google[0]) == ["provider", "label", "email", "rootFolder", "tarvikFolder", "itemCount", "isArchived"],
      f"google roots: {google}")
dropbox = answer("tarvik_cloud_status", {"provider": "dropbox"})["accounts"]
check([(a["label"], a["email"]) for a in dropbox] == [("Team", "Team"), ("Dropbox", "")], f"dropbox: {dropbox}")
onedrive = answer("tarvik_cloud_status", {"provider": "onedrive"})["accounts"]
check([a["label"] for a in onedrive] == ["Personal"], f"onedrive: {onedrive}")

# Connect: compact 0600 JSON, record keys in order, Tarvik/ made.
r = answer("tarvik_cloud_connect", {"provider": "google"})
record = stored()["google"]
check(r["ok"] is True and r["status"]["connected"] and r["status"]["rootFolder"] == google[0]["rootFolder"]
      and r["status"]["name"] == "Google Drive", f"connect: {r}")
check(list(record) == ["connected", "rootFolder", "folder", "email", "label", "connectedAt"]
      and (storage / "GoogleDrive-x@y.z" / "Tarvik").is_dir(), f"record: {record}")
check(stat.S_IMODE(connections.stat().st_mode) == 0o600 and b" " not in connections.read_bytes().replace(b"x@y.z", b"")
      .replace(b"Google Drive", b"").replace(b"(1)", b""), f"file: {connections.read_bytes()}")
check(invoke("tarvik_cloud_connect", {"provider": "google", "folder": str(home)}) ==
      (1, "Choose the cloud folder with the folder picker."), "connect a folder not detected")
# An archived Drive folder ("(1)") gives way to a live one that holds something.
r = answer("tarvik_cloud_connect", {"provider": "google", "folder": str(archived)})
check(r["ok"] and r["status"]["rootFolder"] == google[0]["rootFolder"]
      and stored()["google"]["rootFolder"] == google[0]["rootFolder"], f"connect archived folder: {r}")

# The profile's e-mail in another case sorts its folder first even when archived.
app_dir.mkdir(parents=True, exist_ok=True)
(app_dir / "account-profile.json").write_text('{"email":"A@B.C"}')
first = answer("tarvik_cloud_status", {"provider": "google"})["accounts"][0]
check(first["email"] == "a@b.c", f"profile first: {first}")
(app_dir / "account-profile.json").unlink()

# A deleted root is replaced by the best detected folder; with nothing detected it reads
# not connected and the entry stays.
answer("tarvik_cloud_connect", {"provider": "dropbox"})
shutil.rmtree(storage / "Dropbox-Team")
s = answer("tarvik_cloud_status", {"provider": "dropbox"})
check(s["connected"] and s["rootFolder"] == str(storage / "Dropbox") and stored()["dropbox"]["rootFolder"] ==
      str(storage / "Dropbox"), f"repaired: {s}")
shutil.rmtree(storage / "Dropbox")
s = answer("tarvik_cloud_status", {"provider": "dropbox"})
check(not s["connected"] and "dropbox" in stored(), f"gone: {s} {stored()}")
# A record with only its folder, named Tarvik, stands for the folder's parent.
plain = home / "Sync" / "Papers"
plain.mkdir(parents=True)
data = stored()
data["box"] = {"connected": True, "folder": str(plain / "Tarvik")}
connections.write_text(json.dumps(data))
s = answer("tarvik_cloud_status", {"provider": "box"})
check(s["connected"] and s["rootFolder"] == str(plain) and s["email"] == "Papers", f"folder only: {s}")
# Disconnecting: the last entry takes the removed one's place; an absent one still rewrites.
before = list(stored())
s = answer("tarvik_cloud_disconnect", {"provider": before[0]})
check(list(stored()) == [before[-1]] + before[1:-1] and not s["connected"], f"swap remove: {before} {list(stored())}")
os.utime(connections, (0, 0))
answer("tarvik_cloud_disconnect", {"provider": "onedrive"})
check(connections.stat().st_mtime > 0, "absent entry rewrites")

# The folder chooser: a folder connects with its own label; Tarvik connects its parent.
session.answer(plain)
r = answer("tarvik_cloud_choose_folder", {"provider": "onedrive"})
check(r["ok"] and r["status"]["rootFolder"] == str(plain) and stored()["onedrive"]["label"] == "Papers"
      and "--directory" in (session.dialog_args() or []), f"choose: {r} {session.dialog_args()}")
session.answer(plain / "Tarvik")
r = answer("tarvik_cloud_choose_folder", {"provider": "onedrive"})
check(r["ok"] and r["status"]["rootFolder"] == str(plain), f"choose Tarvik: {r}")
session.answer(None, status=1)
check(answer("tarvik_cloud_choose_folder", {"provider": "onedrive"}) ==
      {"ok": False, "error": "Folder selection was cancelled."}, "cancel")

# Showing the folder: the file manager's ShowItems, else the opener, else false.
fake_fm = BUILD / "tests" / "tarvik-fake-file-manager"
if fake_fm.exists():
    shown = home / "shown.log"
    script = home / "reveal.sh"
    script.write_text(f'#!/bin/sh\n"{fake_fm}" "{shown}" > "{home}/fm.out" &\n'
                      f'for i in $(seq 100); do grep -q ready "{home}/fm.out" 2>/dev/null && break; sleep 0.05; done\n'
                      f'exec "{tool("tarvik-invoke/tarvik-invoke")}" tarvik_cloud_reveal_folder --json \'{{"provider":"onedrive"}}\'\n')
    script.chmod(0o755)
    openers.clear()
    r = run(["dbus-run-session", "--", str(script)], env=env, timeout=60)
    check(r.stdout.strip() == b"true" and shown.read_text().splitlines() == [plain.as_uri()] and openers.logged() == [],
          f"ShowItems: {r.stdout} {r.stderr[-300:]} {shown.read_text() if shown.exists() else None}")
openers.clear()
check(invoke("tarvik_cloud_reveal_folder", {"provider": "onedrive"}) == (0, "true")
      and openers.logged() == [f"xdg-open {plain}"], f"opener: {openers.logged()}")
openers.set(all=1)
check(invoke("tarvik_cloud_reveal_folder", {"provider": "onedrive"}) == (0, "false"), "no way to show")
openers.set()
check(invoke("tarvik_cloud_reveal_folder", {"provider": "dropbox"}) == (0, "false"), "not connected")

# The account: the sign-in table.
cases = [
    ({"provider": "Apple", "email": "p@q.r"}, ("google", "p@q.r", "google:p@q.r", "p")),
    ({"provider": "email", "email": " A@B.C "}, ("email", "A@B.C", "email:a@b.c", "A")),
    ({"provider": "email", "email": "a@b", "name": "  Ann  "}, ("email", "a@b", "email:a@b", "Ann")),
    ({"provider": "google"}, ("google", "x@y.z", "google:x@y.z", "x")),
]
for args, want in cases:
    r = answer("tarvik_account_signin", args)
    p = r["status"]["profile"] if isinstance(r, dict) else None
    check(p is not None and (p["provider"], p["email"], p["subject"], p["name"]) == want
          and list(p) == ["provider", "subject", "email", "name"], f"sign-in {args}: {r}")
check(invoke("tarvik_account_signin", {"provider": "email", "email": "nobody"}) ==
      (1, "Please enter a valid email address."), "no @")
# A Google sign-in connects the folder of its e-mail; an Apple one leaves the file alone.
answer("tarvik_account_signin", {"provider": "google", "email": "A@B.C"})
check(stored()["google"]["rootFolder"] == str(archived), f"google sign-in connects: {stored()}")
before = connections.read_bytes()
os.utime(connections, (0, 0))
answer("tarvik_account_signin", {"provider": "apple", "email": "z@z.z"})
check(connections.read_bytes() == before and connections.stat().st_mtime == 0, "apple leaves connections")
s = answer("tarvik_account_signout")
check(s["profile"] is None and s["providers"]["google"]["available"] is True and len(s["detectedAccounts"]) == 3
      and list(s) == ["profile", "providers", "detectedAccounts", "persistent", "renewable", "needsReconnect"], f"{s}")
check(answer("tarvik_cloud_status", {"provider": "google"})["connected"], "sign-out keeps the Drive connection")
(app_dir / "account-profile.json").write_text('{"name":"x"}')
check(answer("tarvik_account_status")["profile"] is None, "profile without email")

# 40 runs at once: two providers connected, two disconnected, nothing lost.
for name in ("Box", "Dropbox-d", "OneDrive-o"):
    (storage / name).mkdir(parents=True, exist_ok=True)
answer("tarvik_cloud_connect", {"provider": "box"})
answer("tarvik_cloud_connect", {"provider": "onedrive"})
answer("tarvik_cloud_disconnect", {"provider": "google"})
jobs = [("tarvik_cloud_connect", p) if p in ("google", "dropbox") else ("tarvik_cloud_disconnect", p)
        for p in ("google", "dropbox", "box", "onedrive") for _ in range(10)]
with ThreadPoolExecutor(40) as pool:
    results = list(pool.map(lambda j: invoke(j[0], {"provider": j[1]}), jobs))
check(all(code == 0 for code, _ in results), f"concurrent runs: {[r for r in results if r[0] != 0][:3]}")
check(sorted(stored()) == ["dropbox", "google"], f"after 40 runs: {stored()}")

failures.end("synced folders: detection, connections, chooser, reveal, account and concurrency")
