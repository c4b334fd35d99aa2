"""The lexer on every corpus PDF and on random mutations of them: every run ends with the
End token at the end of the file, token offsets increase, and nothing crashes (this runs
against the sanitizer build)."""
import os
import random
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import tarvik_test as t

MUTATIONS_PER_FILE = 3
SEED = 20261221


def mutate(data, rng):
    data = bytearray(data)
    kind = rng.randrange(4)
    if kind == 0:  # flip bytes
        for _ in range(max(1, len(data) // 2000)):
            if data:
                data[rng.randrange(len(data))] = rng.randrange(256)
    elif kind == 1:  # scatter delimiters and escapes
        for _ in range(max(1, len(data) // 4000)):
            pos = rng.randrange(len(data) + 1)
            data[pos:pos] = rng.choice([b"(", b")", b"<", b">", b"\\", b"/#", b"%", b"<<", b"[", b"1.2.3"])
    elif kind == 2:  # cut short
        data = data[: rng.randrange(len(data) + 1)]
    else:  # unbalanced string opening near the start
        pos = rng.randrange(min(len(data), 4096) + 1)
        data[pos:pos] = b"(\\"
    return bytes(data)


def check(path, data):
    r = t.run([t.tool("tarvik-dev"), "lex", path], timeout=300)
    if r.returncode != 0:
        return f"{path}: exit {r.returncode}: {r.stderr.decode(errors='replace')[-500:]}"
    last = -1
    lines = r.stdout.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    for line in lines:
        parts = line.split(b" ", 2)
        offset = int(parts[1])
        if parts[0] == b"End":
            if offset != len(data) or line is not lines[-1]:
                return f"{path}: End at {offset}, file size {len(data)}"
            return None
        if offset <= last:
            return f"{path}: offset {offset} after {last}"
        last = offset
    return f"{path}: no End token"


def main():
    pdfs = t.corpus_pdfs()
    work = t.scratch()
    rng = random.Random(SEED)
    jobs = []
    for i, pdf in enumerate(pdfs):
        data = pdf.read_bytes()
        jobs.append((str(pdf), data))
        if len(data) > 2_000_000:
            continue
        for m in range(MUTATIONS_PER_FILE):
            mutated = mutate(data, rng)
            path = work / f"{i}-{m}.pdf"
            path.write_bytes(mutated)
            jobs.append((str(path), mutated))
    failures = t.Failures()
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        for problem in pool.map(lambda j: check(*j), jobs):
            if problem:
                failures.add(problem)
    failures.finish(len(jobs))


if __name__ == "__main__":
    main()
