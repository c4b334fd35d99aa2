"""Links, bookmarks and named destinations through organisePages, on the corpus's untagged
files with outlines (live-manual, l3pdffield, l3pdfmeta, psnfss2e, the py-pdf outline
samples), for reverse, delete page 2 and extract [3, 1]. Source and output are read from
qpdf --json; named destinations are resolved through the source's name tree and its
catalog Dests, and every output passes qpdf --check.
- Links: on the output page of a page's first placement, every link of the source page is
  there with the same Rect: a URI link with its URI, an internal link (Dest or GoTo, named
  or explicit) pointing at the output page that holds the first placement of its target
  page, and gone when that page is not in the output.
- Bookmarks (qpdf --json-key=outlines): the output's tree is the source's with every item
  whose target page is not in the output left out unless it kept a child, each kept item
  pointing at the first placement of its target; an item's Count is its visible
  descendants, negative for a closed item, and so is the root's.
- Named destinations (pdfinfo -dests): exactly the source's names whose page is in the
  output, each on the output page of its first placement.
- Merged, two such files (--extra b=...): the top level holds one item per source titled
  with its Info Title, else "Original PDF" for the primary and "b" for the other, each
  holding that source's tree on its pages in the output. qpdf --empty --pages A B -- OUT
  keeps no bookmarks; both counts are printed."""
import json
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")
REF = re.compile(r"^\d+ \d+ R$")
PATTERNS = r"debian/live-manual|debian/l3pdf|debian/psnfss2e|py-pdf/.*outline"
DEST_LINE = re.compile(r'^\s*(\d+)\s+\[.*\]\s+"(.*)"$')
MERGED_PAIRS = 3


class Doc:
    def __init__(self, path):
        r = t.run(["qpdf", "--json", "--json-key=qpdf", "--json-key=pages", "--json-key=outlines", path], timeout=300)
        data = json.loads(r.stdout)
        self.outlines = data["outlines"]
        everything = data["qpdf"][1]
        self.objects = {k[4:]: v for k, v in everything.items() if k.startswith("obj:")}
        self.pages = [p["object"] for p in data["pages"]]
        self.index = {}
        for i, p in enumerate(self.pages):
            self.index.setdefault(p, i)
        trailer = everything.get("trailer", {}).get("value", {})
        self.catalog = self.get(trailer.get("/Root"))
        self.names = {}
        names = self.get(self.get(self.catalog.get("/Names")).get("/Dests"))
        self.walk_names(names, set())
        self.legacy = self.get(self.catalog.get("/Dests"))

    def get(self, v):
        """A value with references followed; dictionaries of streams included."""
        for _ in range(32):
            if isinstance(v, str) and REF.match(v):
                o = self.objects.get(v)
                if o is None:
                    return {}
                v = o["stream"]["dict"] if "stream" in o else o.get("value")
            else:
                break
        return v if v is not None else {}

    def walk_names(self, node, seen):
        if not isinstance(node, dict):
            return
        arr = self.get(node.get("/Names")) or []
        for i in range(0, len(arr) - 1, 2):
            self.names[self.get(arr[i])] = arr[i + 1]
        for kid in self.get(node.get("/Kids")) or []:
            if kid in seen:
                continue
            seen.add(kid)
            self.walk_names(self.get(kid), seen)

    def target(self, dest):
        """The page index a destination names, or None."""
        d = self.get(dest)
        if isinstance(d, str) and not REF.match(d):
            key = "u:" + d[1:] if d.startswith("/") else d
            d = self.names.get(key, self.names.get(d))
            if d is None and isinstance(self.legacy, dict):
                d = self.legacy.get("/" + key[2:] if key.startswith("u:") else key)
            d = self.get(d)
        if isinstance(d, dict):
            d = self.get(d.get("/D"))
        if not isinstance(d, list) or len(d) < 2:
            return None
        first = d[0]
        if isinstance(first, int):
            return first if 0 <= first < len(self.pages) else None
        return self.index.get(first)

    def links(self, page):
        """(rect, kind, value) of each link of a page: ("uri", URI), ("page", index or None),
        or ("other", None)."""
        out = []
        annots = self.get(self.get(self.pages[page]).get("/Annots")) or []
        for a in annots:
            a = self.get(a)
            if not isinstance(a, dict) or a.get("/Subtype") != "/Link":
                continue
            rect = tuple(round(float(x), 2) for x in (self.get(a.get("/Rect")) or [])[:4])
            action = self.get(a.get("/A"))
            if a.get("/Dest") is not None:
                out.append((rect, "page", self.target(a["/Dest"])))
            elif isinstance(action, dict) and action.get("/S") == "/URI":
                out.append((rect, "uri", self.get(action.get("/URI"))))
            elif isinstance(action, dict) and action.get("/S") == "/GoTo" and "/D" in action:
                out.append((rect, "page", self.target(action["/D"])))
            else:
                out.append((rect, "other", None))
        return out


