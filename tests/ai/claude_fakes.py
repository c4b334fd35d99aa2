"""The Claude Code tool for the tests: fake_claude.py installed as $HOME/.local/bin/claude
(the tool's second place), its log, and tarvik-invoke runs with a test environment."""
import json
import os
import shutil
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
from tarvik_test import skip  # noqa: E402

SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"


def no_real_tool():
    for place in ("/usr/local/bin/claude", "/opt/homebrew/bin/claude"):
        if os.path.lexists(place):
            skip(f"{place} exists: a Claude Code tool would be asked before the fake")
    for entry in SYSTEM_PATH.split(":"):
        if os.path.lexists(os.path.join(entry, "claude")):
            skip(f"{entry}/claude exists")


def install_fake(home):
    """Installs the fake as HOME/.local/bin/claude; answers its path."""
    bin_dir = Path(home) / ".local" / "bin"
    bin_dir.mkdir(parents=True, exist_ok=True)
    tool = bin_dir / "claude"
    tool.write_text(f"#!{sys.executable}\nimport runpy\nrunpy.run_path({str(HERE / 'fake_claude.py')!r}, run_name='__main__')\n")
    tool.chmod(0o755)
    return tool


class Home:
    """A home folder with the fake tool (unless `tool` is false), its log and data folder."""

    def __init__(self, root, name, tool=True):
        self.root = Path(root) / name
        self.root.mkdir(parents=True, exist_ok=True)
        self.log = self.root / "claude.jsonl"
        self.data = self.root / "data"
        self.tool = install_fake(self.root) if tool else None

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("FAKE_CLAUDE") and k != "ANTHROPIC_API_KEY"}
        for name in ("USERPROFILE", "APPDATA"):
            env.pop(name, None)
        env.update(HOME=str(self.root), PATH=SYSTEM_PATH, XDG_DATA_HOME=str(self.data), FAKE_CLAUDE_LOG=str(self.log))
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def entries(self, kind=None):
        if not self.log.exists():
            return []
        lines = [json.loads(line) for line in self.log.read_text().splitlines() if line.strip()]
        return [e for e in lines if kind is None or e["kind"] == kind]

    def clear(self):
        self.log.unlink(missing_ok=True)

    def scratch_root(self):
        return self.data / "app.tarvik" / "tmp" / "claude"


def alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state != "Z"


def loopback_up():
    """Brings up the loopback interface of a new network namespace; False when it cannot."""
    import fcntl
    import socket
    import struct
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            flags = struct.unpack("16sh", fcntl.ioctl(s, siocgifflags, struct.pack("16sh", b"lo", 0)))[1]
            fcntl.ioctl(s, siocsifflags, struct.pack("16sh", b"lo", flags | iff_up))
        return True
    except OSError:
        return False


def reply_of(line):
    return line.get("reply")


def cleanup_pids(pids):
    import signal
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


__all__ = ["Home", "alive", "no_real_tool", "reply_of", "cleanup_pids", "shutil"]
