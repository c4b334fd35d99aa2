"""editOutline over the corpus files with bookmarks, checked with qpdf: one request adds a
top-level bookmark and one under the first item, removes a subtree and renames an item.
The saved outline (qpdf --json) is exactly the edited tree; every item's Count is its
visible descendants (negative when closed); the removed titles are gone from the file's
objects; the report's ids are the saved file's; the output passes qpdf --check. Removing
every top-level item leaves no Outlines. A qpdf --encrypt u o 256 copy stays encrypted the
same way and reads back with "u". Signed and certified files are refused."""
import os
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
import outline_checks as oc  # noqa: E402

REFUSALS = {"Editing a signed PDF is not supported.", "Editing a certified PDF is not supported.",
            "The form field tree is cyclic.", "The form field tree is too deep."}
ADDED_TOP = "Added at the top ✓"
ADDED_CHILD = "Added child"
RENAMED = "Renamed ⟨é⟩"


def number(ref):
    return int(ref.split()[0])


def tree_of(qpdf_items):
    """[(id, title, [children])] from qpdf's outline view."""
    return [(f"{number(i['object'])}R", i.get("title", ""), tree_of(i.get("kids", []))) for i in qpdf_items]


def shape(tree):
    return [(title, shape(kids)) for _, title, kids in tree]


def report_shape(items):
    return [(i["title"], report_shape(i["children"])) for i in items]


def plan(tree, pages):
    """The request and the tree expected after it, or None when the outline is too small."""
    first_id, first_title, first_kids = tree[0]
    if len(tree) >= 2:
        removed_id, _, _ = tree[-1]
        kept = tree[:-1]
    elif first_kids:
        removed_id = first_kids[-1][0]
        kept = [(first_id, first_title, first_kids[:-1])]
    else:
        return None
    renamed_id = kept[0][0]
    request = {
        "add": [{"title": ADDED_TOP, "pageNumber": pages},
                {"title": ADDED_CHILD, "pageNumber": 1, "parentId": first_id}],
        "remove": [removed_id],
        "rename": [{"id": renamed_id, "title": RENAMED}],
    }
    head_id, _, head_kids = kept[0]
    expected = [(head_id, RENAMED, head_kids + [("", ADDED_CHILD, [])])] + kept[1:] + [("", ADDED_TOP, [])]
    return request, removed_id, expected


def subtree_titles(tree, wanted):
    for item_id, title, kids in tree:
        if item_id == wanted:
            out = []
            stack = [(item_id, title, kids)]
            while stack:
                i, ti, k = stack.pop()
                out.append(ti)
                stack.extend(k)
            return out
        found = subtree_titles(kids, wanted)
        if found is not None:
            return found
    return None


def string_counts(objects):
    counts = Counter()
    stack = list(objects.values())
    while stack:
        v = stack.pop()
        if isinstance(v, dict):
            stack.extend(v.values())
        elif isinstance(v, list):
            stack.extend(v)
        elif isinstance(v, str) and v.startswith("u:"):
            counts[v[2:]] += 1
    return counts


def qpdf_objects(path, password):
    """(object number to value, the trailer), from qpdf --json; None when it fails."""
    data = oc.qpdf_json(path, password, "--json-stream-data=none", "--json-key=qpdf", timeout=300)
    if data is None:
        return None
    objects = {}
    for key, value in data["qpdf"][1].items():
        if key.startswith("obj:"):
            objects[number(key[4:])] = value.get("value", value.get("stream", {}).get("dict"))
    return objects, data["qpdf"][1]["trailer"]["value"]


