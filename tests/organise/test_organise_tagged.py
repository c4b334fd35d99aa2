"""Tagged PDFs through organisePages and the page manager.

qpdf's manual-appearances.pdf (nine pages, a tree the census divides but the model does
not hold: no ParentTree): an identity plan with rotations is written in place and keeps
its structure tree, every page turned as asked, passing qpdf --check; a reverse keeps the
tree (pdfinfo: "Tagged: yes"), while dropping a page is refused with the sentence that
allows only reordering, rotation and blank pages; merged with an untagged file after all
of its own pages in order, it keeps its structure tree and MarkInfo, the merged pages
carry no StructParents and `dropped` holds "tags". Debian's ucode_bugs.pdf is refused
before its tags are looked at: its catalog holds LastModified and PieceInfo.

The hand-written fixtures of structure_fixtures.py, whose tree the model holds (a Document
of one paragraph per page): a reverse keeps the tags and pdfinfo -struct-text lists the
paragraphs in the new order; deleting page 2 removes its paragraph and leaves a tree that
`tarvik-dev structure` finds consistent, passing qpdf --check; on the fixture whose
paragraphs name no parent, deleting is refused while reversing works. The page manager
(`tarvik-dev pages`) reports the consistent fixture as allowing deletion
(taggedSubsetSupported), deletes the same page with a consistent tree left, keeps the
tree when an untagged file joins after its pages, and removes it with the notice when a
file with MarkInfo but no tree joins ("Tagged: no"); merged with itself, the two trees
become one the model holds, the second source's roles named "Source2_". Deleting page 2 of
the fixture with bookmarks keeps those of the other pages (qpdf --json's outlines), and is
refused while a form field's action still goes to page 2."""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))
import structure_fixtures as fx  # noqa: E402
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")
DEV = t.tool("tarvik-dev")
REFUSE_DELETE = ("This tagged PDF can be reordered, rotated or given blank pages; inserting other PDFs, deleting "
                 "and extracting pages are not supported yet.")
TAGS_NOTICE = "Accessibility tags were removed when merging PDFs."


def catalog(path):
    r = t.run(["qpdf", "--json", "--json-key=qpdf", path], timeout=120)
    objects = json.loads(r.stdout)["qpdf"][1]
    root = objects["trailer"]["value"]["/Root"]
    return objects, objects["obj:" + root]["value"]


def rotations(path, n):
    r = t.run(["pdfinfo", "-f", "1", "-l", str(n), path])
    return [int(m) for m in re.findall(r"^Page\s+\d+\s+rot:\s+(\d+)", r.stdout.decode(), re.M)]


def tagged(path):
    return re.search(rb"^Tagged:\s+yes$", t.run(["pdfinfo", path]).stdout, re.M) is not None


def refusal(message):
    return {"ok": False, "code": "UNSUPPORTED", "message": message, "retryable": False,
            "details": {"job": "organisePages", "reason": message, "passwordProvided": False}}


def paragraphs(path):
    return re.findall(r'"(Paragraph \d)"', t.run(["pdfinfo", "-struct-text", path]).stdout.decode())


def structure(path):
    return json.loads(t.run([DEV, "structure", path]).stdout)


