"""Accept/reject of `tarvik-dev validate` agrees with Debian's python3-jsonschema on the
exported job contracts, over valid and invalid options and reports of every contract.

Derived instances come from walking each exported schema: every property gets values that
fit it and values that break its type, bounds, lengths, enums or shape; required keys are
dropped one by one; an undeclared key is added. Each instance carries the verdict it was
built for, and both validators must give that verdict.

Our validator differs from plain JSON Schema on purpose in the places listed in DEVIATIONS;
each such instance is checked for the two verdicts the rules give.
"""
import copy
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as tt  # noqa: E402

DEBIAN_PYTHON = "/usr/bin/python3"
DEV = tt.tool("tarvik-dev")
JOBS = ["readOutline", "editOutline", "extractImages", "duplicatePages", "repairDocument",
        "compressImages", "readAnnotations", "writeAnnotations", "detectFormFields"]
BIN = {"$bytes": [37, 80, 68, 70]}

# Every deliberate difference from JSON Schema, with its rule. Each entry:
# (rule, job, side, instance JSON text, ours accepts, jsonschema accepts).
PAGE = {"id": "i1", "pageNumber": 1, "colour": "#00ff00", "kind": "ink", "paths": [[[0, 0], [1, 1]]], "width": 1}
SIGNATURE = {"id": "s1", "pageNumber": 1, "colour": "#000000", "kind": "signature", "box": [0, 0, 10, 10],
             "image": BIN, "imageType": "png"}


def _with(base, **changes):
    out = copy.deepcopy(base)
    out.update(changes)
    return out


def _input(**props):
    return json.dumps(dict({"bytes": {"$bytes": []}}, **props))


def _report(job, **props):
    return json.dumps(dict({"ok": True, "job": job}, **props))


DEVIATIONS = [
    # x-binary: the value must be a binary JSON value ({"$bytes": [...]} and nothing else);
    # JSON Schema does not know the keyword and accepts anything.
    ("x-binary", "readOutline", "input", json.dumps({"bytes": "JVBERg=="}), False, True),
    ("x-binary", "readOutline", "input", json.dumps({"bytes": {"$bytes": [1], "name": "a.pdf"}}), False, True),
    ("x-binary", "readOutline", "input", json.dumps({"bytes": [37, 80]}), False, True),
    ("x-binary", "duplicatePages", "result",
     _report("duplicatePages", bytes=None, pageCount=2, changed=[], dropped=[]), False, True),
    ("x-binary", "writeAnnotations", "input", _input(add=[_with(SIGNATURE, image="iVBORw0KGgo=")]), False, True),
    # Every text under type "string" is capped at 1,000,000 UTF-16 units unless maxLength says otherwise.
    ("default string length cap", "readOutline", "input", _input(password="p" * 1000001), False, True),
    ("default string length cap", "readOutline", "result", _report("readOutline", outline=[], note="n" * 1000001),
     True, True),  # unlisted report keys are not looked at, so no cap there
    ("default string length cap", "readAnnotations", "result",
     _report("readAnnotations", annotations=[_with(PAGE, note="\U0001F600" * 500001)]), False, True),
    # Text lengths count UTF-16 code units; JSON Schema counts code points.
    ("UTF-16 length", "readAnnotations", "result",
     _report("readAnnotations", annotations=[_with(PAGE, id="\U0001F600" * 501)]), False, True),
    ("UTF-16 length", "editOutline", "input", _input(add=[{"title": "\U0001F600", "pageNumber": 1}]), True, True),
    # Integers: whole and of magnitude at most 2^53 - 1.
    ("integers above 2^53", "duplicatePages", "input", _input(pageNumbers=[2 ** 53]), False, True),
    ("integers above 2^53", "duplicatePages", "input", _input(pageNumbers=[2 ** 53 - 1]), True, True),
    ("integers above 2^53", "readOutline", "input", _input(limits={"maxPages": 2 ** 64}), False, True),
    ("integers above 2^53", "extractImages", "input", _input(maxImages=1e20), False, True),
    ("integers above 2^53", "repairDocument", "result",
     _report("repairDocument", bytes=BIN, pageCount=2 ** 60, changed=[], dropped=[], report={}, repaired=[],
             lost=[], verification={}), False, True),
    # Patterns: only "^#[0-9a-fA-F]{6}$" is understood, as exactly seven bytes; Python's "$"
    # also matches before a final line feed.
    ("pattern subset", "readAnnotations", "result",
     _report("readAnnotations", annotations=[_with(PAGE, colour="#00ff00\n")]), False, True),
    ("pattern subset", "writeAnnotations", "input", _input(update=[_with(PAGE, colour="#00FF00\n")]), False, True),
    # Binary values are not objects.
    ("binary values", "repairDocument", "result",
     _report("repairDocument", bytes=BIN, pageCount=1, changed=[], dropped=[], report={"$bytes": [1, 2]},
             repaired=[], lost=[], verification={}), False, True),
    ("binary values", "compressImages", "result",
     _report("compressImages", bytes=BIN, pageCount=1, originalSize=9, compressedSize=9, savedBytes=0,
             savedPercent=0, changed=False, changedItems=[], dropped=[], preset="balanced",
             settings={"$bytes": []}, imageReport={}), False, True),
    ("binary values", "extractImages", "result",
     _report("extractImages", pageCount=1, selectedPages=[1], imageCount=0, totalOccurrences=0,
             deduplicatedCount=0, totalDecodedPixels=0, totalOutputBytes=0, limits={"$bytes": [7]}, images=[]),
     False, True),
]
# 1 versus 1.0 in const and enum: the two are different values for us and equal for JSON
# Schema. The exported contracts hold no numeric const or enum value, so no instance can
# show it there; check_no_numeric_constants() keeps it that way (the validator's own unit
# tests cover the rule).


