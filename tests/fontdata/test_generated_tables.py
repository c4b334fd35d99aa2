"""The committed font tables are what the generator makes from the reference data."""
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

DATA = t.SOURCE.parent / "shared" / "data"
GENERATOR = t.SOURCE / "scripts" / "gen" / "font_tables.py"
OUTPUTS = ["tables_gen.cpp", "std14_gen.cpp"]


def main():
    if not (DATA / "afm").is_dir():
        t.skip(f"the reference data is absent ({DATA})")
    if subprocess.run(["/usr/bin/python3", "-c", "import fontTools"], capture_output=True).returncode != 0:
        t.skip("Debian's python3 with python3-fonttools is needed to run the generator")
    out = t.scratch()
    r = t.run(["/usr/bin/python3", GENERATOR, "--data", DATA, "--out", out])
    if r.returncode != 0:
        print(r.stderr.decode())
        sys.exit(1)
    failures = t.Failures()
    for name in OUTPUTS:
        if (out / name).read_bytes() != (t.SOURCE / "engine" / "fontdata" / name).read_bytes():
            failures.add(f"engine/fontdata/{name} is not what scripts/gen/font_tables.py generates")
    failures.finish(len(OUTPUTS))


if __name__ == "__main__":
    main()
