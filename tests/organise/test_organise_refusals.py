"""organisePages refusals through tarvik-job, exact in code, message, retryable and details
(keys in order): encrypted primaries and sources (made with qpdf --encrypt), a signed
corpus file, 5,001 pages made with qpdf, empty plans, blank sizes, reserved source keys."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pdf_fixtures as fx  # noqa: E402
import tarvik_test as t  # noqa: E402

JOB = t.tool("tarvik-job")
JOB_NAME = "organisePages"
ENCRYPTED = "Password-protected PDFs are not supported in Organise PDF."


def organise(src, options, extra=()):
    args = [JOB, JOB_NAME, src, json.dumps(options)]
    for key, path in extra:
        args += ["--extra", f"{key}={path}"]
    r = t.run(args, timeout=300)
    return json.loads(r.stdout)


def failure(code, message, retryable=False, **details):
    return {"ok": False, "code": code, "message": message, "retryable": retryable,
            "details": {"job": JOB_NAME, **details}}


def damaged(message, pp=False):
    return failure("DAMAGED", message, reason=message, passwordProvided=pp)


def unsupported(message):
    return failure("UNSUPPORTED", message, reason=message)


def ordered(value):
    """The value with every object as its list of items, so that key order counts."""
    if isinstance(value, dict):
        return [(k, ordered(v)) for k, v in value.items()]
    if isinstance(value, list):
        return [ordered(v) for v in value]
    return value


def main():
    t.need("qpdf")
    work = t.scratch()
    plain = work / "plain.pdf"
    plain.write_bytes(fx.plain_pdf())
    locked = work / "locked.pdf"
    t.run(["qpdf", "--encrypt", "u", "o", "256", "--", plain, locked])
    many = work / "many.pdf"
    # 2,500 copies of both pages, then page 1 once more.
    t.run(["qpdf", "--empty", "--pages", *([plain] * 2501), "1", "--", many], timeout=300)
    if t.run(["qpdf", "--show-npages", many]).stdout.strip() != b"5001":
        print("qpdf did not make 5,001 pages")
        sys.exit(1)
    cipher = "Standard V5 R6 256-bit AES"
    signed = t.CORPUS / "qpdf" / "qpdf__qtest__qpdf__digitally-signed.pdf"

    cases = [
        ("encrypted, no password", organise(locked, {}),
         failure("PASSWORD_REQUIRED", "This PDF requires a password to open.", True, encrypted=True,
                 needsPassword=True, authenticated=False, cipher=cipher)),
        ("encrypted, its password", organise(locked, {"password": "u"}), unsupported(ENCRYPTED)),
        ("encrypted, its owner password", organise(locked, {"password": "o"}), unsupported(ENCRYPTED)),
        ("encrypted, a wrong password", organise(locked, {"password": "x"}),
         failure("WRONG_PASSWORD", "The password is incorrect for this PDF.", True, encrypted=True,
                 needsPassword=True, cipher=cipher)),
        ("encrypted extra source", organise(plain, {"action": "merge"}, [("b", locked)]), unsupported(ENCRYPTED)),
        ("5,001 pages", organise(many, {}), damaged("Page management supports PDFs with 1 to 5,000 pages.")),
        ("5,001 pages in a source", organise(plain, {}, [("b", many)]),
         damaged("Page management supports PDFs with 1 to 5,000 pages.")),
        ("an empty plan", organise(plain, {"plan": []}), damaged("Keep between 1 and 5,000 pages in the PDF.")),
        ("an empty pages", organise(plain, {"pages": [], "password": "pw"}),
         damaged("Keep between 1 and 5,000 pages in the PDF.", True)),
        ("a plan that is no array", organise(plain, {"plan": {}}), failure("INVALID_INPUT", "pages must be an array.")),
        ("a page number 0", organise(plain, {"plan": [{"page": 0}]}),
         failure("INVALID_INPUT", "Invalid page specification in pages[].")),
        ("a blank 9.99 wide", organise(plain, {"plan": [{"source": "blank", "width": 9.99, "height": 500}]}),
         damaged("Choose a blank page size between 10 and 14,400 points.")),
        ("a blank 14,400.01 high", organise(plain, {"plan": [{"source": "blank", "width": 500, "height": 14400.01}]}),
         damaged("Choose a blank page size between 10 and 14,400 points.")),
        ("a source keyed blank", organise(plain, {}, [("blank", plain)]), damaged("Choose a unique source PDF.")),
        ("two sources of one key", organise(plain, {}, [("b", plain), ("b", plain)]),
         damaged("Choose a unique source PDF.")),
        ("a page past the end", organise(plain, {"plan": [{"page": 3}]}),
         damaged("Choose valid page numbers from the source PDF.")),
        ("an extra page past the end", organise(plain, {"plan": [{"source": "b", "page": 3}]}, [("b", plain)]),
         damaged("Choose valid page numbers from the source PDF.")),
        ("a rotation of 45", organise(plain, {"plan": [{"page": 1, "rotation": 45}]}),
         damaged("Choose a valid page rotation.")),
        ("extract without numbers", organise(plain, {"action": "extract"}),
         damaged("Keep between 1 and 5,000 pages in the PDF.")),
        ("delete every page", organise(plain, {"action": "delete", "pageNumbers": [1, 2]}),
         damaged("Keep between 1 and 5,000 pages in the PDF.")),
        ("a page limit", organise(plain, {"limits": {"maxPages": 1}}),
         failure("LIMIT_EXCEEDED", "PDF page count (2) exceeds the limit of 1 pages.", limit="maxPages", maxPages=1,
                 actualPages=2)),
    ]
    if signed.is_file():
        cases.append(("a signed PDF", organise(signed, {"action": "reverse"}),
                      unsupported("Digitally signed PDFs cannot be reorganised without invalidating their signatures.")))
    else:
        print(f"no signed case: {signed} is absent")
    f = t.Failures()
    for name, got, want in cases:
        f.check(ordered(got) == ordered(want), f"{name}: {json.dumps(got)}\n   wanted {json.dumps(want)}")
    f.finish(len(cases))


if __name__ == "__main__":
    main()