def fixtures(work, f):
    good = work / "consistent.pdf"
    good.write_bytes(fx.fixture({}))
    loose = work / "inconsistent.pdf"
    loose.write_bytes(fx.fixture(fx.INCONSISTENT))
    f.check(paragraphs(good) == ["Paragraph 1", "Paragraph 2", "Paragraph 3"], f"fixture: {paragraphs(good)}")

    out = work / "fixture-reversed.pdf"
    r = t.run([JOB, "organisePages", good, json.dumps({"action": "reverse"}), "-o", out])
    f.check(json.loads(r.stdout).get("ok"), f"fixture reverse: {r.stdout.decode()}")
    f.check(tagged(out) and paragraphs(out) == ["Paragraph 3", "Paragraph 2", "Paragraph 1"],
            f"fixture reverse: {paragraphs(out)}")
    f.check(structure(out)["consistent"] is True, "fixture reverse: tree not consistent")

    for tool, args in ((JOB, ["organisePages", good, json.dumps({"plan": [{"page": 1}, {"page": 3}]})]),
                       (DEV, ["pages", "edit", good, json.dumps([{"sourceId": "original", "page": 1},
                                                                 {"sourceId": "original", "page": 3}])])):
        out = work / f"deleted-{args[0]}.pdf"
        r = t.run([tool, *args, "-o", out])
        f.check(r.returncode == 0, f"{args[0]} delete: {r.stdout.decode()}")
        if r.returncode != 0:
            continue
        f.check(t.run(["qpdf", "--check", out]).returncode == 0, f"{args[0]} delete: qpdf --check fails")
        f.check(tagged(out) and paragraphs(out) == ["Paragraph 1", "Paragraph 3"],
                f"{args[0]} delete: {paragraphs(out)}")
        got = structure(out)
        f.check(got["consistent"] is True and got["pageKeys"] == {"0": 0, "1": 2} and got["parentTreeKeys"] == 2,
                f"{args[0]} delete: {got}")

    r = t.run([JOB, "organisePages", loose, json.dumps({"plan": [{"page": 1}, {"page": 3}]})])
    f.check(json.loads(r.stdout) == refusal(REFUSE_DELETE), f"inconsistent delete: {r.stdout.decode()}")
    r = t.run([JOB, "organisePages", loose, json.dumps({"action": "reverse"}), "-o", work / "loose-reversed.pdf"])
    f.check(json.loads(r.stdout).get("ok") and tagged(work / "loose-reversed.pdf"),
            f"inconsistent reverse: {r.stdout.decode()}")

    inspection = json.loads(t.run([DEV, "pages", "inspect", good]).stdout)
    f.check("rotationOnlyReason" not in inspection and "unsupportedReason" not in inspection
            and inspection.get("taggedSubsetSupported") is True, f"pages inspect: {inspection}")

    # Merged with itself (both trees understood): one tree, the second source's roles under
    # "Source2_", every page keyed in the one ParentTree.
    own = [{"sourceId": "original", "page": i} for i in (1, 2, 3)]
    out = work / "merged-self.pdf"
    plan = own[:2] + [{"sourceId": "b", "page": 3}, {"sourceId": "b", "page": 1}]
    r = t.run([DEV, "pages", "edit", good, json.dumps(plan), "--source", f"b={good}", "-o", out])
    if r.returncode != 0:
        f.add(f"merge with itself: {r.stdout.decode()}")
    else:
        f.check(json.loads(r.stdout)["notices"] == [], f"merge with itself: {r.stdout.decode()}")
        f.check(t.run(["qpdf", "--check", out]).returncode == 0, "merge with itself: qpdf --check fails")
        f.check(paragraphs(out) == ["Paragraph 1", "Paragraph 2", "Paragraph 3", "Paragraph 1"],
                f"merge with itself: {paragraphs(out)}")
        got = structure(out)
        f.check(got["consistent"] is True and got["parentTreeKeys"] == 4 and len(set(got["pageKeys"].values())) == 4,
                f"merge with itself: {got}")
        objects, cat = catalog(out)
        root = objects["obj:" + cat["/StructTreeRoot"]]["value"]
        f.check(root.get("/RoleMap") == {"/Source2_P": "/P"}, f"merge with itself: RoleMap {root.get('/RoleMap')}")

    # Untagged pages after all of its own: the tree stays. A file with MarkInfo but no tree
    # joining: every source loses its tags, with the notice.
    plain = work / "plain.pdf"
    plain.write_bytes(fx.fixture({1: "<< /Type /Catalog /Pages 2 0 R >>"}))
    marked = work / "marked.pdf"
    marked.write_bytes(fx.fixture({1: "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> >>"}))
    for other, keeps in ((plain, True), (marked, False)):
        out = work / f"merged-{other.stem}.pdf"
        r = t.run([DEV, "pages", "edit", good, json.dumps(own + [{"sourceId": "b", "page": 1}]),
                   "--source", f"b={other}", "-o", out])
        if r.returncode != 0:
            f.add(f"merge {other.stem}: {r.stdout.decode()}")
            continue
        notices = json.loads(r.stdout)["notices"]
        f.check(notices == ([] if keeps else [TAGS_NOTICE]), f"merge {other.stem}: notices {notices}")
        f.check(tagged(out) == keeps, f"merge {other.stem}: tagged is {tagged(out)}")
        f.check(t.run(["qpdf", "--check", out]).returncode == 0, f"merge {other.stem}: qpdf --check fails")


