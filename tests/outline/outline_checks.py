"""What the outline and inspect script tests share: the password that opens a corpus file,
qpdf's view of its outline, and running a job through tarvik-job."""
import json
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

# Files whose passwords the corpus README gives by name.
KNOWN_PASSWORDS = {
    "005-libreoffice-writer-password__libreoffice-writer-password.pdf": "openpassword",
    "pdf-example-password.original.pdf": "test",
}


def qpdf_opens(path, password):
    """None when qpdf cannot open the file with the password; else (encrypted, shown text)."""
    r = t.run(["qpdf", f"--password={password}", "--show-encryption", path], timeout=60)
    out = r.stdout.decode("latin-1")
    if r.returncode not in (0, 3) or "invalid password" in (out + r.stderr.decode("latin-1")):
        return None
    if "File is not encrypted" in out:
        return (False, out)
    if "Supplied password is" not in out:
        return None
    return (True, out)


def password_for(path):
    """(password or None for "no password needed", encrypted) for a file qpdf opens, else None.
    Encrypted files are tried with the password their name gives, the README's, and the empty
    one, in that order."""
    path = Path(path)
    candidates = []
    m = re.search(r"U=([^,=]+?)(?:,|\.pdf$)", path.name)
    if m:
        candidates.append(m.group(1))
    if path.name in KNOWN_PASSWORDS:
        candidates.append(KNOWN_PASSWORDS[path.name])
    candidates.append("")
    for pw in candidates:
        opened = qpdf_opens(path, pw)
        if opened is None:
            continue
        encrypted, _ = opened
        if not encrypted:
            return (None, False)
        return (pw, True)
    return None


def qpdf_json(path, password, *extra, timeout=120):
    args = ["qpdf", "--json"] + list(extra)
    if password:
        args.append(f"--password={password}")
    r = t.run(args + [path], timeout=timeout)
    if r.returncode not in (0, 3) or not r.stdout:
        return None
    try:
        return json.loads(r.stdout)
    except ValueError:
        return None


def qpdf_outlines(path, password):
    data = qpdf_json(path, password, "--json-key=outlines")
    return None if data is None else data.get("outlines")


def qpdf_pages(path, password):
    """The page objects' numbers in page order, from qpdf."""
    data = qpdf_json(path, password, "--json-key=pages")
    if data is None:
        return None
    return [int(p["object"].split()[0]) for p in data.get("pages", [])]


def run_job(job, path, options=None, out=None, timeout=300):
    """(answer, why): the job's one-line answer as JSON, or None with the reason."""
    args = [t.tool("tarvik-job/tarvik-job"), job, path, json.dumps(options or {})]
    if out is not None:
        args += ["-o", out]
    r = t.run(args, timeout=timeout)
    if r.returncode is None:
        return None, "timed out"
    if r.returncode not in (0, 1):
        return None, f"exit {r.returncode}: {r.stderr.decode(errors='replace')[:300]}"
    try:
        return json.loads(r.stdout), None
    except ValueError:
        return None, f"not JSON: {r.stdout[:200]!r}"


def options_with(password, **more):
    options = dict(more)
    if password:
        options["password"] = password
    return options


def flatten(items, key="children"):
    """Items in pre-order: an item, its descendants, then its next sibling."""
    out = []
    stack = list(reversed(items))
    while stack:
        item = stack.pop()
        out.append(item)
        stack.extend(reversed(item.get(key, [])))
    return out


def qpdf_expected_page(item, pages):
    """The page qpdf's outline item points at, as readOutline reads it: qpdf's own
    destpageposfrom1, or, for a destination dictionary (which qpdf leaves unresolved), the
    page its D names. "index" for a destination naming its page by number, which qpdf does
    not resolve; None for no page."""
    if item.get("destpageposfrom1") is not None:
        return item["destpageposfrom1"]
    dest = item.get("dest")
    if isinstance(dest, dict):
        dest = dest.get("/D")
    if isinstance(dest, list) and dest:
        first = dest[0]
        if isinstance(first, str) and first.endswith(" R"):
            number = int(first.split()[0])
            return pages.index(number) + 1 if number in pages else None
        if isinstance(first, (int, float)) and not isinstance(first, bool):
            return "index"
    return None
