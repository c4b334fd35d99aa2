"""What the text tests read from our drivers and from the outside tools: the structured
text of `tarvik-dev stext`, the reports of `tarvik-job extractText` and `search`, the lines
of `mutool draw -F stext`, and the words of `pdftotext -bbox` and `-raw`."""
import html
import json
import re
import subprocess
import sys
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
JOB = t.tool("tarvik-job")

WHITE = "\t\n\x0b\x0c\r \xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000\ufeff"
WHITE_RUN = re.compile("[" + WHITE + "]+")


def collapse(text):
    return WHITE_RUN.sub(" ", text).strip(WHITE)


def json_lines(data):
    # Our JSON may hold U+2028 and friends raw: split on line feeds only.
    return [json.loads(line) for line in data.decode("utf-8").split("\n") if line]


def stext_pages(path, pages="all", password=None, timeout=900):
    args = [DEV, "stext", path, pages] + (["--password", password] if password else [])
    r = t.run(args, timeout=timeout)
    if r.returncode != 0:
        raise RuntimeError(f"stext {path}: {r.stderr.decode(errors='replace')}")
    return json_lines(r.stdout)


def job(name, path, options=None, timeout=900):
    """The report (or failure answer) of one job, and the exit status."""
    r = t.run([JOB, name, path, json.dumps(options or {})], timeout=timeout)
    if r.returncode not in (0, 1):
        raise RuntimeError(f"{name} {path}: {r.returncode} {r.stderr.decode(errors='replace')}")
    return json.loads(r.stdout.decode("utf-8")), r.returncode


LINE = re.compile(rb"<line\b[^>]*>(.*?)</line>", re.S)
CHAR = re.compile(rb'<char\b[^>]*\bc="([^"]*)"')


def mutool_lines(path, timeout=900):
    """Per page, the line texts of `mutool draw -F stext` (each line's characters)."""
    r = t.run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", path], timeout=timeout)
    pages = []
    for chunk in r.stdout.split(b"<page ")[1:]:
        lines = []
        for m in LINE.finditer(chunk):
            lines.append("".join(html.unescape(c.decode("utf-8", "replace")) for c in CHAR.findall(m.group(1))))
        pages.append(lines)
    return pages


def wildcard(text):
    """A U+FFFD of ours (a glyph the file gives no text for; mutool may read one from tables
    of its own) stands for any one character of theirs."""
    return re.compile("".join("." if ch == "\ufffd" else re.escape(ch) for ch in text), re.S)


def line_agreement(ours, theirs):
    """How our non-blank lines (white space collapsed) stand against theirs, one to one:
    (checked, equal, pieces, missed). A line of ours that equals none of theirs may be a piece
    of one: page text starts a line wherever the content goes back along it or jumps by 0.8
    of the font size, where mutool, ordering by position, keeps one line (a listing's line
    number drawn after its code, a footnote mark); the piece is then taken out of that line,
    so that no character of theirs counts twice."""
    pool = Counter(collapse(x) for x in theirs)
    remainders = []
    checked = equal = pieces = 0
    missed = []
    pending = []
    for text in ours:
        c = collapse(text)
        if not c:
            continue
        checked += 1
        key = c
        if pool[c] == 0 and "\ufffd" in c:
            pattern = wildcard(c)
            key = next((x for x, n in pool.items() if n > 0 and len(x) == len(c) and pattern.fullmatch(x)), c)
        if pool[key] > 0:
            pool[key] -= 1
            equal += 1
        else:
            pending.append(c)
    for line, n in pool.items():
        remainders += [line] * n
    for c in pending:
        pattern = wildcard(c.strip())
        for i, line in enumerate(remainders):
            m = pattern.search(line)
            if m:
                remainders[i] = line[: m.start()] + "\0" + line[m.end():]
                pieces += 1
                break
        else:
            missed.append(c)
    return checked, equal, pieces, missed


WORD = re.compile(r'<word xMin="([^"]*)" yMin="([^"]*)" xMax="([^"]*)" yMax="([^"]*)">([^<]*)</word>')


def pdftotext_words(path, extra=(), timeout=900):
    """Per page, the words of `pdftotext -cropbox -bbox`: (xMin, yMin, xMax, yMax, text)."""
    r = t.run(["pdftotext", "-q", "-cropbox", "-bbox", *extra, path, "-"], timeout=timeout)
    pages = []
    for chunk in r.stdout.decode("utf-8", "replace").split("<page ")[1:]:
        pages.append([(float(a), float(b), float(c), float(d), html.unescape(e)) for a, b, c, d, e in WORD.findall(chunk)])
    return pages


def pdftotext_raw(path, extra=(), timeout=900):
    """Per page, the text of `pdftotext -raw` (pages end with a form feed)."""
    r = t.run(["pdftotext", "-q", "-raw", *extra, path, "-"], timeout=timeout)
    pages = r.stdout.decode("utf-8", "replace").split("\f")
    return pages[:-1] if pages and pages[-1] == "" else pages
