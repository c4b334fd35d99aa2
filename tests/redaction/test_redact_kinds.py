"""tarvik-dev redact --worker on every font kind the rewriter's kind test names (Type 1,
Type 1C, Type 3, TrueType, CID, hand-written Helvetica; LuaLaTeX when installed), one mark
over a word and one over three words of another line: the proof verifies, qpdf --check
passes, the marked word is nowhere in the unpacked file; an exact-path copy keeps every
other word in place and changes no pixel outside the marks (the kind test's checks);
a rasterised page has no text left. Which kinds were rasterised, and why, is printed."""
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[0] / "support"))
sys.path.insert(0, str(HERE))
import rewrite_kinds as k  # noqa: E402
import tarvik_test as t  # noqa: E402


# Kinds neither path can redact yet, with the refusal they give.
KNOWN = {}
# Kinds the exact path refuses, with its code, so that the fallback must rasterise and verify.
# schulschriften: the content of pages 6, 8, 10 and on draws rules as 1 x 1 inline image masks,
# which the clean-up does not normalise, and its Type 3 glyphs are inline fax images, which the
# admission check's glyph drawing list leaves out; the page renderer draws both.
RASTERISED = {"schulschriften.pdf": "PDF_UNSUPPORTED"}


def main():
    t.need("qpdf", "pdftotext", "pdftoppm", "pdfinfo", "ps2pdf", "pdffonts")
    work = t.scratch()
    failures = t.Failures()
    if not t.CORPUS.exists():
        print(f"NOTE: the shared corpus is absent ({t.CORPUS}); only the generated kinds are checked")
    for pdf, page, word in k.kinds(work):
        label = Path(pdf).name
        marks, marks_path = k.marks_file(work, pdf, page)
        _, ws = k.pick_marks(pdf, page)
        out = work / f"{Path(pdf).stem}.redacted.pdf"
        r = t.run([t.tool("tarvik-dev"), "redact", pdf, marks_path, "-o", out, "--worker", "--fonts", k.FONTS,
                   "--date", "2026-12-29"], timeout=600)
        answer = json.loads(r.stdout) if r.stdout.strip() else {"ok": False, "message": r.stderr.decode()[-300:]}
        if not answer.get("ok") and KNOWN.get(label) == answer.get("message"):
            print(f"NOTE: {label} is refused as expected for now: {answer['message']}")
            continue
        failures.check(label not in KNOWN, f"{label}: now redacted; take it off the list of known refusals")
        if not answer.get("ok"):
            failures.add(f"{label}: refused: {answer}")
            continue
        path = answer["fallback"]
        why = answer["firstAttempt"]
        print(f"{label}: {path} path (first attempt {why})")
        if label in RASTERISED:
            failures.check(path == "rasterise" and why.get("code") == RASTERISED[label],
                           f"{label}: expected the exact path's refusal {RASTERISED[label]} and the rasterised copy, "
                           f"got {path} after {why}")
        failures.check(answer["proof"]["verdict"] == "verified", f"{label}: proof {answer['proof']}")
        q = t.run(["qpdf", "--check", out])
        failures.check(q.returncode == 0, f"{label}: qpdf --check {q.stdout[-300:]}")
        # The word of the first mark, when it occurs once in the original's text.
        whole = t.run(["pdftotext", pdf, "-"]).stdout.decode("utf-8", "replace")
        first = word or next((w for w, box in ws if k.overlaps(box, marks[0])), None)
        if first and len(first) >= 4 and whole.count(first) == 1:
            qdf = t.run(["qpdf", "--qdf", "--object-streams=disable", out, "-"]).stdout
            failures.check(first.lower().encode() not in qdf.lower(), f"{label}: {first!r} is still in the file")
        if path == "none":
            k.check_copy(work, pdf, out, str(page), marks, marks_path, failures, label)
        else:
            failures.check(answer["rasterisedPages"] == [page], f"{label}: rasterised pages {answer}")
            failures.check(t.run(["pdftotext", "-f", page, "-l", page, out, "-"]).stdout.strip() == b"",
                           f"{label}: the rasterised page has no text")
    failures.end("redact --worker: every kind verified but the known refusals")


if __name__ == "__main__":
    main()