# ---- instance generation from the exported schemas ------------------------------------

ANNOTATIONS = [
    {"id": "h1", "pageNumber": 1, "colour": "#ff0000", "kind": "highlight", "quads": [[0, 0, 1, 0, 0, 1, 1, 1]],
     "quotedText": "x", "opacity": 0.5},
    PAGE,
    {"id": "c1", "pageNumber": 3, "colour": "#ABCDEF", "kind": "comment", "at": [1, 2]},
    {"id": "f1", "pageNumber": 1, "colour": "#123456", "kind": "freeText", "box": [0, 0, 10, 10], "text": "t",
     "fontSize": 12},
    {"id": "m1", "pageNumber": 1, "colour": "#654321", "kind": "mark", "mark": "check", "box": [0, 0, 5, 5]},
    SIGNATURE,
]


def annotation_cases():
    """(value, valid) pairs for one annotation record."""
    out = []
    for a in ANNOTATIONS:
        out.append((a, True))
        out.append((_with(a, author="me", createdAt="2024", modifiedAt="2025", note="n", status="resolved",
                          replies=[{"id": "r1", "text": "ok", "author": "you", "createdAt": "2024"}]), True))
        for key in a:
            if key in ("id", "pageNumber", "colour", "kind") or key in ("quads", "paths", "at", "box", "image"):
                broken = dict(a)
                del broken[key]
                out.append((broken, False))
        out.append((_with(a, extra=1), False))
        out.append((_with(a, status="Open"), False))
        out.append((_with(a, colour="#abcd"), False))
        out.append((_with(a, colour="red"), False))
        out.append((_with(a, pageNumber=0), False))
        out.append((_with(a, pageNumber=2.0), True))
        out.append((_with(a, id=""), False))
        out.append((_with(a, id="x" * 1000), True))
        out.append((_with(a, id="x" * 1001), False))
        out.append((_with(a, replies=[{"id": "r1"}]), False))
        out.append((_with(a, replies=[{"id": "r1", "text": "t", "likes": 1}]), False))
        out.append((_with(a, replies=[{"id": "", "text": "t"}]), False))
    hl, ink, comment, free, mark, sig = ANNOTATIONS
    out += [
        (_with(hl, paths=ink["paths"]), False),
        (_with(hl, kind="underline"), True),
        (_with(hl, kind="ink"), False),
        (_with(hl, opacity=1), True),
        (_with(hl, opacity=1.5), False),
        (_with(hl, opacity=-0.1), False),
        (_with(hl, quads=[]), False),
        (_with(hl, quads=[[0, 0, 1, 0, 0, 1, 1]]), False),
        (_with(hl, quads=[[0, 0, 1, 0, 0, 1, 1, "1"]]), False),
        (_with(ink, opacity=0), True),
        (_with(ink, width=0), False),
        (_with(ink, width=0.01), True),
        (_with(ink, paths=[[[0, 0]]]), False),
        (_with(ink, paths=[[[0, 0], [1, 1, 1]]]), False),
        (_with(comment, at=[1]), False),
        (_with(comment, at=[1.5, -2.5]), True),
        (_with(free, fontSize=0), False),
        (_with(free, box=[0, 0, 10]), False),
        (_with(free, text=5), False),
        (_with(mark, mark="star"), False),
        (_with(mark, mark="line", text="x"), True),
        (_with(mark, quotedText="x"), False),
        (_with(sig, imageType="jpeg"), False),
        (_with(sig, image={"$bytes": []}), True),
        ([], False),
        ("annotation", False),
    ]
    return out


