"""What the page-tool script tests share: the Node bundle of the page's own table, export and
measure code (web/dist-tool/page-tool.mjs, made by `npm run build:tool`), and PDFs written with
ghostscript from PostScript of text at known places."""
import json
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

TOOL = t.SOURCE / "web" / "dist-tool" / "page-tool.mjs"
ENGINE = t.SOURCE / "build" / "wasm-check" / "page-engine" / "tarvik-engine.wasm"
PYTHON = "/usr/bin/python3"


def require(engine=False):
    t.need("node", "gs")
    if not TOOL.is_file():
        t.skip(f"{TOOL} is not built (cd web && npm run build:tool)")
    if not (t.SOURCE / "web" / "node_modules" / "pdfjs-dist").is_dir():
        t.skip("web/node_modules is not installed (cd web && npm ci)")
    if engine and not ENGINE.is_file():
        t.skip(f"the page engine is not built ({ENGINE})")


def tool(*args, timeout=300):
    """Runs the bundle; answers (exit code, the JSON of its line or the line's text)."""
    r = t.run(["node", TOOL, *args], timeout=timeout)
    if r.returncode is None:
        raise AssertionError(f"page-tool {args[0]} timed out")
    if r.returncode == 2 or (r.returncode != 0 and not r.stdout.strip()):
        raise AssertionError(f"page-tool {args}: {r.stderr.decode(errors='replace')[-2000:]}")
    line = r.stdout.decode().strip().splitlines()[-1]
    try:
        return r.returncode, json.loads(line)
    except json.JSONDecodeError:
        return r.returncode, line


def ps_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


class Page:
    """One page of PostScript: texts at PDF points, left- or right-aligned; `turned` draws in a
    landscape frame turned a quarter, for a page shown upright with /Rotate 90."""

    def __init__(self, width=612, height=792, turned=False):
        self.width, self.height, self.ops = width, height, []
        if turned:
            self.ops.append(f"{width} 0 translate 90 rotate")

    def text(self, x, y, s, size=10, right=False):
        show = f"{ps_string(s)} dup stringwidth pop {x} exch sub {y} moveto show" if right else f"{x} {y} moveto {ps_string(s)} show"
        self.ops.append(f"/Helvetica findfont {size} scalefont setfont {show}")
        return self


def make_pdf(path, pages):
    """A PDF of the pages through ghostscript's pdfwrite."""
    ps = ["%!PS"]
    for p in pages:
        ps.append(f"<< /PageSize [{p.width} {p.height}] >> setpagedevice")
        ps.extend(p.ops)
        ps.append("showpage")
    src = Path(path).with_suffix(".ps")
    src.write_text("\n".join(ps) + "\n", encoding="latin-1")
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dAutoRotatePages=/None", f"-sOutputFile={path}", str(src)], check=True)
    return Path(path)


def rotate(src, dst, angle=90):
    t.need("qpdf")
    subprocess.run(["qpdf", str(src), f"--rotate=+{angle}", str(dst)], check=True)
    return Path(dst)


def which(name):
    return shutil.which(name) is not None
