"""Many calls of the page engine's command-line twin (tests/wasm/wasm_tool.mjs) in a few Node
processes: each start of one compiles the whole module, so the calls go in batches
(`wasm_tool.mjs run-batch`), as many as the run may use CPUs, the calls dealt out in turn.
Every call still runs in a fresh instance of the module, so its answer is the one a process
of its own gives."""
import base64
import concurrent.futures
import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

TOOL = Path(__file__).resolve().parents[1] / "wasm" / "wasm_tool.mjs"
WORKERS = len(os.sched_getaffinity(0)) or 1


def _batch(env, calls, folder, timeout):
    """The answers of one run-batch process, in order; calls its death left unanswered get
    returncode None and the process's stderr."""
    listing = folder / "calls.txt"
    lines = []
    for k, (argv, stdin) in enumerate(calls):
        if stdin is None:
            lines.append(json.dumps(argv))
        else:
            path = folder / f"stdin-{k}"
            path.write_bytes(stdin)
            lines.append(json.dumps({"args": argv, "stdin": str(path)}))
    listing.write_text("".join(line + "\n" for line in lines))
    try:
        r = subprocess.run(["node", str(TOOL), "run-batch", str(listing)], env=env, capture_output=True, timeout=timeout)
        out, err, died = r.stdout, r.stderr, r.returncode != 0
    except subprocess.TimeoutExpired as e:
        out, err, died = e.stdout or b"", (e.stderr or b"") + b"\ntimed out", True
    answers = []
    # Split at line feeds only: an answer's JSON text may hold U+2028 and other breaks.
    for (argv, _), line in zip(calls, out.split(b"\n")):
        try:
            value = json.loads(line)
        except ValueError:
            break
        stdout = value["stdout"].encode() if "stdout" in value else base64.b64decode(value["stdout64"])
        answers.append(subprocess.CompletedProcess(argv, value["code"], stdout, value["stderr"].encode()))
    if len(answers) < len(calls):
        why = err if died else b"run-batch gave no answer: " + err
        answers += [subprocess.CompletedProcess(argv, None, b"", why) for argv, _ in calls[len(answers):]]
    return answers


def run_calls(env, calls, timeout=3600, workers=WORKERS):
    """calls: each the arguments of one wasm_tool.mjs call ([COMMAND, ...ARGS], paths as text
    or Path), or (arguments, stdin bytes). The answers in the same order, as `tarvik_test.run`
    gives them for a call of its own: returncode (None when its batch died or timed out
    before it), stdout and stderr bytes. `timeout` is each batch's."""
    calls = [(list(map(str, c[0])), c[1]) if isinstance(c, tuple) else (list(map(str, c)), None) for c in calls]
    if not calls:
        return []
    n = max(1, min(workers, len(calls)))
    chunks = [list(range(len(calls)))[k::n] for k in range(n)]
    folder = Path(tempfile.mkdtemp(prefix="tarvik-wasm-batch-"))
    try:
        def one(k):
            sub = folder / str(k)
            sub.mkdir()
            return _batch(env, [calls[i] for i in chunks[k]], sub, timeout)

        answers = [None] * len(calls)
        with concurrent.futures.ThreadPoolExecutor(n) as pool:
            for k, part in enumerate(pool.map(one, range(n))):
                for i, answer in zip(chunks[k], part):
                    answers[i] = answer
        return answers
    finally:
        shutil.rmtree(folder, True)


def drive(env, checks, timeout=600, workers=WORKERS):
    """Runs checks that hold native programs to the page engine: each a generator that yields
    a list of (native command, wasm_tool.mjs arguments) pairs and is sent back the list of
    their (native, page engine) answers, until it returns its outcome. Each round takes every
    check one step on (in a pool of threads), then runs all of their native commands in the
    pool (`timeout` each) and all of their page engine calls in batches. Answers the
    outcomes, in order."""
    import tarvik_test  # noqa: PLC0415 (beside this file)

    outcomes = [None] * len(checks)
    sent = {k: None for k in range(len(checks))}
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        def step(k):
            try:
                return checks[k].send(sent[k]), None
            except StopIteration as stop:
                return None, stop

        while sent:
            keys = list(sent)
            asked = {}
            for k, (request, stop) in zip(keys, pool.map(step, keys)):
                if stop is not None:
                    outcomes[k] = stop.value
                else:
                    asked[k] = request
            flat = [(k, pair) for k, request in asked.items() for pair in request]
            natives = list(pool.map(lambda kp: tarvik_test.run(kp[1][0], timeout=timeout), flat))
            pages = run_calls(env, [pair[1] for _, pair in flat], workers=workers)
            sent = {k: [] for k in asked}
            for (k, _), native, page in zip(flat, natives, pages):
                sent[k].append((native, page))
    return outcomes