def wrong_types(schema):
    """Values of other JSON kinds than the schema's type."""
    t = schema.get("type")
    samples = {"string": "text", "integer": 7, "number": 2.5, "boolean": True, "array": [], "object": {},
               "null": None}
    out = []
    for kind, value in samples.items():
        if kind == t or (t == "number" and kind == "integer"):
            continue
        if t == "integer" and kind == "number":
            continue  # 2.5 is covered by the bound/whole checks below
        out.append(value)
    return out


FULL_ITEM_CASES = set()


def values_for(schema, mark=True):
    """(value, valid) pairs for one schema of the contracts. With mark false the call
    leaves the record of item schemas already covered in full alone."""
    if "x-binary" in schema:
        return [(BIN, True), ({"$bytes": []}, True), ({"$bytes": [0, 255]}, True)]
    if "oneOf" in schema:
        return annotation_cases()
    if "const" in schema:
        other = "other" if schema["const"] is not True else False
        return [(schema["const"], True), (other, False), (None, False)]
    out = []
    t = schema.get("type")
    if "enum" in schema:
        for v in schema["enum"]:
            out.append((v, True))
        out.append(("nope", False))
        out.append((schema["enum"][0].upper(), schema["enum"][0].upper() in schema["enum"]))
        out += [(v, False) for v in wrong_types(schema)]
        return out
    out += [(v, False) for v in wrong_types(schema)]
    if t in ("integer", "number"):
        low = schema.get("minimum")
        base = low if low is not None else 3
        out.append((base, True))
        out.append((base + 5, True))
        if low is not None:
            out.append((low - 1, False))
            out.append((float(low), True))
        if "maximum" in schema:
            out.append((schema["maximum"], True))
            out.append((schema["maximum"] + 0.5, False))
        if "exclusiveMinimum" in schema:
            out.append((schema["exclusiveMinimum"], False))
            out.append((-0.0, False))
            out.append((schema["exclusiveMinimum"] + 0.001, True))
        if t == "integer":
            out.append((base + 0.5, False))
            out.append((float(base + 2), True))
        else:
            out.append((base + 0.25, True))
    elif t == "string":
        out.append(("", schema.get("minLength", 0) == 0))
        out.append(("a\u00e9\u4e2d", True))
        if "maxLength" in schema:
            out.append(("x" * schema["maxLength"], True))
            out.append(("x" * (schema["maxLength"] + 1), False))
    elif t == "boolean":
        out += [(True, True), (False, True), (0, False), ("true", False)]
    elif t == "object" and "properties" in schema:
        out += object_cases(schema, mark=mark)
    elif t == "object":
        out += [({}, True), ({"any": [1, {"x": None}]}, True)]
    elif t == "array":
        lo, hi = schema.get("minItems", 0), schema.get("maxItems")
        items = schema.get("items")
        item_values = values_for(items, mark) if items else [(1, True), ("any", True)]
        good = [v for v, ok in item_values if ok]
        bad = [v for v, ok in item_values if not ok]
        def fill(n):
            return [good[i % len(good)] for i in range(n)]
        out.append((fill(max(lo, 1)), True))
        out.append((fill(max(lo, 3)) if hi is None or hi >= 3 else fill(lo), True))
        if lo > 0:
            out.append((fill(lo - 1), False))
        if hi is not None and hi <= 10:
            out.append((fill(hi), True))
            out.append((fill(hi + 1), False))
        elif hi is not None:
            out.append((fill(hi), True))
            out.append((fill(hi + 1), False))
        if items:
            # The first array of a given item schema takes every item case; later arrays of
            # the same items (add and update, say) a spread of them.
            key = json.dumps(items, sort_keys=True)
            first = key not in FULL_ITEM_CASES
            if mark:
                FULL_ITEM_CASES.add(key)
            for b in bad if first else spread(bad, 6):
                out.append((fill(max(lo, 1) - 1) + [b], False))
            for g in good[1:] if first else spread(good[1:], 8):
                out.append((fill(max(lo, 1) - 1) + [g], True))
    return out


