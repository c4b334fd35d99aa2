"""tarvik-job readAnnotations on the annotation fixtures: every report equals the records
computed from qpdf --json of the same file (values and key order), or the refusal that
view shows; qpdf's AES-256 and RC4-128 copies read with their password give the records of
qpdf's view of the copy, and fail with PASSWORD_REQUIRED without it; page selections."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
import annotation_checks as ac  # noqa: E402
import make_fixtures  # noqa: E402

USER, OWNER = "user-pw", "owner-pw"
# Fixtures whose outcome the test states besides the oracle's, so a fault shared by both
# sides cannot pass unseen.
STATED = {
    "stamp.pdf": ("UNSUPPORTED", "Reading Stamp annotations is not supported."),
    "polygon.pdf": ("UNSUPPORTED", "Reading Polygon annotations is not supported."),
    "duplicate-nm.pdf": ("UNSUPPORTED", "Duplicate annotation id twice."),
    "reply-to-reply.pdf": ("UNSUPPORTED", "Nested or orphaned annotation replies are not supported."),
    "reply-other-page.pdf": ("UNSUPPORTED", "Nested or orphaned annotation replies are not supported."),
    "reply-to-popup.pdf": ("UNSUPPORTED", "Nested or orphaned annotation replies are not supported."),
    "da-no-size.pdf": ("UNSUPPORTED", "Free text without a readable font size is not supported."),
    "da-no-space.pdf": ("UNSUPPORTED", "Free text without a readable font size is not supported."),
    "signature-no-image.pdf": ("UNSUPPORTED", "Signature image source is not available."),
    "da-two-points.pdf": ("UNSUPPORTED", ac.SHAPE_MESSAGE.format(0)),
    "da-zero.pdf": ("UNSUPPORTED", ac.SHAPE_MESSAGE.format(0)),
    "ink-width-0.pdf": ("UNSUPPORTED", ac.SHAPE_MESSAGE.format(0)),
    "highlight-7.pdf": ("UNSUPPORTED", ac.SHAPE_MESSAGE.format(0)),
    "unknown-kind.pdf": ("UNSUPPORTED", ac.SHAPE_MESSAGE.format(0)),
    "huge-da-size.pdf": ("UNSUPPORTED", ac.SHAPE_MESSAGE.format(0)),  # a size beyond any number: null
    "huge-da-spaces.pdf": ("UNSUPPORTED", "Free text without a readable font size is not supported."),
}
READ_COUNTS = {"kinds.pdf": 13, "rotations.pdf": 33, "replies.pdf": 7, "free-texts.pdf": 6, "colours.pdf": 10,
               "page-marks.pdf": 2, "no-annots.pdf": 0, "many-annotations.pdf": 100000, "huge-da-names.pdf": 1}


def check(f, path, want, options=None, what=""):
    answer, why = ac.run_job(path, options)
    label = f"{path.name}{what}"
    if answer is None:
        f.add(f"{label}: {why}")
        return None
    for problem in ac.compare(answer, want):
        f.add(f"{label}: {problem}")
    return answer


def encrypt(src, dst, *args):
    r = t.run(["qpdf", "--allow-weak-crypto", str(src), "--encrypt", USER, OWNER, *args, "--", str(dst)])
    if r.returncode != 0:
        raise SystemExit(f"qpdf --encrypt {args}: {r.stderr.decode(errors='replace')}")
    return dst


def main():
    t.need("qpdf")
    try:
        contract = ac.Contract()
    except ImportError:
        t.skip("python3-jsonschema is not installed")
    f = t.Failures()
    work = t.scratch()
    checked = 0
    hostile = make_fixtures.hostile_fixtures()
    for name, data in {**make_fixtures.fixtures(), **hostile}.items():
        path = work / name
        path.write_bytes(data)
        view = ac.qpdf_view(path, stream_data=True)
        if view is None:
            f.add(f"{name}: qpdf --json cannot read it")
            continue
        want = ac.expected(view, contract)
        if name in STATED and want != ("fail", *STATED[name]):
            f.add(f"{name}: qpdf's view gives {want}, the test states {STATED[name]}")
        if name in READ_COUNTS and (want[0] != "ok" or len(want[1]) != READ_COUNTS[name]):
            f.add(f"{name}: qpdf's view gives {str(want)[:200]}, the test states {READ_COUNTS[name]} records")
        check(f, path, want)
        checked += 1

    # Page selections: repeated pages, one page, a page beyond the end.
    replies = work / "replies.pdf"
    view = ac.qpdf_view(replies)
    for pages in ([2, 2], [2, 1], [1]):
        want = ac.expected(view, contract, pages)
        answer = check(f, replies, want, {"pages": pages}, f" pages {pages}")
        checked += 1
        if pages == [2, 2] and answer and answer.get("ok"):
            got = answer["annotations"]
            half = len(got) // 2
            f.check(len(got) == 4 and got[:half] == got[half:] and all(r["pageNumber"] == 2 for r in got),
                    f"pages [2, 2]: {got}")
    check(f, replies, ("fail", "UNSUPPORTED", "Page 3 is out of range for a 2-page PDF."), {"pages": [3]},
          " pages [3]")

    # Pages that share one Annots array read as a billion records: the output limit stops
    # the read early, with the output check's error.
    shared = work / "shared-annots.pdf"
    shared.write_bytes(make_fixtures.shared_annots())
    answer, why = ac.run_job(shared, {"limits": {"maxOutputChars": 1000000}}, timeout=120)
    f.check(answer is not None and answer.get("code") == "LIMIT_EXCEEDED" and
            answer.get("message") == "Job output exceeds its data limit." and
            answer.get("details") == {"job": "readAnnotations", "limit": "maxOutputChars"},
            f"shared-annots.pdf: {answer or why}")
    checked += 1

    # Encrypted copies: the records of qpdf's view of each copy, with the user or the
    # owner password; PASSWORD_REQUIRED without one.
    for name in ("kinds.pdf", "replies.pdf"):
        for cipher, args in (("AES-256", ["256"]), ("RC4-128", ["128", "--use-aes=n"])):
            copy = encrypt(work / name, work / f"{cipher}-{name}", *args)
            view = ac.qpdf_view(copy, password=USER, stream_data=True)
            if view is None:
                f.add(f"{copy.name}: qpdf --json cannot read it")
                continue
            want = ac.expected(view, contract)
            f.check(want[0] == "ok" and len(want[1]) == READ_COUNTS[name], f"{copy.name}: qpdf's view {want}")
            for password in (USER, OWNER):
                check(f, copy, want, {"password": password}, f" password {password}")
            answer, why = ac.run_job(copy)
            f.check(answer is not None and answer.get("code") == "PASSWORD_REQUIRED",
                    f"{copy.name} without a password: {answer or why}")
            checked += 3
    f.finish(checked)


if __name__ == "__main__":
    main()
