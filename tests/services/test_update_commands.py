"""The update commands through tarvik-invoke against the HTTPS fake of the maker's service
(--service-origin, --service-cacert) and opener stubs first on PATH: the two release-list
addresses in order, the Linux/x64 filter, the newest release, the three status shapes, the
download address rule, and install/apply."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from fake_service import INVOKE, RELEASE_PATHS, FakeService, Openers, scratch, test_env  # noqa: E402
from tarvik_test import Failures, need, run  # noqa: E402

need("curl", "openssl")
failures = Failures()
check = failures.check
home = scratch()
fake = FakeService(home)
openers = Openers(home)
env = test_env(home, openers)
DOWNLOAD_PAGE = fake.origin + "/pdf/download/"
MESSAGE = "Couldn't check for updates. Check your internet connection and try again."


def invoke(command, args=None, origin=None):
    argv = [INVOKE, command, *(["--json", json.dumps(args)] if args is not None else []), *fake.options(origin)]
    r = run(argv, env=env, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace").strip()


def check_updates(releases, first=(404, b"{}")):
    fake.clear()
    fake.answers = {RELEASE_PATHS[0]: first,
                    RELEASE_PATHS[1]: (200, json.dumps({"releases": releases}).encode())}
    code, out = invoke("tarvik_check_updates")
    if code != 0:
        check(False, f"check: {code} {out}")
        return {}
    text = json.loads(out)  # a JSON text
    return json.loads(text)


def linux(version, **more):
    return {"platform": "linux", "version": version, **more}


# First path 404, second a list: "available" with its notes, the two GETs in order.
status = check_updates([linux("2.1.18", arch="x64", notes="Faster search",
                              downloadUrl=fake.origin + "/files/tarvik-2.1.18.deb")])
check(list(status) == ["state", "version", "checkedAt", "notes", "downloadUrl", "releaseNotesUrl", "enabled"],
      f"available keys {list(status)}")
check(status.get("state") == "available" and status.get("version") == "2.1.18" and status.get("notes") == "Faster search",
      f"available: {status}")
check(status.get("downloadUrl") == fake.origin + "/files/tarvik-2.1.18.deb", f"allowed download kept: {status}")
check(status.get("releaseNotesUrl") == DOWNLOAD_PAGE and status.get("enabled") is True, f"release notes: {status}")
check(isinstance(status.get("checkedAt"), int) and status["checkedAt"] > 1_600_000_000_000, f"checkedAt {status}")
check([(m, p) for m, p, _, _ in fake.requests] == [("GET", RELEASE_PATHS[0]), ("GET", RELEASE_PATHS[1])],
      f"requests {[(m, p) for m, p, _, _ in fake.requests]}")

# A list at the first address ends the loop there.
fake.clear()
fake.answers = {RELEASE_PATHS[0]: (200, json.dumps({"releases": [linux("2.1.18")]}).encode())}
code, out = invoke("tarvik_check_updates")
check(code == 0 and [p for _, p, _, _ in fake.requests] == [RELEASE_PATHS[0]], f"first list used: {fake.requests}")

# Refused download addresses become the download page.
for url in ("http://127.0.0.1:1/x.deb", f"https://user@127.0.0.1:{fake.port}/x.deb", "https://example.org/x.deb"):
    status = check_updates([linux("2.2.0", downloadUrl=url)])
    check(status.get("downloadUrl") == DOWNLOAD_PAGE, f"{url}: {status}")

# The filter, the newest, ties.
cases = [
    ([linux("2.1.17")], "current", "2.1.17", None),
    ([linux("2.9.0", arch="arm64"), {"platform": "macos", "version": "3.0.0"}, linux("2.1.17")], "current", "2.1.17",
     None),
    ([linux("2.9.9", notes="old"), linux("2.10.0", notes="new")], "available", "2.10.0", "new"),
    ([linux("2.3.0", notes="earlier"), linux("2.3.0", arch="x64", notes="later")], "available", "2.3.0", "earlier"),
]
for releases, state, version, notes in cases:
    status = check_updates(releases)
    got = (status.get("state"), status.get("version"), status.get("notes") if notes else None)
    check(got == (state, version, notes), f"{releases}: {status}")
status = check_updates([linux("2.1.17")])
check(list(status) == ["state", "version", "checkedAt", "enabled"], f"current keys {list(status)}")

# Both paths failing: "error", and the command itself succeeds.
fake.clear()
fake.answers = {RELEASE_PATHS[0]: (500, b"{}"), RELEASE_PATHS[1]: (200, b"not json")}
code, out = invoke("tarvik_check_updates")
status = json.loads(json.loads(out)) if code == 0 else {}
check(list(status) == ["state", "version", "checkedAt", "message", "enabled"] and status.get("state") == "error"
      and status.get("message") == MESSAGE and status.get("version") == "2.1.17", f"error: {code} {out}")

# Apply: never downloads anything.
for args in ({}, {"url": None}, {"url": fake.origin + "/x.deb"}, {"url": "file:///bin/sh"}):
    fake.clear()
    code, out = invoke("tarvik_apply_update", args)
    check((code, json.loads(out) if code == 0 else out) == (0, '{"ok":false,"state":"available"}'), f"apply {args}: {out}")
    check(fake.requests == [], f"apply {args} made requests")

# Install: the allowed address, else the download page; the opener's answer.
for args, opened in (({}, DOWNLOAD_PAGE), ({"url": None}, DOWNLOAD_PAGE),
                     ({"url": "http://127.0.0.1/x.deb"}, DOWNLOAD_PAGE),
                     ({"url": "https://example.org/x.deb"}, DOWNLOAD_PAGE),
                     ({"url": fake.origin + "/x.deb"}, fake.origin + "/x.deb")):
    openers.clear()
    code, out = invoke("tarvik_install_update", args)
    check((code, out) == (0, "true") and openers.logged() == [f"xdg-open {opened}"],
          f"install {args}: {code} {out} {openers.logged()}")
openers.clear()
openers.set(all=1)
code, out = invoke("tarvik_install_update", {})
check((code, out) == (0, "false") and len(openers.logged()) == 4, f"no opener: {code} {out} {openers.logged()}")

failures.end("update commands: ok")
