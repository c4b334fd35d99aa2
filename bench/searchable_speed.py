"""The searchable layer's speed, native against the page engine under Node (not a test).

Fifty image-only pages (one shared grey image, A4) get 300 recognised words each in a grid;
`tarvik-dev searchable` and `node tests/wasm/wasm_tool.mjs searchable` write the layer (Noto
metrics when fonts-noto-core is installed), and pdftotext -bbox of each result must find
all 15,000 words. Prints the time of one run of each and their ratio (goal: the page engine
within 2x of native). Needs build/release (or TARVIK_BUILD), build/wasm-check and
web/node_modules (pako)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(os.environ.get("TARVIK_BUILD", ROOT / "build" / "release"))
DEV = BUILD / "tools" / "tarvik-dev"
ENGINE = ROOT / "build" / "wasm-check" / "page-engine"
PAKO = ROOT / "web" / "node_modules" / "pako"
NOTO = Path("/usr/share/fonts/truetype/noto")
PAGES, WORDS = 50, 300
W, H = 595, 842


def write_pdf(path, objects):
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n".encode() + body + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for o in offsets:
        out += f"{o:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    Path(path).write_bytes(out)


def main():
    for need in (DEV, ENGINE / "tarvik-engine.wasm", PAKO / "package.json"):
        if not Path(need).exists():
            sys.exit(f"missing {need}")
    tmp = Path(tempfile.mkdtemp(prefix="searchable-bench-"))
    try:
        pixels = zlib.compress(bytes(200 for _ in range(600 * 850)))
        content = b"q %d 0 0 %d 0 0 cm /Im0 Do Q" % (W, H)
        objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
                   b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (5 + i) for i in range(PAGES)), PAGES),
                   b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
                   b"<< /Type /XObject /Subtype /Image /Width 600 /Height 850 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                   b"/Filter /FlateDecode /Length %d >>\nstream\n" % len(pixels) + pixels + b"\nendstream"]
        for _ in range(PAGES):
            objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /XObject << /Im0 4 0 R >> >> "
                           b"/Contents 3 0 R >>" % (W, H))
        src = tmp / "scan.pdf"
        write_pdf(src, objects)
        records = []
        for page in range(1, PAGES + 1):
            text, words = "", []
            for i in range(WORDS):
                word = f"word{page}x{i}"
                if text:
                    text += "\n" if i % 10 == 0 else " "
                start = len(text)
                text += word
                x, y = 30 + (i % 10) * 55, H - 30 - (i // 10) * 26
                words.append({"text": word, "start": start, "end": len(text), "confidence": 90,
                              "quad": [x, y, x + 50, y, x + 50, y - 12, x, y - 12]})
            records.append({"version": 1, "page": page, "language": "eng", "rotation": 0, "text": text,
                            "words": words, "viewBox": [0, 0, W, H]})
        (tmp / "records.json").write_text(json.dumps(records))
        fonts = []
        if (NOTO / "NotoSans-Regular.ttf").exists():
            (tmp / "fonts").mkdir()
            shutil.copy(NOTO / "NotoSans-Regular.ttf", tmp / "fonts" / "NotoSans.ttf")
            shutil.copy(NOTO / "NotoSansArabic-Regular.ttf", tmp / "fonts" / "NotoSansArabic.ttf")
            fonts = ["--fonts", str(tmp / "fonts")]
        env = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))
        runs = {"native": [str(DEV)], "page engine": ["node", str(ROOT / "tests" / "wasm" / "wasm_tool.mjs")]}
        times = {}
        for name, prefix in runs.items():
            out = tmp / f"{name.replace(' ', '_')}.pdf"
            started = time.perf_counter()
            r = subprocess.run([*prefix, "searchable", str(src), "@" + str(tmp / "records.json"), "-o", str(out), *fonts],
                               capture_output=True, env=env)
            times[name] = time.perf_counter() - started
            if r.returncode != 0:
                sys.exit(f"{name}: {r.stdout.decode()} {r.stderr.decode()}")
            found = subprocess.run(["pdftotext", "-bbox", str(out), "-"], capture_output=True).stdout.count(b"<word ")
            print(f"{name}: {times[name]:.2f} s, {found} of {PAGES * WORDS} words found by pdftotext -bbox")
        # The fixed cost of each program (process, module start, fonts): one word on one page.
        one = [dict(records[0], words=records[0]["words"][:1], text=records[0]["words"][0]["text"])]
        (tmp / "one.json").write_text(json.dumps(one))
        fixed = {}
        for name, prefix in runs.items():
            started = time.perf_counter()
            subprocess.run([*prefix, "searchable", str(src), "@" + str(tmp / "one.json"), "-o", str(tmp / "one.pdf"), *fonts],
                           capture_output=True, env=env)
            fixed[name] = time.perf_counter() - started
        print(f"page engine / native: {times['page engine'] / times['native']:.2f} (goal: at most 2)")
        work = {k: max(times[k] - fixed[k], 1e-6) for k in times}
        print(f"without the fixed cost (one word: native {fixed['native']:.2f} s, page engine {fixed['page engine']:.2f} s): "
              f"{work['page engine'] / work['native']:.2f}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
