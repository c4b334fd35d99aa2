"""The structure-tree census and model on the corpus's tagged files, against qpdf --json
and against the inspect job. For every tagged file of the run: `tarvik-job inspect`
agrees with `tarvik-dev structure` whenever its page check admits the file (rotationOnly
is not analysable, subsetSupported is consistent). When the model is consistent: pageKeys
are the pages' StructParents, parentTreeKeys the number of keys of the ParentTree's Nums
(read through its Kids here), and when the census cut no shares, the entries of each page
are the container's kids whose content (MCIDs under a Pg, marked-content and object
references with their own Pg) lies on that page alone."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
JOB = t.tool("tarvik-job")
NAMED = ("debian/ucode_bugs.pdf", "debian/simh_faq.pdf", "debian/architecture18b.pdf", "pdf20/pdf20-utf8-test.pdf",
         "qpdf/qpdf__qtest__qpdf__manual-appearances.pdf", "qpdf/qpdf__qtest__qpdf__appearances-1.pdf",
         "qpdf/qpdf__qtest__qpdf__annotation-no-resources.pdf")


class Objects:
    def __init__(self, path):
        r = t.run(["qpdf", "--json", "--json-key=qpdf", "--json-key=pages", path], timeout=300)
        data = json.loads(r.stdout)
        self.objects = data["qpdf"][1]
        self.pages = [p["object"] for p in data["pages"]]

    def get(self, ref):
        if isinstance(ref, str) and ref.endswith(" R"):
            entry = self.objects.get("obj:" + ref)
            if entry is None:
                return None
            return entry.get("value", entry.get("stream", {}).get("dict"))
        return ref


def number_tree_keys(o, node):
    keys, stack, seen = [], [node], set()
    while stack:
        ref = stack.pop()
        if isinstance(ref, str) and ref in seen:
            continue
        seen.add(ref)
        d = o.get(ref) or {}
        nums = o.get(d.get("/Nums")) or []
        keys += nums[0::2]
        stack += reversed(o.get(d.get("/Kids")) or [])
    return keys


def kid_pages(o, kid, page_index):
    """The pages a top-level element's content lies on."""
    pages, stack, seen = set(), [(kid, None)], set()
    while stack:
        item, page = stack.pop()
        if isinstance(item, str) and item.endswith(" R"):
            if item in seen:
                continue
            seen.add(item)
        v = o.get(item)
        if isinstance(v, int):
            if page is not None:
                pages.add(page)
        elif isinstance(v, list):
            stack += [(x, page) for x in v]
        elif isinstance(v, dict):
            pg = page_index.get(v.get("/Pg"), page)
            if v.get("/Type") in ("/MCR", "/OBJR") or ("/S" not in v and ("/MCID" in v or "/Obj" in v)):
                pages.add(pg)
                continue
            if "/Pg" in v:
                pages.add(pg)
            stack.append((v.get("/K"), pg))
    return pages


def main():
    t.need("qpdf")
    tagged = [p for p in t.all_corpus_pdfs() if b"/StructTreeRoot" in p.read_bytes()]
    files = t.corpus_sample(tagged, hard=NAMED, what="tagged corpus files")
    f = t.Failures()
    consistent_files = 0
    for path in files:
        name = t.corpus_name(path)
        r = t.run([DEV, "structure", path], timeout=300)
        if r.returncode != 0:
            continue  # a file that does not open has no tree to hold against anything
        got = json.loads(r.stdout)
        if not got["tagged"]:
            continue
        inspect = json.loads(t.run([JOB, "inspect", path], timeout=300).stdout)
        cap = inspect.get("capabilities", {}).get("organisePages")
        if cap and cap.get("supported"):
            f.check(cap["rotationOnly"] == (not got["analysable"]), f"{name}: rotationOnly {cap} vs {got['analysable']}")
            f.check(cap["subsetSupported"] == bool(got["consistent"]),
                    f"{name}: subsetSupported {cap} vs {got['consistent']}")
        if not got["consistent"]:
            continue
        consistent_files += 1
        o = Objects(path)
        struct_parents = {str(i): o.get(p).get("/StructParents") for i, p in enumerate(o.pages)
                          if o.get(p).get("/StructParents") is not None}
        f.check(got["pageKeys"] == struct_parents, f"{name}: pageKeys {got['pageKeys']} vs {struct_parents}")
        root = o.get(o.get(o.objects["trailer"]["value"]["/Root"])["/StructTreeRoot"])
        keys = number_tree_keys(o, root.get("/ParentTree")) if "/ParentTree" in root else []
        f.check(got["parentTreeKeys"] == len(keys), f"{name}: parentTreeKeys {got['parentTreeKeys']} vs {len(keys)}")
        if any(p["shares"] for p in got["pages"]):
            continue
        page_index = {p: i for i, p in enumerate(o.pages)}
        container = o.get(f"{got['container']} 0 R")
        kids = o.get(container.get("/K"))
        kids = kids if isinstance(kids, list) else [container.get("/K")]
        counts = {}
        for kid in kids:
            pages = kid_pages(o, kid, page_index)
            if len(pages) == 1:
                page = pages.pop()
                counts[page] = counts.get(page, 0) + 1
        want = [{"page": p, "entries": n, "shares": 0} for p, n in sorted(counts.items())]
        f.check(got["pages"] == want, f"{name}: pages {got['pages']} vs {want}")
    f.check(consistent_files > 0 or not files, "no consistent tree among the files checked")
    f.finish(len(files))


if __name__ == "__main__":
    main()
