"""The page's assistant modules as a Node program (web/dist-tool/ai-tool.mjs, made by
`npm run build:tool`): each subcommand answers one JSON line."""
import fcntl
import json
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import SOURCE, run, skip  # noqa: E402

WEB = SOURCE / "web"
TOOL = WEB / "dist-tool" / "ai-tool.mjs"


def ensure_tool():
    if shutil.which("node") is None:
        skip("node is not installed")
    if not (WEB / "node_modules" / "pdfjs-dist").is_dir():
        skip("web/node_modules is missing (run npm ci in web)")
    sources = [*(WEB / "src" / "ai").rglob("*.ts"), *(WEB / "src" / "actionTools").glob("*.ts"), *(WEB / "tool").glob("*.ts"), SOURCE / "build" / "wasm-check" / "page-engine" / "tarvik-engine.mjs"]
    sources = [p for p in sources if p.exists()]
    TOOL.parent.mkdir(parents=True, exist_ok=True)
    # Tests running side by side build it once: the others wait on the lock.
    with open(TOOL.parent / ".build-lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not TOOL.exists() or max(p.stat().st_mtime for p in sources) > TOOL.stat().st_mtime:
            built = run(["npm", "run", "--silent", "build:tool"], cwd=WEB, timeout=300)
            if built.returncode != 0:
                raise SystemExit("npm run build:tool failed: " + built.stderr.decode(errors="replace")[-2000:])


def ai_tool(*args, timeout=300):
    """The subcommand's JSON answer, or {"failed": stderr} when it exits otherwise."""
    r = run(["node", TOOL, *args], timeout=timeout)
    if r.returncode != 0:
        return {"failed": (r.stderr or b"").decode(errors="replace") or f"exit {r.returncode}"}
    return json.loads(r.stdout.decode())


def json_text_bytes(text):
    return len(json.dumps(text, ensure_ascii=False).encode("utf-8", "surrogatepass")) - 2


def page_blocks(text):
    """[(page, block text)] of a reference text, in its order."""
    out = []
    for part in text.split("[Page ")[1:]:
        number, _, body = part.partition("]\n")
        out.append((int(number), body))
    return out
