"""Shared by the open and save tests: tarvik-invoke in a private data folder, a zenity
stand-in first on PATH, and file versions computed the way an outside program sees them."""
import hashlib
import json
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from tarvik_test import run, scratch, tool  # noqa: E402,F401

INVOKE = tool("tarvik-invoke/tarvik-invoke")
GONE = "This file is gone or cannot be read. Use Save as\u2026."
READ_ONLY = "This file is read-only. Use Save as\u2026."
CHANGED = "This file changed while saving. Save again to review the conflict."
NO_LONGER = "This file is no longer available. Open it again."


def version_of(path):
    """dev-ino-mtimeNs-size:sha256, from stat and the bytes."""
    st = os.stat(path, follow_symlinks=False)
    digest = hashlib.sha256(Path(path).read_bytes()).hexdigest()
    return f"{st.st_dev}-{st.st_ino}-{st.st_mtime_ns}-{st.st_size}:{digest}"


def temporaries(folder):
    return sorted(p.name for p in Path(folder).iterdir() if p.name.startswith(".tarvik-save-"))


class Session:
    """tarvik-invoke runs with their own data folder and a zenity stand-in that records
    its arguments and prints the path set with answer()."""

    def __init__(self, home=None):
        self.home = Path(home or scratch())
        self.bin = self.home / "bin"
        self.bin.mkdir(exist_ok=True)
        self.data = self.home / "data"
        self.args_log = self.home / "zenity-args"
        self.answer_file = self.home / "zenity-answer"
        self.status_file = self.home / "zenity-status"
        self.stub(True)
        self.answer(None)

    @property
    def table(self):
        return self.data / "app.tarvik" / "file-handles.json"

    def stub(self, present=True):
        z = self.bin / "zenity"
        if not present:
            z.unlink(missing_ok=True)
            return
        z.write_text("#!/bin/sh\n"
                     f'for a in "$@"; do printf "%s\\n" "$a"; done > "{self.args_log}"\n'
                     f'cat "{self.answer_file}"\n'
                     f'exit $(cat "{self.status_file}")\n')
        z.chmod(0o755)

    def answer(self, path, status=0, raw=None):
        """What the next dialog prints (a path and a line feed, or raw bytes) and its exit status."""
        data = raw if raw is not None else (b"" if path is None else str(path).encode() + b"\n")
        self.answer_file.write_bytes(data)
        self.status_file.write_text(str(status))

    def dialog_args(self):
        return self.args_log.read_text().splitlines() if self.args_log.exists() else None

    def env(self, **extra):
        env = dict(os.environ, XDG_DATA_HOME=str(self.data), PATH=f"{self.bin}{os.pathsep}{os.environ['PATH']}")
        env.update(extra)
        return env

    def invoke(self, *args, env=None, timeout=600, user=None):
        """(exit status, answer lines)"""
        argv = [INVOKE, *map(str, args)]
        if user is not None:
            argv = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *argv]
        r = run(argv, env=env or self.env(), timeout=timeout)
        lines = r.stdout.decode(errors="replace").splitlines()
        return r.returncode, lines

    def open(self, path):
        """Opens the path through the dialog: (OpenedFile, framed-reply header)."""
        self.answer(path)
        code, lines = self.invoke("tarvik_pick_pdf_file", "--then", "tarvik_read_opened_pdf",
                                  "--json", '{"token":"{{token}}"}')
        assert code == 0 and len(lines) == 2, f"opening {path}: {code} {lines}"
        return json.loads(lines[0]), json.loads(lines[1])["header"]

    def save_in_place(self, path_or_handle, body, version):
        return self.invoke("tarvik_save_in_place", "--body-file", body, "--header", f"x-tarvik-handle={path_or_handle}",
                           "--header", f"x-tarvik-expected-version={version}")


def chown_possible():
    return os.geteuid() == 0


def mount_tmpfs(where, size):
    """Mounts a tmpfs of the size; False when this machine does not allow it."""
    where.mkdir(parents=True, exist_ok=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(where)], capture_output=True)
    return r.returncode == 0


def umount(where):
    subprocess.run(["umount", "-l", str(where)], capture_output=True)
