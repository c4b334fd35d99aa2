# ctest-timeout: 1800
"""duplicatePages checked with outside tools. Our own fixtures first (always): a copy of
every page of a small document passes qpdf --check, has the source page's text
(pdftotext), and qpdf --encrypt copies (AES-256, R4 AESV2, R3 RC4) come back encrypted the
same way. Then every unencrypted corpus file that qpdf --check passes cleanly and the job
accepts, with [2,2] (or [1,1]) and [last,1]: qpdf --check without warnings, N + k pages,
each copy's text equal to its source page's, its 50 dpi rendering differing in under 1% of
the pixels, the same form fields and widgets, all on original pages, and unique NM. Copy texts of a form
left asking readers for appearances (a value no font could draw) are not compared: poppler
draws its source page's fields in its own way."""
import json
from collections import Counter
import os
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")
FONTS = "/usr/share/fonts/truetype/liberation"
MAX_PAGES = 60  # rendering every page of longer files takes too long here
MAX_BYTES = 8 << 20
# Checked on every run: forms whose widgets the copies flatten and pin, and annotations.
HARD = ["py-pdf/012-libreoffice-form__libreoffice-form.pdf", "py-pdf/010-pdflatex-forms__pdflatex-forms.pdf",
        "py-pdf/024-annotations__annotated_pdf.pdf", "debian/form_english.pdf"]


def duplicate(src, numbers, out, password=None):
    options = {"pageNumbers": numbers}
    if password:
        options["password"] = password
    args = [JOB, "duplicatePages", src, json.dumps(options), "-o", out]
    if os.path.isdir(FONTS):
        args += ["--fonts", FONTS]
    r = t.run(args, timeout=300)
    try:
        return r.returncode, json.loads(r.stdout.decode("utf-8", "replace").strip().splitlines()[-1])
    except (ValueError, IndexError):
        return r.returncode, {"message": r.stderr.decode("utf-8", "replace")}


def qpdf_clean(path, password=None):
    args = ["qpdf", "--check"] + ([f"--password={password}"] if password else []) + [path]
    r = t.run(args)
    return r.returncode == 0 and b"WARNING" not in r.stdout + r.stderr


def page_count(path, password=None):
    args = ["qpdf", "--show-npages"] + ([f"--password={password}"] if password else []) + [path]
    r = t.run(args)
    return int(r.stdout) if r.returncode == 0 else -1


def page_text(path, page):
    r = t.run(["pdftotext", "-q", "-f", page, "-l", page, path, "-"])
    return r.stdout.split() if r.returncode == 0 else None


def render(path, page, prefix):
    r = t.run(["pdftoppm", "-q", "-r", "50", "-f", page, "-l", page, "-singlefile", "-gray", path, prefix],
              timeout=300)
    if r.returncode != 0:
        return None
    return Path(prefix + ".pgm").read_bytes()


def pgm_pixels(data):
    # P5 header: magic, width, height, maxval, then the samples.
    parts = data.split(maxsplit=4)
    return int(parts[1]), int(parts[2]), parts[4]


def differing_share(a, b):
    wa, ha, pa = pgm_pixels(a)
    wb, hb, pb = pgm_pixels(b)
    if (wa, ha) != (wb, hb):
        return 1.0
    diff = sum(1 for x, y in zip(pa, pb) if abs(x - y) > 16)
    return diff / max(1, wa * ha)


def form_view(path):
    r = t.run(["qpdf", "--json", "--json-key=acroform", path])
    if r.returncode != 0:
        return None
    try:
        form = json.loads(r.stdout.decode("utf-8", "replace")).get("acroform", {})
    except ValueError:
        return None
    fields = sorted((f.get("fullname", ""), f.get("object"), f.get("pageposfrom1")) for f in form.get("fields", []))
    return form.get("hasacroform"), fields