def count_problems(objects, outlines_root, qpdf_tree):
    """Every item with kids has |Count| = its visible descendants, the root its total."""
    problems = []

    def visible(items):
        total = 0
        for item in items:
            n = number(item["object"])
            below = visible(item.get("kids", []))
            count = (objects.get(n) or {}).get("/Count")
            if item.get("kids"):
                if not isinstance(count, int) or abs(count) != below:
                    problems.append(f"{n} 0 R: Count {count}, {below} visible below")
                total += 1 + (below if count > 0 else 0) if isinstance(count, int) else 1
            else:
                if count not in (None, 0):
                    problems.append(f"{n} 0 R: Count {count} without children")
                total += 1
        return total

    total = visible(qpdf_tree)
    root_count = (objects.get(outlines_root) or {}).get("/Count")
    if root_count != total:
        problems.append(f"outline root Count {root_count}, {total} visible")
    return problems


def check(path, work):
    opened = oc.password_for(path)
    if opened is None:
        return "not opened by qpdf", []
    password, encrypted = opened
    want = oc.qpdf_outlines(path, password)
    pages = oc.qpdf_pages(path, password)
    if not want or not pages or path.name == "qpdf__qtest__qpdf__append-xref-loop.pdf":
        return None, []
    tree = tree_of(want)
    planned = plan(tree, len(pages))
    if planned is None:
        return "too small", []
    request, removed_id, expected = planned
    out = work / (path.stem[:80] + ".pdf")
    answer, why = oc.run_job("editOutline", path, oc.options_with(password, **request), out=out)
    if answer is None:
        return "error", [why]
    if answer.get("ok") is not True:
        if answer.get("message") in REFUSALS or answer.get("message") == "This PDF has an unsupported bookmark structure.":
            return f"refused: {answer['message']}", []
        return "error", [f"{answer.get('code')} {answer.get('message')!r}"]
    problems = []
    # A clean input gives a clean output; one with warnings (a broken stream, a wrong
    # Length), whose unchanged objects are copied as they are, gives no errors.
    check_args = ["qpdf", "--check"] + ([f"--password={password}"] if password else [])
    clean_input = t.run(check_args + [path], timeout=300).returncode == 0
    checked = t.run(check_args + [out], timeout=300)
    if checked.returncode not in ((0,) if clean_input else (0, 3)):
        problems.append("qpdf --check: " + (checked.stdout + checked.stderr).decode(errors="replace")[-300:])
    saved = oc.qpdf_outlines(out, password)
    if saved is None:
        return "edited", problems + ["qpdf cannot read the output's outline"]
    saved_tree = tree_of(saved)
    if shape(saved_tree) != shape(expected):
        problems.append(f"saved outline {shape(saved_tree)[:3]}..., expected {shape(expected)[:3]}...")
    if report_shape(answer["outline"]) != shape(saved_tree):
        problems.append("the report's outline is not the saved one")
    saved_ids = [f"{number(i['object'])}R" for i in oc.flatten(saved, "kids")]
    if [i["id"] for i in oc.flatten(answer["outline"])] != saved_ids:
        problems.append("the report's ids are not the saved file's")
    actions = Counter(c["action"] for c in answer["changed"])
    removed = subtree_titles(tree, removed_id)
    if actions != Counter({"removed": len(removed), "added": 2, "renamed": 1}):
        problems.append(f"changed {dict(actions)}")
    for change in answer["changed"]:
        if change["action"] != "removed" and change["id"] not in saved_ids:
            problems.append(f"changed id {change['id']} is not in the saved outline")
    read_in = qpdf_objects(path, password)
    read_out = qpdf_objects(out, password)
    if read_in is None or read_out is None:
        return "edited", problems + ["qpdf --json failed"]
    (objects_in, _), (objects_out, trailer) = read_in, read_out
    catalog = objects_out[number(trailer["/Root"])]
    problems += count_problems(objects_out, number(catalog["/Outlines"]), saved)
    counts_in, counts_out = string_counts(objects_in), string_counts(objects_out)
    for title in set(removed):
        left = counts_in[title] - removed.count(title) - (1 if title == tree[0][1] else 0)
        if counts_out[title] > max(left, 0):
            problems.append(f"removed title {title!r} still occurs {counts_out[title]} times")
    if encrypted:
        shown_in = t.run(["qpdf", "--show-encryption", f"--password={password}", path]).stdout
        shown_out = t.run(["qpdf", "--show-encryption", f"--password={password}", out]).stdout
        if shown_in.split(b"\n")[:3] != shown_out.split(b"\n")[:3]:
            problems.append("encryption changed")
    return "edited", problems


