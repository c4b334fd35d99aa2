"""Links through organisePages, on the corpus's hyperref files (live-manual, l3pdffield, the
py-pdf outline samples), for reverse, delete page 2 and extract [3, 1]. Source and output
are read from qpdf --json; named destinations are resolved through the source's name tree
and its catalog Dests. On the output page of a page's first placement, every link of the
source page is there with the same Rect: a URI link with its URI, an internal link (Dest or
GoTo, named or explicit) pointing at the output page that holds the first placement of its
target page, and gone when that page is not in the output."""
import json
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")
REF = re.compile(r"^\d+ \d+ R$")
PATTERNS = r"debian/live-manual|debian/l3pdffield-|py-pdf/.*outline"


class Doc:
    def __init__(self, path):
        r = t.run(["qpdf", "--json", "--json-key=qpdf", "--json-key=pages", path], timeout=300)
        data = json.loads(r.stdout)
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


def main():
    t.need("qpdf")
    files = [p for p in t.corpus_pdfs() if re.match(PATTERNS, str(p.relative_to(t.CORPUS)))]
    work = t.scratch()
    f = t.Failures()
    checked = links_seen = 0
    for path in files:
        src = Doc(path)
        n = len(src.pages)
        for name, options, placement in requests(n):
            out_path = work / "out.pdf"
            r = t.run([JOB, "organisePages", path, json.dumps(options), "-o", out_path], timeout=300)
            report = json.loads(r.stdout)
            label = f"{path.name} {name}"
            if not report.get("ok"):
                print(f"refused: {label}: {report.get('message')}")
                continue
            out = Doc(out_path)
            first = {}
            for q, s in enumerate(placement):
                first.setdefault(s, q)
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
                links_seen += sum(want.values())
                if got != want:
                    missing = list((want - got).elements())[:3]
                    extra = list((got - want).elements())[:3]
                    f.add(f"{label}: output page {q + 1} (source page {s + 1}): missing {missing}, extra {extra}")
            checked += 1
    if links_seen < 100:
        f.add(f"only {links_seen} links were compared")
    print(f"{links_seen} links compared")
    f.finish(checked)


if __name__ == "__main__":
    main()