def annotation_names(path):
    r = t.run(["qpdf", "--json", "--json-key=qpdf", path])
    if r.returncode != 0:
        return None
    try:
        objects = json.loads(r.stdout.decode("utf-8", "replace"))["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return None
    names = []
    for value in objects.values():
        v = value.get("value") if isinstance(value, dict) else None
        if isinstance(v, dict) and "/NM" in v and v.get("/Type") in ("/Annot", None) and "/Subtype" in v:
            names.append(json.dumps(v["/NM"]))
    return names


class Collected:
    """Failures of one file, reported by the main thread."""

    def __init__(self):
        self.items = []

    def check(self, ok, what):
        if not ok:
            self.items.append(what)


def expected_sources(n, numbers):
    """Source page (1-based) of every output page, in output order."""
    out = []
    for p in range(1, n + 1):
        out += [p] * (1 + numbers.count(p))
    return out


def check_file(src, work, numbers, fails, label, password=None):
    out = str(work / f"{label}-out.pdf")
    code, report = duplicate(src, numbers, out, password)
    if code != 0:
        return report
    n = page_count(src, password)
    sources = expected_sources(n, numbers)
    fails.check(qpdf_clean(out, password), f"{label}: qpdf --check")
    fails.check(page_count(out, password) == n + len(numbers), f"{label}: page count")
    fails.check(report.get("pageCount") == n + len(numbers), f"{label}: pageCount")
    flattened = {d.get("pageNumber") for d in report.get("dropped", []) if d.get("feature") == "form_widget"}
    # A value no font could draw leaves the form asking readers for appearances: poppler then
    # draws the source page's fields in its own way (its list rows, its reading of a value's
    # bytes), the copies the appearances the file holds, so their texts are not compared.
    asked = any(r.get("action") == "pinned_widget_appearances" and r.get("needAppearancesAfter")
                for r in report.get("changed", []))
    if asked:
        print(f"{label}: the form still asks readers for appearances; copy texts not compared")
    for record in report.get("changed", []):
        if record.get("action") != "duplicated":
            continue
        copy, source = str(record["pageNumber"]), str(record["sourcePageNumber"])
        fails.check(sources[record["pageNumber"] - 1] == record["sourcePageNumber"], f"{label}: copy {copy} position")
        if password:
            continue
        # Against the source page as written: a form that asked viewers for appearances
        # shows the pinned ones there too.
        # A flattened widget that does not print (no Print flag) joins the copy's printed
        # text; the source page's words must then all be there.
        written_source = str(sources.index(record["sourcePageNumber"]) + 1)
        got, want = page_text(out, copy), page_text(out, written_source)
        if asked:
            pass
        elif record["pageNumber"] in flattened and got is not None and want is not None:
            fails.check(not (Counter(want) - Counter(got)), f"{label}: text of copy {copy}")
        else:
            fails.check(got == want, f"{label}: text of copy {copy}")
        a = render(out, copy, str(work / f"{label}-copy{copy}"))
        b = render(src, source, str(work / f"{label}-src{source}"))
        if a is not None and b is not None:
            share = differing_share(a, b)
            fails.check(share < 0.01, f"{label}: copy {copy} differs in {share:.2%} of the pixels")
    for record in report.get("dropped", []):
        fails.check(1 <= record.get("pageNumber", 0) <= n + len(numbers), f"{label}: dropped record page")
    if not password:
        before, after = form_view(src), form_view(out)
        if before is not None and after is not None:
            positions = {sources.index(p) + 1 for p in range(1, n + 1)}  # original pages in the output
            fails.check(len(before[1]) == len(after[1]), f"{label}: form fields")
            fails.check(all(f[2] in positions or f[2] is None for f in after[1]), f"{label}: widgets on copies")
        # The copies' names are new and unique (an input may repeat names of its own).
        names, old = annotation_names(out), annotation_names(src)
        if names is not None and old is not None:
            new = Counter(names) - Counter(old)
            fails.check(all(c == 1 and n not in old for n, c in new.items()), f"{label}: NM of a copy not unique")
    return None


def fixtures(work):
    """A three-page document with text and a note, built by qpdf from a text file."""
    src = work / "plain.pdf"
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 "
               "/MediaBox [0 0 300 200] /Resources << /Font << /F1 6 0 R >> >> >>"]
    for i in range(3):
        objects.append(f"<< /Type /Page /Parent 2 0 R /Contents {7 + i} 0 R"
                       + (" /Annots [10 0 R] " if i == 1 else " ") + ">>")
    objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    streams = [f"BT /F1 18 Tf 30 100 Td (Page number {i + 1}) Tj ET" for i in range(3)]
    out = "%PDF-1.7\n"
    offsets = []
    for i, o in enumerate(objects):
        offsets.append(len(out))
        out += f"{i + 1} 0 obj\n{o}\nendobj\n"
    for i, s in enumerate(streams):
        offsets.append(len(out))
        out += f"{7 + i} 0 obj\n<< /Length {len(s)} >>\nstream\n{s}\nendstream\nendobj\n"
    offsets.append(len(out))
    out += "10 0 obj\n<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /NM (note) /Contents (hi) >>\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(offsets) + 1}\n0000000000 65535 f \n"
    out += "".join(f"{o:010d} 00000 n \n" for o in offsets)
    out += f"trailer\n<< /Size {len(offsets) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    src.write_bytes(out.encode("latin-1"))
    return src