def removal(work, f):
    """Page 2 (object 4) of the consistent fixture deleted through the page manager."""
    still_referenced = ("A removed page or its content is still referenced elsewhere in this PDF. "
                        "The copy was not saved.")
    outline = {
        60: "<< /Type /Outlines /First 61 0 R /Last 63 0 R /Count 3 >>",
        61: "<< /Title (First) /Parent 60 0 R /Next 62 0 R /Dest [3 0 R /Fit] >>",
        62: "<< /Title (Second) /Parent 60 0 R /Prev 61 0 R /Next 63 0 R /Dest [4 0 R /Fit] >>",
        63: "<< /Title (Third) /Parent 60 0 R /Prev 62 0 R /A << /S /GoTo /D [5 0 R /Fit] >> >>",
    }
    root = "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /MarkInfo << /Marked true >> %s >>"
    field = {
        70: "<< /FT /Btn /Ff 65536 /T (go) /A << /S /GoTo /D [4 0 R /Fit] >> /Kids [71 0 R] >>",
        71: "<< /Type /Annot /Subtype /Widget /Parent 70 0 R /Rect [0 0 20 20] /P 3 0 R >>",
        3: fx.page_dict(3, "/StructParents 0 /Annots [71 0 R]"),
    }
    cases = {
        "bookmarks": ({1: root % "/Outlines 60 0 R", **outline}, ["First", "Third"]),
        "field action": ({1: root % "/AcroForm << /Fields [70 0 R] >>", **field}, still_referenced),
    }
    plan = json.dumps([{"sourceId": "original", "page": 1}, {"sourceId": "original", "page": 3}])
    for name, (changes, expected) in cases.items():
        src = work / f"removal-{name.replace(' ', '-')}.pdf"
        src.write_bytes(fx.fixture(changes))
        f.check(t.run(["qpdf", "--check", src]).returncode == 0, f"{name}: the fixture fails qpdf --check")
        out = work / f"removal-{name.replace(' ', '-')}-out.pdf"
        r = t.run([DEV, "pages", "edit", src, plan, "-o", out])
        if isinstance(expected, str):
            f.check(r.returncode != 0 and json.loads(r.stdout) == {"error": expected} and not out.exists(),
                    f"{name}: {r.stdout.decode()}")
            continue
        if r.returncode != 0:
            f.add(f"{name}: {r.stdout.decode()}")
            continue
        f.check(t.run(["qpdf", "--check", out]).returncode == 0, f"{name}: qpdf --check fails")
        items = json.loads(t.run(["qpdf", "--json", "--json-key=outlines", out]).stdout)["outlines"]
        got = [(i["title"], i["destpageposfrom1"]) for i in items]
        f.check(got == [(title, n + 1) for n, title in enumerate(expected)], f"{name}: outlines {got}")
        f.check(structure(out)["consistent"] is True, f"{name}: tree not consistent")


