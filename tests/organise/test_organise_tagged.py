"""Tagged corpus PDFs through organisePages. qpdf's manual-appearances.pdf (nine tagged
pages): an identity plan with rotations is written in place and keeps its structure tree,
every page turned as asked, passing qpdf --check; a reverse is refused with the tagged
sentence, since the structure-tree census that would allow it is not built; merged with
an untagged file after all of its own pages in order, it keeps its structure tree and
MarkInfo (pdfinfo: "Tagged: yes"), the merged pages carry no StructParents and `dropped`
holds "tags". Debian's ucode_bugs.pdf is refused before its tags are looked at: its
catalog holds LastModified and PieceInfo, which page management does not carry."""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")


def catalog(path):
    r = t.run(["qpdf", "--json", "--json-key=qpdf", path], timeout=120)
    objects = json.loads(r.stdout)["qpdf"][1]
    root = objects["trailer"]["value"]["/Root"]
    return objects, objects["obj:" + root]["value"]


def rotations(path, n):
    r = t.run(["pdfinfo", "-f", "1", "-l", str(n), path])
    return [int(m) for m in re.findall(r"^Page\s+\d+\s+rot:\s+(\d+)", r.stdout.decode(), re.M)]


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

    r = t.run([JOB, "organisePages", src, json.dumps({"action": "reverse"})])
    message = "Tagged PDFs can be rotated, but other page changes are not supported yet."
    want = {"ok": False, "code": "UNSUPPORTED", "message": message, "retryable": False,
            "details": {"job": "organisePages", "reason": message, "passwordProvided": False}}
    f.check(json.loads(r.stdout) == want, f"reverse: {r.stdout.decode()}")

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
    f.finish(5)


if __name__ == "__main__":
    main()
