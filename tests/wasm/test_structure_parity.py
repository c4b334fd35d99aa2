"""The structure-tree report and the page manager's tagged edits in the page engine against
the native engine, on the structure fixtures of tests/organise: `wasm_tool.mjs structure`
prints what `tarvik-dev structure` prints for every fixture, and `pages edit` (a reverse, a
deletion of page 2, a merge with an untagged file after the fixture's own pages, a merge
with itself into one tree, the fixture's pages merged into an untagged file's new tree) answers alike and writes the same bytes. Needs the module from the emscripten build
(build/wasm-check/page-engine, or TARVIK_PAGE_ENGINE) and pako from web/node_modules; skips
when either is absent."""
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "organise"))
import structure_fixtures as fx  # noqa: E402
import wasm_batch  # noqa: E402
import tarvik_test as t  # noqa: E402

ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", t.SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = Path(os.environ.get("TARVIK_PAKO", t.SOURCE / "web" / "node_modules" / "pako"))
DEV = t.tool("tarvik-dev")


def main():
    if not (ENGINE / "tarvik-engine.mjs").is_file():
        t.skip(f"the page engine is not built ({ENGINE})")
    if not (PAKO / "package.json").is_file():
        t.skip(f"pako is not installed under {PAKO} (npm ci in web/)")
    t.need("node")
    env = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))
    work = t.scratch()
    f = t.Failures()
    fixtures = fx.write_all(work)
    plain = work / "plain.pdf"
    plain.write_bytes(fx.fixture({1: "<< /Type /Catalog /Pages 2 0 R >>"}))

    calls = []  # (label, wasm arguments, native answer, native output or None, wasm output or None)
    for name, (path, _, _) in fixtures.items():
        r = t.run([DEV, "structure", path])
        calls.append((f"{name} structure", ["structure", path], r.stdout, None, None))
    orig = [{"sourceId": "original", "page": i} for i in (1, 2, 3)]
    plans = {"reverse": orig[::-1], "delete": [orig[0], orig[2]], "merge": orig + [{"sourceId": "b", "page": 1}],
             "merge-tagged": [orig[0], {"sourceId": "t", "page": 2}, orig[2]],
             "into-untagged": [orig[0], {"sourceId": "t", "page": 3}, {"sourceId": "t", "page": 1}]}
    for name in ("consistent", "split-kind-a", "split-kind-b", "link-objr", "pages-1-1-2"):
        path = fixtures[name][0]
        for plan_name, plan in plans.items():
            args = ["edit", plain if plan_name == "into-untagged" else path, json.dumps(plan)]
            if plan_name == "merge":
                args += ["--source", f"b={plain}"]
            elif plan_name in ("merge-tagged", "into-untagged"):
                args += ["--source", f"t={path}"]
            out = work / f"{name}-{plan_name}.pdf"
            wasm_out = work / f"{name}-{plan_name}-wasm.pdf"
            r = t.run([DEV, "pages", *args, "-o", out])
            calls.append((f"{name} {plan_name}", ["pages", *args, "-o", wasm_out], r.stdout, out, wasm_out))
    answers = wasm_batch.run_calls(env, [c[1] for c in calls])
    for (label, _, native, out, wasm_out), wr in zip(calls, answers):
        f.check(wr.stdout == native, f"{label}: page engine {wr.stdout[:300]!r}, native {native[:300]!r}")
        if out is not None and out.is_file():
            f.check(wasm_out.is_file() and wasm_out.read_bytes() == out.read_bytes(),
                    f"{label}: the page engine wrote other bytes")
    f.finish(len(calls))


if __name__ == "__main__":
    main()
