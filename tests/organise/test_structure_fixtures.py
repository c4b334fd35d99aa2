"""The structure-tree census and model over hand-written tagged PDFs: one file per shape
of tree (structure_fixtures.FIXTURES), each passing qpdf --check, and `tarvik-dev
structure` answering the table's analysable and consistent. The split fixtures also show
the shares the census cut: a Sect without Pg over two pages (by its children) and an
element whose marked-content references lie on two pages (under its own Pg) are analysable
only because the walk that found them spanning pages left no element behind as seen.
Every consistent fixture reversed, and with page 2 or page 1 left out, by organisePages
gives a tree the census and the model hold again (or, when no kept page had an element,
an empty one the census refuses), and passes qpdf --check."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
sys.path.insert(0, os.path.dirname(__file__))
import structure_fixtures as fx  # noqa: E402
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
JOB = t.tool("tarvik-job")
# Each edit with the page indexes it keeps.
EDITS = {"reverse": ({"action": "reverse"}, {0, 1, 2}), "without 2": ({"plan": [{"page": 1}, {"page": 3}]}, {0, 2}),
         "without 1": ({"plan": [{"page": 2}, {"page": 3}]}, {1, 2})}

PAGES = {
    "consistent": [[0, 1, 0], [1, 1, 0], [2, 1, 0]],
    "document-of-sections": [[0, 1, 0], [1, 1, 0]],
    "root-array-of-sect": [[0, 1, 0]],
    "pages-1-1-2": [[0, 2, 0], [1, 1, 0]],
    "split-kind-a": [[0, 1, 1], [1, 1, 1], [2, 1, 0]],
    "split-kind-b": [[0, 1, 1], [1, 1, 1]],
}


def main():
    t.need("qpdf")
    work = t.scratch()
    f = t.Failures()
    fixtures = fx.write_all(work)
    for name, (path, analysable, consistent) in fixtures.items():
        check = t.run(["qpdf", "--check", path])
        f.check(check.returncode == 0, f"{name}: qpdf --check: {check.stdout.decode()[-300:]}")
        r = t.run([DEV, "structure", path])
        if r.returncode != 0:
            f.add(f"{name}: tarvik-dev structure exit {r.returncode}: {r.stdout.decode()}")
            continue
        got = json.loads(r.stdout)
        f.check(got["tagged"] is True, f"{name}: not tagged")
        f.check((got["analysable"], got["consistent"]) == (analysable, consistent),
                f"{name}: analysable {got['analysable']}, consistent {got['consistent']}; "
                f"want {analysable}, {consistent}")
        if not analysable:
            f.check(got["container"] is None and got["pages"] == [], f"{name}: data without a census: {got}")
        if name in PAGES:
            pages = [[p["page"], p["entries"], p["shares"]] for p in got["pages"]]
            f.check(pages == PAGES[name], f"{name}: pages {pages}")
        if consistent:
            # The model's maps as the file holds them.
            keys = {str(i): i for i in range(3)} if name in ("consistent", "split-kind-a") else None
            if keys:
                f.check(got["pageKeys"] == keys and got["parentTreeKeys"] == 3, f"{name}: keys {got}")
    # The tree the executor writes from the census and the model is one they hold.
    for name, (path, _, consistent) in fixtures.items():
        if not consistent:
            continue
        with_entries = {p["page"] for p in json.loads(t.run([DEV, "structure", path]).stdout)["pages"]}
        for edit, (options, kept) in EDITS.items():
            out = work / f"{name}-{edit.replace(' ', '-')}.pdf"
            r = t.run([JOB, "organisePages", path, json.dumps(options), "-o", out])
            if r.returncode != 0:
                f.add(f"{name} {edit}: {r.stdout.decode()}")
                continue
            got = json.loads(t.run([DEV, "structure", out]).stdout)
            if with_entries & kept:
                f.check(got["consistent"] is True, f"{name} {edit}: the output's tree: {got}")
            else:
                f.check(got["tagged"] and not got["analysable"], f"{name} {edit}: an empty tree: {got}")
            f.check(t.run(["qpdf", "--check", out]).returncode == 0, f"{name} {edit}: qpdf --check fails")
    link = json.loads(t.run([DEV, "structure", fixtures["link-objr"][0]]).stdout)
    f.check(link["annotKeys"] == {"3": {"page": 1, "annotId": 40}} and link["parentTreeKeys"] == 4,
            f"link-objr: {link}")

    # A file that does not open, and a file without tags.
    bad = work / "bad.pdf"
    bad.write_bytes(b"not a pdf at all")
    r = t.run([DEV, "structure", bad])
    f.check(r.returncode == 1 and "error" in json.loads(r.stdout), f"bad file: {r.returncode} {r.stdout}")
    plain = work / "plain.pdf"
    plain.write_bytes(fx.fixture({1: "<< /Type /Catalog /Pages 2 0 R >>"}))
    got = json.loads(t.run([DEV, "structure", plain]).stdout)
    f.check(got == {"tagged": False, "analysable": False, "container": None, "pages": [], "consistent": None,
                    "parentTreeKeys": 0, "pageKeys": {}, "annotKeys": {}}, f"untagged: {got}")
    f.finish(len(fixtures))


if __name__ == "__main__":
    main()