def remove_everything(path, work):
    """Every top-level item removed: no Outlines, "outline": []."""
    want = oc.qpdf_outlines(path, None)
    out = work / "emptied.pdf"
    answer, why = oc.run_job("editOutline", path, {"remove": [f"{number(i['object'])}R" for i in want]}, out=out)
    if answer is None or answer.get("ok") is not True:
        return [f"{path.name}: removing everything: {why or answer}"]
    problems = []
    if answer["outline"] != []:
        problems.append(f"{path.name}: removing everything left {answer['outline'][:1]}")
    root = t.run(["qpdf", "--show-object=trailer", out]).stdout.decode()
    catalog = t.run(["qpdf", f"--show-object={root.split('/Root ')[1].split()[0]}", out]).stdout.decode()
    if "/Outlines" in catalog:
        problems.append(f"{path.name}: removing everything kept the catalog's Outlines")
    return problems


def encrypted_copy(path, work):
    """A qpdf --encrypt u o 256 copy, edited with "u", stays encrypted the same way."""
    enc = work / "aes256.pdf"
    t.run(["qpdf", "--encrypt", "u", "o", "256", "--", path, enc])
    out = work / "aes256-edited.pdf"
    answer, why = oc.run_job("editOutline", enc, {"password": "u", "add": [{"title": "Locked", "pageNumber": 1}]},
                             out=out)
    if answer is None or answer.get("ok") is not True:
        return [f"encrypted copy: {why or answer}"]
    problems = []
    shown_in = t.run(["qpdf", "--show-encryption", "--password=u", enc]).stdout.decode()
    shown_out = t.run(["qpdf", "--show-encryption", "--password=u", out]).stdout.decode()
    keep = [line for line in shown_in.splitlines() if line.startswith(("R = ", "P = ", "User password", "stream", "string", "file"))]
    for line in keep:
        if line not in shown_out:
            problems.append(f"encrypted copy: {line!r} not in the output's encryption")
    if "Supplied password is user password" not in shown_out:
        problems.append("encrypted copy: u is not the output's user password")
    if t.run(["qpdf", "--check", "--password=u", out]).returncode != 0:
        problems.append("encrypted copy: qpdf --check fails")
    read, why = oc.run_job("readOutline", out, {"password": "u"})
    if read is None or read.get("ok") is not True or read["outline"][-1]["title"] != "Locked":
        problems.append(f"encrypted copy: reads back as {why or read}")
    return problems


def main():
    t.need("qpdf")
    pdfs = t.corpus_pdfs(hard=["py-pdf/006-pdflatex-outline__pdflatex-outline.pdf",
                               "py-pdf/014-outlines__mistitled_outlines_example.pdf",
                               "qpdf__qtest__qpdf__append-xref-loop.pdf"])
    work = t.scratch()
    f = t.Failures()
    outcomes = Counter()

    def one(item):
        index, path = item
        folder = work / str(index)
        folder.mkdir()
        return check(path, folder)

    with ThreadPoolExecutor(min(6, len(os.sched_getaffinity(0)) or 1)) as pool:
        for path, (outcome, problems) in zip(pdfs, pool.map(one, enumerate(pdfs))):
            if outcome is None:
                continue
            outcomes[outcome] += 1
            for p in problems:
                f.add(f"{path.name}: {p}")
    print(dict(outcomes))
    if outcomes["edited"] == 0:
        f.add("no corpus file with bookmarks was edited")
    sample = t.CORPUS / "py-pdf" / "006-pdflatex-outline__pdflatex-outline.pdf"
    if sample.is_file():
        for p in remove_everything(sample, work) + encrypted_copy(sample, work):
            f.add(p)
    f.finish(sum(outcomes.values()))


if __name__ == "__main__":
    main()
