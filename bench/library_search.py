#!/usr/bin/env python3
"""The library search against outside tools, as ratios of wall time from one run (ours /
theirs: below 1 means we are faster):

- indexing: the page's indexer work (pdf.js page text, the index limits, documents read side by
  side as the page does) over the PDFs of the shared corpus and two big Debian books, against
  `pdftotext FILE -` over the same files one after another;
- one query over a full 64 MB index (records of 4 MB made from the books' page texts, held by
  the search worker, which prepares their normalised texts as they arrive), run twice, against
  `grep -F -i -c WORD` over the same page texts in one file.

    bench/library_search.py [WORD]
Runs the page's own modules under Node (bundled with the page's esbuild); needs web/node_modules
(cd web && npm ci). The books are fetched as bench/load_speed.py does.
"""
import json
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from load_speed import fetch_books  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
WEB = ROOT / "web"
OUT = ROOT / "build" / "bench"


def bundle():
    OUT.mkdir(parents=True, exist_ok=True)
    target = OUT / "library_search.mjs"
    script = f"""
const esbuild = require({json.dumps(str(WEB / "node_modules" / "esbuild"))});
esbuild.buildSync({{
  entryPoints: [{json.dumps(str(ROOT / "bench" / "library_search.ts"))}],
  outfile: {json.dumps(str(target))},
  bundle: true, platform: "node", format: "esm", target: "node20",
  nodePaths: [{json.dumps(str(WEB / "node_modules"))}],
  external: ["pdfjs-dist", "@napi-rs/canvas"],
  logLevel: "error",
}});
"""
    subprocess.run(["node", "-e", script], check=True, cwd=WEB)
    # pdf.js is loaded from the page's own packages.
    link = OUT / "node_modules"
    if not link.exists():
        link.symlink_to(WEB / "node_modules")
    return target


def node(bench, *args):
    env = {"PDFJS_DIR": str(WEB / "node_modules" / "pdfjs-dist"), "PATH": "/usr/bin:/bin"}
    r = subprocess.run(["node", "--max-old-space-size=8192", str(bench), *map(str, args)], capture_output=True,
                       text=True, env=env)
    if r.returncode != 0:
        sys.exit(r.stderr[-2000:])
    return json.loads(r.stdout.strip().splitlines()[-1])


def main():
    word = sys.argv[1] if len(sys.argv) > 1 else "function"
    bench = bundle()
    corpus = ROOT.parent / "shared" / "corpus"
    books = [b for b in fetch_books() if b.name in ("pgfmanual.pdf", "source3.pdf")]
    files = sorted(p for p in corpus.rglob("*.pdf") if p.parent.name in ("debian", "pdf20", "py-pdf")) if corpus.is_dir() else []
    files += books

    ours = node(bench, "index", *files)
    start = time.perf_counter()
    for f in ours["files"]:
        subprocess.run(["pdftotext", "-q", str(f), "-"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    theirs = time.perf_counter() - start
    print(f"indexing {len(ours['files'])} PDFs ({ours['pages']} pages, {ours['bytes'] / 1e6:.1f} MB of index,"
          f" {ours['slots']} documents at a time):"
          f" {ours['seconds']:.2f} s against pdftotext {theirs:.2f} s, ratio {ours['seconds'] / theirs:.2f}")

    text = OUT / "library_search_pages.txt"
    q = node(bench, "query", word, text, *books)
    start = time.perf_counter()
    g = subprocess.run(["grep", "-F", "-i", "-c", word, str(text)], capture_output=True, text=True)
    grep = time.perf_counter() - start
    print(f"query {word!r} over {q['indexBytes'] / 1048576:.1f} MiB of index ({q['documents']} records,"
          f" {q['pageTexts']} pages, held and prepared by the worker in {q['putSeconds']:.2f} s):"
          f" first {q['first']['seconds']:.3f} s, again {q['second']['seconds']:.3f} s,"
          f" {q['second']['count']} matches on {q['second']['pages']} pages;"
          f" grep -F -i -c {grep:.3f} s ({g.stdout.strip()} lines);"
          f" ratios {q['first']['seconds'] / grep:.2f} first, {q['second']['seconds'] / grep:.2f} again")


if __name__ == "__main__":
    main()