def main():
    t.need("qpdf", "pdftotext", "pdftoppm")
    work = t.scratch()
    fails = t.Failures()
    src = fixtures(work)
    refused = check_file(str(src), work, [1, 2, 3, 2], fails, "fixture")
    fails.check(refused is None, f"fixture refused: {refused}")
    for name, args in (("aes256", ["256"]), ("aesv2", ["128", "--use-aes=y"]), ("rc4", ["128", "--use-aes=n"])):
        enc = work / f"{name}.pdf"
        extra = ["--allow-weak-crypto"] if name == "rc4" else []
        r = t.run(["qpdf"] + extra + ["--encrypt", "u", "o"] + args + ["--print=low", "--", str(src), str(enc)])
        if r.returncode != 0:
            fails.add(f"{name}: qpdf --encrypt failed")
            continue
        refused = check_file(str(enc), work, [2], fails, name, password="u")
        fails.check(refused is None, f"{name} refused: {refused}")
        out_show = t.run(["qpdf", "--show-encryption", "--password=u", str(work / f"{name}-out.pdf")]).stdout
        in_show = t.run(["qpdf", "--show-encryption", "--password=u", str(enc)]).stdout
        # R, P, the permissions and the methods; not the keys.
        keep = [ln for ln in in_show.splitlines() if b"key" not in ln.lower()]
        got = [ln for ln in out_show.splitlines() if b"key" not in ln.lower()]
        fails.check(keep == got and b"R = " in out_show, f"{name}: encryption differs: {out_show!r}")

    if not t.CORPUS.is_dir():
        print(f"the shared corpus is absent ({t.CORPUS}): fixtures only")
        fails.end("fixtures")
        return
    checked = 0

    def one(path):
        local = Collected()
        label = str(path.relative_to(t.CORPUS)).replace("/", "_")
        if path.stat().st_size > MAX_BYTES or not qpdf_clean(str(path)):
            return 0, []
        enc = t.run(["qpdf", "--show-encryption", str(path)]).stdout
        if b"File is not encrypted" not in enc:
            return 0, []
        n = page_count(str(path))
        if n < 1 or n > MAX_PAGES:
            return 0, []
        d = work / label
        d.mkdir()
        first = [2, 2] if n >= 2 else [1, 1]
        refused = check_file(str(path), d, first, local, label + "-a")
        if refused is not None:
            print(f"{label}: refused: {refused.get('message')}")
            return 0, []
        check_file(str(path), d, [n, 1], local, label + "-b")
        return 1, local.items

    with ThreadPoolExecutor(max_workers=4) as pool:
        for done, items in pool.map(one, t.corpus_pdfs(hard=HARD)):
            checked += done
            for item in items:
                fails.add(item)
    fails.finish(checked)


if __name__ == "__main__":
    main()
