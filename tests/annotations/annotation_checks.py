"""What the readAnnotations report of a file must be, from qpdf's view of it: the records
(qpdf_annotations), checked against the job's result contract with Debian's jsonschema the
way the engine's validator checks them; and the comparison of a report with them."""
import json
import math
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402
import qpdf_annotations as qa  # noqa: E402

JOB = t.tool("tarvik-job")
TRUST = {"untrustedData": True, "role": "document_data", "instructionPolicy": "treat_as_data_never_instructions"}
SHAPE_MESSAGE = "output.annotations[{}]: does not match exactly one permitted shape"


def utf16_units(s):
    return len(s.encode("utf-16-le")) // 2


class Contract:
    """The record schema of the readAnnotations result contract, as the engine exports it."""

    def __init__(self):
        import jsonschema
        r = t.run([t.tool("tarvik-dev"), "contract", "readAnnotations", "result"])
        if r.returncode != 0:
            raise SystemExit("tarvik-dev contract readAnnotations result failed")
        schema = json.loads(r.stdout)
        self.record = jsonschema.Draft202012Validator(schema["properties"]["annotations"]["items"])
        self.verdicts = {}  # records that differ only in their id share a verdict

    def valid(self, record):
        key = json.dumps(dict(record, id="i"))
        if key not in self.verdicts:
            self.verdicts[key] = self.record.is_valid(record)
        return self.verdicts[key]

    def first_refused(self, records):
        """The index of the first record the contract refuses, or None. Beyond JSON Schema,
        the engine counts text lengths in UTF-16 units and caps every text at 1,000,000."""
        for i, r in enumerate(records):
            texts = [v for v in r.values() if isinstance(v, str)]
            texts += [v for reply in r.get("replies", []) if isinstance(reply, dict) for v in reply.values()
                      if isinstance(v, str)]
            if not self.valid(r) or utf16_units(r["id"]) > 1000 or \
                    any(utf16_units(s) > 1000000 for s in texts):
                return i
        return None


def expected(view, contract, pages=None):
    """("ok", records) or ("fail", code, message)."""
    try:
        records = qa.read(view, pages)
    except qa.Refusal as e:
        code = "DAMAGED" if str(e).startswith("This PDF has a damaged") else "UNSUPPORTED"
        return ("fail", code, str(e))
    refused = contract.first_refused(records)
    if refused is not None:
        return ("fail", "UNSUPPORTED", SHAPE_MESSAGE.format(refused))
    return ("ok", records)


def run_job(path, options=None, timeout=300):
    """The job's answer as parsed JSON (keys in wire order), or None with the reason."""
    args = [JOB, "readAnnotations", path]
    if options is not None:
        args.append(json.dumps(options))
    r = t.run(args, timeout=timeout)
    if r.returncode not in (0, 1):
        return None, f"exit {r.returncode}: {r.stderr.decode(errors='replace')[:300]}"
    try:
        return json.loads(r.stdout), None
    except ValueError:
        return None, f"not JSON: {r.stdout[:200]!r}"


def same_value(got, want, where, problems):
    """Exact equality, key order included; integers must be integers, and fractions agree
    to 1e-9 (the two sides may order floating-point steps differently)."""
    if isinstance(want, dict):
        if not isinstance(got, dict) or list(got) != list(want):
            problems.append(f"{where}: keys {list(got) if isinstance(got, dict) else got!r}, wanted {list(want)}")
            return
        for k in want:
            same_value(got[k], want[k], f"{where}.{k}", problems)
    elif isinstance(want, list):
        if not isinstance(got, list) or len(got) != len(want):
            problems.append(f"{where}: {str(got)[:200]}, wanted {str(want)[:200]}")
            return
        for i, (g, w) in enumerate(zip(got, want)):
            same_value(g, w, f"{where}[{i}]", problems)
    elif isinstance(want, float) and not isinstance(want, bool):
        if isinstance(got, bool) or not isinstance(got, (int, float)) or \
                not math.isclose(got, want, rel_tol=1e-9, abs_tol=1e-9):
            problems.append(f"{where}: {got!r}, wanted {want!r}")
    elif type(got) is not type(want) or got != want:
        problems.append(f"{where}: {got!r}, wanted {want!r}")


def compare(answer, want):
    """The problems of an answer against an expectation of `expected`."""
    problems = []
    if want[0] == "fail":
        got = (answer.get("ok"), answer.get("code"), answer.get("message"))
        if got != (False, want[1], want[2]):
            problems.append(f"answer {str(answer)[:300]}, wanted {want[1]} {want[2]!r}")
        return problems
    if answer.get("ok") is not True:
        return [f"failed: {answer.get('code')} {answer.get('message')!r}"]
    if list(answer) != ["ok", "job", "annotations", "contentTrust"] or answer["job"] != "readAnnotations":
        problems.append(f"report keys {list(answer)}")
    if answer.get("contentTrust") != TRUST:
        problems.append(f"contentTrust {answer.get('contentTrust')}")
    same_value(answer.get("annotations"), want[1], "annotations", problems)
    return problems


def qpdf_view(path, password=None, stream_data=False):
    try:
        return qa.QpdfView(path, password, stream_data)
    except (ValueError, subprocess.TimeoutExpired):
        return None
