"""The page engine's proveRedaction answers what `tarvik-dev prove` answers (durationMs aside):
every case of the fixture and corpus tests runs through both drivers and the answers and
reports must be equal.

Needs the module from the emscripten build (build/wasm-check/page-engine, or
TARVIK_PAGE_ENGINE) and pako from web/node_modules; skips when either is absent."""
# ctest-timeout: 3600
import json
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[0] / "wasm"))
sys.path.insert(0, str(HERE.parents[0] / "support"))
import tarvik_test as t  # noqa: E402
import test_proof_corpus as corpus  # noqa: E402
import test_proof_fixtures as fixtures  # noqa: E402
import test_wasm_parity as parity  # noqa: E402

WASM_TOOL = HERE.parents[0] / "wasm" / "wasm_tool.mjs"
ENV = None
compared = [0]


def both(args, timeout=300):
    """The native and the page engine's answers (and reports, with --html) of one prove call."""
    native = t.run([t.tool("tarvik-dev"), "prove", *args], timeout=timeout)
    html = None
    if "--html" in args:
        path = Path(args[args.index("--html") + 1])
        html = path.read_bytes() if path.exists() else None
    wasm = t.run(["node", WASM_TOOL, "prove", *args], env=ENV, timeout=timeout)
    assert native.returncode == wasm.returncode == 0, (args, native.stderr, wasm.stderr)
    a, b = json.loads(native.stdout), json.loads(wasm.stdout)
    if html is not None:
        assert Path(args[args.index("--html") + 1]).read_bytes() == html, ("report differs", args)
    # Only a short limit is meant to be reached; a long one is a hang limit for a loaded machine.
    time_limited = "--time-limit-ms" in args and float(args[args.index("--time-limit-ms") + 1]) < 60_000
    for answer in (a, b):
        answer.pop("durationMs")
    # A time-limited run stops wherever its clock says; only the verdict and reason must agree.
    if time_limited:
        assert a["verdict"] == b["verdict"] and a["reasons"] == b["reasons"], (args, a, b)
    else:
        assert a == b, (args, json.dumps(a)[:2000], json.dumps(b)[:2000])
    compared[0] += 1
    return a


def fixture_prove(work, original, redacted, marks=None, extra=(), fonts=True):
    a, b, m = work / "a.pdf", work / "b.pdf", work / "marks.json"
    a.write_bytes(original)
    b.write_bytes(redacted)
    m.write_text(json.dumps(fixtures.fx.MARKS if marks is None else marks))
    args = [str(a), str(b), str(m), "--date", fixtures.DATE, *[str(e) for e in extra]]
    if fonts:
        args += ["--fonts", fixtures.FONTS]
    return both(args)


def corpus_prove(work, original, redacted, page, rect):
    marks = work / "marks.json"
    marks.write_text(json.dumps([{"page": page, "rect": rect}]))
    # The page engine under a loaded run can pass the proof's own 45 s on the longest books.
    r = both([str(original), str(redacted), str(marks), "--fonts", corpus.FONTS, "--time-limit-ms", "900000"])
    return r["verdict"], [c["id"] for c in r["checks"] if c["status"] != "pass"]


def main():
    global ENV
    ENV = parity.environment()
    fixtures.prove = fixture_prove
    corpus.prove = corpus_prove
    failed = []
    for test in (fixtures.test_true_and_fake, fixtures.test_hidden_places, fixtures.test_hidden_text,
                 fixtures.test_whole_words,
                 fixtures.test_earlier_revisions, fixtures.test_images_and_pixels, fixtures.test_report,
                 fixtures.test_rasterised_pages, fixtures.test_limits):
        try:
            test(t.scratch())
            print(f"ok {test.__name__}")
        except AssertionError as e:
            failed.append(test.__name__)
            print(f"FAIL {test.__name__}: {str(e)[:3000]}")
    if not os.path.isdir(corpus.FONTS):
        t.skip("fonts-liberation2 is not installed")
    try:
        corpus.main()
    except SystemExit as e:
        # Without the corpus its part skips; the fixtures above were still compared.
        if e.code not in (0, None, t.SKIP):
            failed.append("corpus")
    except AssertionError as e:
        failed.append("corpus")
        print(f"FAIL corpus: {str(e)[:3000]}")
    print(f"{compared[0]} proofs compared")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