def requests(n):
    """(name, options, output page -> source page)."""
    yield "reverse", {"action": "reverse"}, [n - 1 - i for i in range(n)]
    yield "delete 2", {"action": "delete", "pageNumbers": [2]}, [i for i in range(n) if i != 1]
    if n >= 3:
        yield "extract", {"action": "extract", "pageNumbers": [3, 1]}, [2, 0]


def expected_tree(doc, items, first):
    """(title, output page from 1 or None, open or None, kids) of the items that survive."""
    out = []
    for item in items:
        kids = expected_tree(doc, item["kids"], first)
        raw = doc.get(item["object"])
        action = doc.get(raw.get("/A"))
        if raw.get("/Dest") is not None:
            target, aims = doc.target(raw["/Dest"]), True
        elif isinstance(action, dict) and action.get("/S") == "/GoTo":
            target, aims = doc.target(action.get("/D")), True
        else:
            target, aims = None, False
        placed = target is not None and target in first
        if aims and not placed and not kids:
            continue
        out.append((item["title"], first[target] + 1 if placed else None, item["open"] if kids else None, kids))
    return out


def output_tree(items):
    return [(i["title"], i.get("destpageposfrom1"), i["open"] if i["kids"] else None, output_tree(i["kids"]))
            for i in items]


def visible(items):
    return sum(1 + (visible(i["kids"]) if i["open"] else 0) for i in items)


def count_problems(doc, items, label):
    """Items whose Count is not their visible descendants (negative when closed)."""
    problems = []
    for i in items:
        if i["kids"]:
            count = doc.get(i["object"]).get("/Count")
            want = visible(i["kids"]) * (1 if i["open"] else -1)
            if count != want:
                problems.append(f"{label}: {i['title']!r} Count {count}, wanted {want}")
            problems += count_problems(doc, i["kids"], label)
    return problems


def root_count(doc):
    root = doc.get(doc.catalog.get("/Outlines"))
    return root.get("/Count") if isinstance(root, dict) else None


def named_destinations(path):
    """(name, page from 1) of each destination pdfinfo lists."""
    r = t.run(["pdfinfo", "-dests", path], timeout=300)
    out = Counter()
    for line in r.stdout.decode("utf-8", "replace").splitlines()[1:]:
        m = DEST_LINE.match(line)
        if m:
            out[(m.group(2), int(m.group(1)))] += 1
    return out


def info_title(path):
    r = t.run(["pdfinfo", path], timeout=300)
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("Title:"):
            return line[len("Title:"):].strip()
    return ""


def count_items(items):
    return sum(1 + count_items(i["kids"]) for i in items)


def check_links(f, label, src, out, placement, first):
    seen = 0
    for q, s in enumerate(placement):
        if first[s] != q:
            continue
        want = Counter()
        for rect, kind, value in src.links(s):
            if kind == "page":
                if value is None or value not in first:
                    continue  # its target is not in the output: the link is gone
                value = first[value]
            want[(rect, kind, value)] += 1
        got = Counter(out.links(q))
        seen += sum(want.values())
        if got != want:
            missing = list((want - got).elements())[:3]
            extra = list((got - want).elements())[:3]
            f.add(f"{label}: output page {q + 1} (source page {s + 1}): missing {missing}, extra {extra}")
    return seen


