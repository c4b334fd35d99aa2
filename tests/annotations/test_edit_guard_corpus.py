"""The edit guard on the signed PDFs of the shared corpus: a job that changes a document's
structure (duplicatePages) refuses them with the certified or the signed sentence, its
job name and passwordProvided in the details. Skips when the corpus is absent."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import CORPUS, Failures, run, scratch, skip, tool  # noqa: E402

SIGNED = {
    "qpdf/qpdf__qtest__qpdf__digitally-signed.pdf": "Editing a signed PDF is not supported.",
    "qpdf/qpdf__qtest__qpdf__minimal-signed-restricted.pdf": "Editing a certified PDF is not supported.",
}


def main():
    if not CORPUS.is_dir():
        skip(f"the shared corpus is absent ({CORPUS})")
    f = Failures()
    out = scratch() / "out.pdf"
    checked = 0
    for name, message in SIGNED.items():
        pdf = CORPUS / name
        if not pdf.is_file():
            print(f"NOTE: {name} is not in the corpus")
            continue
        r = run([tool("tarvik-job"), "duplicatePages", pdf, json.dumps({"pageNumbers": [1]}), "-o", out])
        try:
            answer = json.loads(r.stdout.decode())
        except ValueError:
            answer = {}
        want = {"ok": False, "code": "UNSUPPORTED", "message": message, "retryable": False,
                "details": {"job": "duplicatePages", "reason": message, "passwordProvided": False}}
        f.check(r.returncode == 1 and answer == want, f"{name}: exit {r.returncode}, {answer}")
        checked += 1
    f.finish(checked)


if __name__ == "__main__":
    main()
