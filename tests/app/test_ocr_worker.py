"""The page's recognition worker inside the real window: started from the page as the test
build serves it over the program's asset scheme, it loads tesseract.js's worker script, one
of its LSTM cores and Debian's English data from the page's own origin (nested workers, the
gzipped data through fetch), refuses an asset folder of another origin, and recognises a
ghostscript-drawn line, "Tarvik recognises 2024", in the engine's TSV."""
import base64
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from desktop_session import DesktopSession  # noqa: E402
from tarvik_test import Failures, SOURCE, need, require_test_commands, run, scratch, skip  # noqa: E402

require_test_commands("tarvik_test_report", "--json", "{}")
PAGE = SOURCE / "web" / "dist-e2e"
workers = sorted((PAGE / "assets").glob("ocr.worker-*.js"))
if not workers or not (PAGE / "ocr" / "languages" / "eng.traineddata.gz").exists():
    skip("the page's test build with its recognition worker is absent (web/dist-e2e: npm run build:e2e)")
need("gs")

failures = Failures()
check = failures.check

ps = scratch() / "line.ps"
ps.write_text("%!PS\n<< /PageSize [420 160] >> setpagedevice\n/Helvetica findfont 24 scalefont setfont\n"
              "30 110 moveto (Tarvik recognises 2024) show\nshowpage\n")
png = scratch() / "line.png"
drawn = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pnggray", "-r200", f"-sOutputFile={png}", ps])
check(drawn.returncode == 0, f"ghostscript: {drawn.stdout.decode()[-300:]}")

script = scratch() / "ocr_worker_page.js"
script.write_text(Path(__file__).with_name("ocr_worker_page.js").read_text()
                  .replace("WORKER_URL", json.dumps("/assets/" + workers[-1].name))
                  .replace("PNG_BASE64", json.dumps(base64.b64encode(png.read_bytes()).decode())))

with DesktopSession() as d:
    d.start(script=script, page=PAGE)
    d.window()
    r = d.report(timeout=150)
    shown = dict(r, replies=[dict(x, result=(x.get("result") or "")[:80]) for x in r.get("replies", [])])
    print("page report:", shown)
    check("error" not in r, f"the worker failed: {r.get('error')}")
    check(str(r.get("base", "")).startswith("tarvik://"), f"the page is not on the program's scheme: {r.get('base')}")
    replies = {x.get("id"): x for x in r.get("replies", [])}
    check(replies.get(1) == {"id": 1, "type": "done", "result": ""}, f"init: {replies.get(1)}")
    check(replies.get(2, {}).get("type") == "error"
          and replies[2].get("error") == "Recognition failed. Try a smaller page range or a clearer scan.",
          f"a foreign base was not refused: {replies.get(2)}")
    tsv = (replies.get(3) or {}).get("result") or ""
    words = [line.split("\t")[11].strip() for line in tsv.splitlines()
             if line.startswith("5\t") and len(line.split("\t")) >= 12 and line.split("\t")[11].strip()]
    check(replies.get(3, {}).get("type") == "done" and words == ["Tarvik", "recognises", "2024"],
          f"the recognised words: {words} ({replies.get(3, {}).get('type')} {replies.get(3, {}).get('error')})")
    status = d.close()
    check(status == 0, f"exit status after the close request: {status}")

sys.exit(1 if failures else 0)