def main():
    t.need("qpdf", "pdfinfo")
    src = t.CORPUS / "qpdf" / "qpdf__qtest__qpdf__manual-appearances.pdf"
    other = t.CORPUS / "debian" / "ucode_bugs.pdf"
    if not src.is_file() or not other.is_file():
        t.skip(f"{src} or {other} is absent")
    work = t.scratch()
    f = t.Failures()
    n = int(t.run(["qpdf", "--show-npages", src]).stdout)
    before = rotations(src, n)
    _, cat = catalog(src)
    f.check("/StructTreeRoot" in cat, "the corpus file is not tagged")

    turns = [90 if i % 2 == 0 else 0 for i in range(n)]
    out = work / "rotated.pdf"
    plan = [{"page": i + 1, "rotation": turn} for i, turn in enumerate(turns)]
    r = t.run([JOB, "organisePages", src, json.dumps({"plan": plan}), "-o", out])
    report = json.loads(r.stdout)
    f.check(report.get("ok") and report.get("pageCount") == n and report.get("dropped") == [],
            f"identity plan: {json.dumps(report)}")
    if report.get("ok"):
        f.check(t.run(["qpdf", "--check", out]).returncode == 0, "qpdf --check fails on the rotated output")
        objects, cat = catalog(out)
        f.check("/StructTreeRoot" in cat and "/MarkInfo" in cat, f"structure tree gone: {sorted(cat)}")
        f.check(rotations(out, n) == [(b + d) % 360 for b, d in zip(before, turns)],
                f"rotations {rotations(out, n)}")

    out = work / "reversed.pdf"
    r = t.run([JOB, "organisePages", src, json.dumps({"action": "reverse"}), "-o", out])
    report = json.loads(r.stdout)
    f.check(report.get("ok") and report.get("dropped") == [], f"reverse: {r.stdout.decode()}")
    if report.get("ok"):
        f.check(t.run(["qpdf", "--check", out]).returncode == 0, "qpdf --check fails on the reversed output")
        f.check(tagged(out), "reversed: pdfinfo does not say tagged")
    r = t.run([JOB, "organisePages", src, json.dumps({"plan": [{"page": 1}]})])
    f.check(json.loads(r.stdout) == refusal(REFUSE_DELETE), f"delete: {r.stdout.decode()}")

    # Merged after all of its own pages, in order: the tree is carried as copied.
    plain = t.CORPUS / "debian" / "psnfss2e.pdf"
    if plain.is_file():
        out = work / "merged.pdf"
        r = t.run([JOB, "organisePages", src, json.dumps({"action": "merge"}), "-o", out, "--extra", f"b={plain}"])
        report = json.loads(r.stdout)
        f.check(report.get("ok") and report.get("dropped") == ["tags"], f"merge: {json.dumps(report)}")
        if report.get("ok"):
            f.check(t.run(["qpdf", "--check", out]).returncode == 0, "qpdf --check fails on the merged output")
            objects, cat = catalog(out)
            f.check("/StructTreeRoot" in cat and "/MarkInfo" in cat, f"merged: structure tree gone: {sorted(cat)}")
            f.check(re.search(rb"^Tagged:\s+yes$", t.run(["pdfinfo", out]).stdout, re.M),
                    "merged: pdfinfo does not say tagged")
            r = t.run(["qpdf", "--json", "--json-key=pages", out])
            pages = [p["object"] for p in json.loads(r.stdout)["pages"]]
            keys = [("/StructParents" in objects["obj:" + p]["value"]) for p in pages]
            f.check(keys[n:] and not any(keys[n:]), "merged: a merged page carries StructParents")
            f.check(all(keys[:n]), "merged: a page of the tagged file lost its StructParents")

    message = "This PDF contains document features that page management cannot preserve yet."
    want = {"ok": False, "code": "UNSUPPORTED", "message": message, "retryable": False,
            "details": {"job": "organisePages", "reason": message}}
    for options in ({"action": "rotate"}, {"action": "reverse"}):
        r = t.run([JOB, "organisePages", other, json.dumps(options)])
        f.check(json.loads(r.stdout) == want, f"ucode_bugs {options}: {r.stdout.decode()}")
    fixtures(work, f)
    removal(work, f)
    f.finish(5)


if __name__ == "__main__":
    main()