def spread(values, n):
    """At most n values, evenly spread over the list."""
    if len(values) <= n:
        return values
    return [values[i * len(values) // n] for i in range(n)]


def minimal(schema):
    """A valid object holding only the required properties."""
    obj = {}
    for name in schema.get("required", []):
        obj[name] = next(v for v, ok in values_for(schema["properties"][name], mark=False) if ok)
    return obj


def object_cases(schema, special=None, mark=True):
    """(value, valid) pairs for an object schema with properties: the minimal object, each
    required key dropped, an undeclared key, and every property's own cases."""
    base = minimal(schema)
    closed = schema.get("additionalProperties") is False
    out = [(base, True), ([base], False), ("x", False)]
    for name in schema.get("required", []):
        broken = dict(base)
        del broken[name]
        out.append((broken, False))
    out.append((dict(base, undeclaredKey=1), not closed))
    for name, prop in schema["properties"].items():
        values = special(name, prop) if special else None
        for value, ok in values if values is not None else values_for(prop, mark):
            out.append((dict(base, **{name: value}), ok))
    return out


LIMITS_CASES = [({}, True), ({k: 5 for k in ("maxInputBytes", "maxPages", "maxOutputBytes", "maxOutputChars",
                                                 "maxRenderPixels", "timeoutMs", "maxImages", "maxImagePixels",
                                                 "maxDecodedPixels", "maxOccurrences")}, True),
                ({"timeoutMs": 5000}, True), ({"timeoutMs": 0}, False), ({"maxPages": 5.0}, True),
                ({"maxPages": "5"}, False), ({"maxWidgets": 5}, False), ([], False), ({"$bytes": []}, False)]


def derived_cases(side, schema):
    def special(name, prop):
        if side == "input" and name == "limits":
            return LIMITS_CASES
        return None
    return [(json.dumps(value), ok) for value, ok in object_cases(schema, special)]


def check_no_numeric_constants(schema, where):
    """The 1-versus-1.0 rule cannot show on the contracts while they hold no numeric const/enum."""
    problems = []
    if isinstance(schema, dict):
        for key, value in schema.items():
            if key == "const" and isinstance(value, (int, float)) and not isinstance(value, bool):
                problems.append(where)
            if key == "enum" and any(isinstance(v, (int, float)) and not isinstance(v, bool) for v in value):
                problems.append(where)
            problems += check_no_numeric_constants(value, f"{where}.{key}")
    elif isinstance(schema, list):
        for i, v in enumerate(schema):
            problems += check_no_numeric_constants(v, f"{where}[{i}]")
    return problems


ORACLE = r"""
import json, sys
import jsonschema
data = json.load(sys.stdin)
validators = {k: jsonschema.Draft202012Validator(s) for k, s in data["schemas"].items()}
print(json.dumps([validators[k].is_valid(json.loads(text)) for k, text in data["cases"]]))
"""


def main():
    probe = subprocess.run([DEBIAN_PYTHON, "-c", "import jsonschema"], capture_output=True)
    if probe.returncode != 0:
        tt.skip("Debian's python3-jsonschema is not installed for /usr/bin/python3")
    failures = tt.Failures()

    schemas = {}
    for job in JOBS:
        for side in ("input", "result"):
            r = tt.run([DEV, "contract", job, side])
            if r.returncode != 0:
                failures.add(f"contract {job} {side}: exit {r.returncode} {r.stderr.decode()}")
                continue
            schemas[f"{job} {side}"] = json.loads(r.stdout)
    for key, schema in schemas.items():
        for where in check_no_numeric_constants(schema, key):
            failures.add(f"numeric const/enum at {where}: add instances for the 1 versus 1.0 rule")

    # (job, side, text, ours expected, oracle expected, label)
    table = []
    for key, schema in schemas.items():
        job, side = key.split()
        for text, ok in derived_cases(side, schema):
            table.append((job, side, text, ok, ok, "derived"))
    for rule, job, side, text, ours, theirs in DEVIATIONS:
        table.append((job, side, text, ours, theirs, "deviation: " + rule))

    tmp = tt.scratch()

    def ours(i):
        job, side, text = table[i][:3]
        path = tmp / f"case{i}.json"
        path.write_text(text, encoding="utf-8")
        r = tt.run([DEV, "validate", job, side, path])
        line = r.stdout.decode().strip()
        if r.returncode not in (0, 1) or (r.returncode == 0) != (line == "ok"):
            return None, f"exit {r.returncode}: {line} {r.stderr.decode()}"
        return r.returncode == 0, line

    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 4) as pool:
        our_results = list(pool.map(ours, range(len(table))))

    oracle_input = json.dumps({"schemas": schemas, "cases": [[f"{c[0]} {c[1]}", c[2]] for c in table]})
    r = subprocess.run([DEBIAN_PYTHON, "-c", ORACLE], input=oracle_input.encode(), capture_output=True, timeout=300)
    if r.returncode != 0:
        failures.add("jsonschema oracle failed: " + r.stderr.decode())
        failures.finish(0)
    theirs = json.loads(r.stdout)

    accepted = rejected = 0
    for (job, side, text, want_ours, want_theirs, label), (got, message), oracle in zip(table, our_results, theirs):
        shown = text if len(text) < 300 else text[:300] + "..."
        if got is None:
            failures.add(f"{job} {side} {shown}: {message}")
            continue
        accepted += got
        rejected += not got
        if got != want_ours:
            failures.add(f"{job} {side} ({label}) ours {'accepts' if got else 'refuses: ' + message}, "
                         f"built to {'pass' if want_ours else 'fail'}: {shown}")
        if oracle != want_theirs:
            failures.add(f"{job} {side} ({label}) jsonschema {'accepts' if oracle else 'refuses'}, "
                         f"expected {'accept' if want_theirs else 'refusal'}: {shown}")
    print(f"{len(table)} instances ({accepted} accepted, {rejected} refused), {len(DEVIATIONS)} deviations")
    failures.finish(len(table))


if __name__ == "__main__":
    main()
