"""Every page of every corpus PDF walks (`tarvik-dev walk`, the text walk with soft masks)
without a failure other than the walk's own limit sentences, and the driver neither
crashes nor hangs. Encrypted files are opened with the passwords the corpus names; files
whose password is unknown, and files the load refuses, are counted and left out."""
import re
from concurrent.futures import ThreadPoolExecutor

import walk_oracles as w
from walk_oracles import t

# The sentences a walk may end with on hostile or damaged content.
LIMITS = {
    "This PDF has form objects nested too deeply.",
    "This PDF has an oversized content operation.",
    "This page has too much content to process safely.",
    "This page has an unterminated inline image.",
    "This PDF has too much content to process safely.",
    "This page nests graphics states too deeply to process safely.",
    "This page has too much text to process safely.",
    "This PDF has content nested too deeply.",
    "This PDF has an oversized content array.",
    "This page has an invalid content operator.",
    "This PDF has an oversized character map.",
}
KNOWN_PASSWORDS = {
    "005-libreoffice-writer-password__libreoffice-writer-password.pdf": "openpassword",
    "pdf-example-password.original.pdf": "test",
}


def passwords(path):
    found = [""] + re.findall(r"[UO]=([^,]+?)(?=,|\.pdf$)", path.name)
    if path.name in KNOWN_PASSWORDS:
        found.append(KNOWN_PASSWORDS[path.name])
    return list(dict.fromkeys(found))


def walk(path):
    """("walked", pages, limit failures, other failures), or a reason it was left out."""
    password = None
    for p in passwords(path):
        r = t.run([w.DEV, "auth", str(path), p])
        out = r.stdout.decode(errors="replace")
        if '"result":"none","handler":null' in out or r.returncode == 0:
            password = p
            break
    if password is None:
        return ("no password",)
    r = t.run([w.DEV, "walk", str(path), "--password", password], timeout=600)
    if r.returncode is None:
        return ("walked", 0, [], ["timed out"])
    if r.returncode == 1 and not r.stdout:
        return ("not loaded",)
    if r.returncode != 0:
        return ("walked", 0, [], [f"exit {r.returncode}: {r.stderr.decode(errors='replace')[-300:]}"])
    pages = w.json_lines(r.stdout)
    limits = [f"page {p['page']}: {p['error']}" for p in pages if p.get("error") in LIMITS]
    others = [f"page {p['page']}: {p['error']}" for p in pages if "error" in p and p["error"] not in LIMITS]
    return ("walked", len(pages), limits, others)


def main():
    files = t.corpus_pdfs(hard=KNOWN_PASSWORDS)
    failures = t.Failures()
    with ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(walk, files))
    left_out = {}
    pages = 0
    for path, result in zip(files, results):
        name = path.relative_to(t.CORPUS)
        if result[0] != "walked":
            left_out[result[0]] = left_out.get(result[0], 0) + 1
            continue
        pages += result[1]
        for limit in result[2]:
            print(f"{name} {limit}")
        for other in result[3]:
            failures.add(f"{name} {other}")
    print(f"{pages} pages walked; left out: {left_out}")
    failures.check(pages > files.share(1000), f"only {pages} pages walked")
    failures.finish(len(files))


if __name__ == "__main__":
    main()