def check_merged(f, work, a, b):
    out_path, peer = work / "merged.pdf", work / "peer.pdf"
    label = f"{a.name} + {b.name}"
    r = t.run([JOB, "organisePages", a, json.dumps({"action": "merge"}), "-o", out_path, "--extra", f"b={b}"],
              timeout=300)
    report = json.loads(r.stdout)
    if not report.get("ok"):
        print(f"refused: {label}: {report.get('message')}")
        return False
    f.check(t.run(["qpdf", "--check", out_path]).returncode == 0, f"{label}: qpdf --check fails")
    src_a, src_b, out = Doc(a), Doc(b), Doc(out_path)
    na = len(src_a.pages)
    want = []
    for doc, path, default, shift in ((src_a, a, "Original PDF", 0), (src_b, b, "b", na)):
        kids = expected_tree(doc, doc.outlines, {i: i + shift for i in range(len(doc.pages))})
        if kids:
            want.append((info_title(path) or default, None, True, kids))
    got = output_tree(out.outlines)
    f.check(got == want, f"{label}: bookmarks {got[:2]} wanted {want[:2]}")
    for p in count_problems(out, out.outlines, label)[:5]:
        f.add(p)
    f.check(root_count(out) == visible(out.outlines), f"{label}: root Count {root_count(out)}")
    t.run(["qpdf", "--empty", "--pages", a, b, "--", peer], timeout=300)
    peer_items = count_items(Doc(peer).outlines)
    print(f"{label}: {count_items(out.outlines)} bookmarks merged; qpdf --empty --pages keeps {peer_items}")
    return True


def main():
    t.need("qpdf", "pdfinfo")
    # A fixed selection of files, the same in every run.
    files = [p for p in t.all_corpus_pdfs() if re.match(PATTERNS, str(p.relative_to(t.CORPUS)))]
    work = t.scratch()
    f = t.Failures()
    checked = links_seen = bookmarks_seen = dests_seen = 0
    with_outlines = []
    for path in files:
        src = Doc(path)
        src_dests = named_destinations(path)
        n = len(src.pages)
        if src.outlines:
            with_outlines.append(path)
        for name, options, placement in requests(n):
            out_path = work / "out.pdf"
            r = t.run([JOB, "organisePages", path, json.dumps(options), "-o", out_path], timeout=300)
            report = json.loads(r.stdout)
            label = f"{path.name} {name}"
            if not report.get("ok"):
                print(f"refused: {label}: {report.get('message')}")
                continue
            f.check(t.run(["qpdf", "--check", out_path]).returncode == 0, f"{label}: qpdf --check fails")
            out = Doc(out_path)
            first = {}
            for q, s in enumerate(placement):
                first.setdefault(s, q)
            links_seen += check_links(f, label, src, out, placement, first)

            want = expected_tree(src, src.outlines, first)
            got = output_tree(out.outlines)
            bookmarks_seen += count_items(out.outlines)
            if got != want:
                f.add(f"{label}: bookmarks {got[:3]} wanted {want[:3]}")
            for p in count_problems(out, out.outlines, label)[:5]:
                f.add(p)
            if out.outlines:
                f.check(root_count(out) == visible(out.outlines), f"{label}: root Count {root_count(out)}")

            want_dests = Counter({(d, first[p - 1] + 1): c for (d, p), c in src_dests.items() if p - 1 in first})
            got_dests = named_destinations(out_path)
            dests_seen += sum(got_dests.values())
            if got_dests != want_dests:
                f.add(f"{label}: destinations missing {list((want_dests - got_dests).elements())[:3]}, "
                      f"extra {list((got_dests - want_dests).elements())[:3]}")
            checked += 1
    # Pairs from both ends of the list, so that different producers meet.
    merged = 0
    for a, b in zip(with_outlines, reversed(with_outlines)):
        if merged >= MERGED_PAIRS or a == b:
            break
        merged += check_merged(f, work, a, b)
    if links_seen < 100 or bookmarks_seen < 100 or dests_seen < 100 or merged < MERGED_PAIRS:
        f.add(f"only {links_seen} links, {bookmarks_seen} bookmarks, {dests_seen} destinations and {merged} merges "
              "were compared")
    print(f"{links_seen} links, {bookmarks_seen} bookmarks, {dests_seen} named destinations compared")
    f.finish(checked)


if __name__ == "__main__":
    main()
