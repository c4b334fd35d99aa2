"""Every stream of the clean, unencrypted corpus PDFs decodes here byte for byte as qpdf
decodes it, wherever qpdf decodes it without a warning (image filters such as DCT are left
alone on both sides). Each file is first rewritten by qpdf with a classic cross-reference
table (no object streams, stream data as stored), which the decode driver reads; the same
rewrite passes the frame test. How many rewrites are structurally sound is reported, not
required: the test is strict by design (a page-less document, a content part without an
operator, a dangling reference all fail it)."""
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t
import qpdf_streams

# Differences from qpdf that are this engine's intended behaviour, by file and kind.
KNOWN = {
    ("qpdf/qpdf__qtest__qpdf__png-filters-1-column.pdf", "prefix"):
        "PNG predictor: a trailing partial row is dropped here, qpdf decodes it",
}


def check(pdf, work):
    """(tally, files skipped by reason, frame problems) for one corpus file."""
    tally = qpdf_streams.Tally()
    label = str(pdf.relative_to(t.CORPUS))
    encrypted = t.run(["qpdf", "--is-encrypted", pdf])
    if encrypted.returncode != 2:  # 0: encrypted; others: unreadable
        return tally, "encrypted or unreadable", [], False
    clean = t.run(["qpdf", "--check", pdf], timeout=600)
    if clean.returncode != 0 or b"WARNING" in clean.stdout + clean.stderr:
        return tally, "not clean under qpdf --check", [], False
    work.mkdir(parents=True, exist_ok=True)
    rewrite = work / "rewrite.pdf"
    r = t.run(["qpdf", "--object-streams=disable", "--stream-data=preserve", pdf, rewrite], timeout=600)
    if r.returncode != 0:
        return tally, "qpdf rewrite failed", [], False
    problems = []
    frame = t.run([t.tool("tarvik-dev"), "frame", rewrite], timeout=600)
    lines = frame.stdout.splitlines()
    missing = [e.decode() for e in (b"frame: yes", b"objects located by: cross-reference table") if e not in lines]
    if frame.returncode != 0 or missing:
        problems.append(f"{label}: tarvik-dev frame: exit {frame.returncode}, lacking {missing}")
    sound = b"structurally sound if recovered: yes" in lines
    tally.add(qpdf_streams.compare_file(str(rewrite), str(work / "streams"), label))
    return tally, None, problems, sound


def main():
    t.need("qpdf")
    pdfs = t.corpus_pdfs(hard=[name for name, _ in KNOWN])
    work = t.scratch()
    total = qpdf_streams.Tally()
    skipped_files = {}
    failures = t.Failures()
    files = sound = 0
    known = []
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        results = pool.map(lambda ip: check(ip[1], work / str(ip[0])), enumerate(pdfs))
        for tally, skipped, problems, is_sound in results:
            if skipped:
                skipped_files[skipped] = skipped_files.get(skipped, 0) + 1
                continue
            files += 1
            sound += is_sound
            total.add(tally)
            for p in problems:
                failures.add(p)
            for m in tally.mismatches:
                reason = KNOWN.get((m.label, m.kind))
                if reason:
                    known.append(f"{m} ({reason})")
                else:
                    failures.add(str(m))
    print(f"files compared: {files}; skipped: {skipped_files}; structurally sound rewrites: {sound}")
    print(f"streams compared: {total.compared}; not compared: {dict(sorted(total.skipped.items()))}")
    for k in known:
        print("known difference:", k)
    failures.finish(f"{total.compared} streams of {files} files")


if __name__ == "__main__":
    main()
