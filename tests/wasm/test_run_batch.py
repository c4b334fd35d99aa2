"""`wasm_tool.mjs run-batch` answers each line as the same call alone answers it: exit code,
stdout bytes and stderr, whatever came before it in the batch. Fonts put into the asset
store by one call (forms-apply --fonts, render, printcopy --fonts) must not reach a later
call that has none; binary and empty output, stdin, a failure on stderr, usage errors and
lines that are not calls must not break the framing or stop the batch.

Needs the module from the emscripten build (build/wasm-check/page-engine, or
TARVIK_PAGE_ENGINE) and pako from web/node_modules; skips when either is absent."""
import json
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "forms"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import form_fixtures  # noqa: E402
import test_wasm_parity as wp  # noqa: E402
import wasm_batch  # noqa: E402
from pdf_fixtures import minimal_pdf  # noqa: E402
from tarvik_test import Failures, scratch  # noqa: E402

FONTS = "/usr/share/fonts/truetype/liberation2"


def main():
    env = wp.environment()
    f = Failures()
    work = scratch()
    form_fixtures.write_all(work)
    form, tiny = work / "form.pdf", work / "tiny.pdf"
    tiny.write_bytes(minimal_pdf(3))
    changes = work / "changes.json"
    changes.write_text(json.dumps({"values": {"name": "Batch é"}}))
    fill = json.dumps({"values": {"name": "Batch"}})
    text = zlib.compress(b"BT (Hello) Tj ET\n" * 500)
    calls = [
        # Fonts into the store, then calls that need them and bring none: alone, they are refused.
        (["forms-apply", form, f"@{changes}", "-o", work / "a1.pdf", "--fonts", FONTS], None),
        (["forms-apply", form, f"@{changes}", "-o", work / "a2.pdf"], None),
        (["job", "fillForm", form, fill, "-o", work / "f1.pdf"], None),
        (["render", tiny, "1", "3", "1"], None),
        (["job", "fillForm", form, fill, "-o", work / "f2.pdf"], None),
        (["printcopy", tiny, '{"nup": 2}', "-o", work / "p1.pdf", "--fonts", FONTS], None),
        (["forms-apply", form, f"@{changes}", "-o", work / "a3.pdf"], None),
        # Binary output, stdin, empty output with a message on stderr.
        (["deflate", "6"], text),
        (["inflate"], text),
        (["inflate"], text[:-4]),
        (["png", "2", "2", "3"], bytes(range(12))),
        # Usage errors in the middle, then more answers.
        (["job", "inspect"], None),
        (["printcopy", tiny, "[1]", "-o", work / "p2.pdf"], None),
        (["pages", "bogus"], None),
        (["no-such-command"], None),
        (["pages", "inspect", tiny], None),
        (["forms-inspect", form], None),
    ]
    alone = [wp.wasm(env, list(map(str, argv)), stdin=stdin) for argv, stdin in calls]
    together = wasm_batch.run_calls(env, calls, workers=1)
    for (argv, _), a, b in zip(calls, alone, together):
        label = " ".join(map(str, argv[:2]))
        f.check((a.returncode, a.stdout, a.stderr) == (b.returncode, b.stdout, b.stderr),
                f"{label}: alone {a.returncode} {a.stdout[:200]!r} {a.stderr[-200:]!r}, "
                f"in the batch {b.returncode} {b.stdout[:200]!r} {b.stderr[-200:]!r}")
    f.check(alone[1].returncode == 1 and b"ASSET_MISSING" in alone[1].stdout,
            f"forms-apply without fonts: {alone[1].stdout[:200]!r}")
    f.check((work / "a1.pdf").is_file() and not (work / "a2.pdf").exists(), "forms-apply wrote the wrong files")

    # What a batch refuses, and what it answers for a line that is not a call.
    listing = work / "odd.txt"
    listing.write_text("not json\n[]\n[1, 2]\n" + json.dumps(["time", "inspect", str(tiny), "1"]) + "\n" +
                       json.dumps({"args": ["pages", "time", "1", str(tiny), "[]"]}) + "\n" +
                       json.dumps(["pages", "inspect", str(tiny)]) + "\n")
    r = wp.wasm(env, ["run-batch", listing])
    lines = [json.loads(line) for line in r.stdout.decode().split("\n") if line]
    f.check(r.returncode == 0 and [line["code"] for line in lines] == [2, 2, 2, 2, 2, 0],
            f"odd lines: {r.returncode} {r.stdout[:600]!r}")
    f.end(f"{len(calls)} calls answered in the batch as alone")


if __name__ == "__main__":
    main()
