"""readAnnotations in the page engine (WebAssembly, under Node) against the native engine:
the same answer, byte for byte, on the annotation fixtures (with page selections and the
qpdf-encrypted copies read with their password) and on the corpus PDFs with annotations.
Skips as tests/wasm does when the page engine or pako is not there."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "wasm"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
import make_fixtures  # noqa: E402
import test_wasm_parity as wp  # noqa: E402

PASSWORD = "user-pw"


def main():
    env = wp.environment()
    f = t.Failures()
    work = t.scratch()
    cases = []
    for name, data in {**make_fixtures.fixtures(), **make_fixtures.hostile_fixtures()}.items():
        path = work / name
        path.write_bytes(data)
        cases.append((name, "readAnnotations", path, "{}"))
    cases.append(("replies pages [2, 2, 1]", "readAnnotations", work / "replies.pdf", '{"pages":[2,2,1]}'))
    cases.append(("replies pages [3]", "readAnnotations", work / "replies.pdf", '{"pages":[3]}'))
    if t.run(["qpdf", "--version"]).returncode == 0:
        for args in (["256"], ["128", "--use-aes=n"]):
            copy = work / f"kinds-{args[0]}.pdf"
            t.run(["qpdf", "--allow-weak-crypto", work / "kinds.pdf", "--encrypt", PASSWORD, "o", *args, "--", copy])
            cases.append((copy.name, "readAnnotations", copy, json.dumps({"password": PASSWORD})))
            cases.append((copy.name + " without password", "readAnnotations", copy, "{}"))
    if t.CORPUS.is_dir():
        annotated = [p for p in t.all_corpus_pdfs() if b"/Annots" in p.read_bytes() or b"/ObjStm" in p.read_bytes()]
        for p in t.corpus_sample(annotated, what="corpus files with annotations"):
            cases.append((p.name, "readAnnotations", p, "{}"))
    else:
        print(f"NOTE: the shared corpus is absent ({t.CORPUS}); fixtures only")
    tally = wp.compare_jobs(env, f, work, cases)
    counts = tally.get("readAnnotations", {})
    print(f"{len(cases)} inputs, {counts.get('refused', 0)} refused alike, the rest read alike")
    f.finish(len(cases))


if __name__ == "__main__":
    main()
