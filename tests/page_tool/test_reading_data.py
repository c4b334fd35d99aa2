"""The page's reading-data codec through the page tool: a Float32Array stored as a tagged list
and read back, the refusals of damaged stored forms (bytes out of range, __proto__, a third key
beside the tag, repeated or too many OCR pages, a bad scale), and the 10 MB limit exactly."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import page_tool as pt  # noqa: E402
import tarvik_test as t  # noqa: E402

pt.require()
failures = t.Failures()
check = failures.check
work = t.scratch()
INVALID = {"error": "That saved copy contains invalid Tarvik reading data."}
TAG = "__quenlowpdfTypedArray"


def codec(direction, text):
    p = work / "in.json"
    p.write_text(text)
    return pt.tool("reading-data", direction, str(p))


ocr = lambda page: {"version": 1, "page": page, "language": "eng", "text": "", "words": [], "viewBox": [0, 0, 1, 1],
                    "rotation": 0}
view = lambda scale: {"page": 1, "scale": scale, "rotation": 0, "sidebar": False, "spread": False}

code, stored = codec("encode", json.dumps({"version": 1, "x": {"$typed": "Float32Array", "values": [1.5, -2]}}))
check((code, stored) == (0, {"version": 1, "x": {TAG: "Float32Array", "values": [1.5, -2]}}), f"encode: {stored}")
code, back = codec("decode", json.dumps({"version": 1, "view": view("page-fit"), "x": {TAG: "Float32Array", "values": [1.5]}}))
check(code == 0 and back["view"]["scale"] == "page-fit", f"decode: {back}")

refusals = [
    ("256 in a Uint8Array", {"version": 1, "x": {TAG: "Uint8Array", "values": [256]}}),
    ("1.5 in a Uint8Array", {"version": 1, "x": {TAG: "Uint8Array", "values": [1.5]}}),
    ("a third key", {"version": 1, "x": {TAG: "Uint8Array", "values": [1], "y": 2}}),
    ("two results for a page", {"version": 1, "ocr": [ocr(3), ocr(3)]}),
    ("5,001 results", {"version": 1, "ocr": [ocr(i + 1) for i in range(5001)]}),
    ("scale 11", {"version": 1, "view": view("11")}),
]
for what, value in refusals:
    check(codec("decode", json.dumps(value)) == (1, INVALID), f"decode {what}")
check(codec("decode", '{"version":1,"x":{"__proto__":{"a":1}}}') == (1, INVALID), "decode __proto__")
check(codec("decode", json.dumps({"version": 1, "view": view("1.5")}))[0] == 0, "scale 1.5")

base = len(json.dumps({"version": 1, "pad": ""}, separators=(",", ":")))
exact = {"version": 1, "pad": "x" * (10_485_760 - base)}
code, out = codec("encode", json.dumps(exact))
check(code == 0 and len(json.dumps(out, separators=(",", ":"))) == 10_485_760, "10,485,760 bytes accepted")
exact["pad"] += "x"
check(codec("encode", json.dumps(exact)) == (1, {"error": "Reading data is limited to 10 MB per saved copy."}),
      "one byte more refused")

failures.end("reading data through the page tool")
