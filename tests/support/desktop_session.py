"""A private X display (Xvfb, 1920x1080) with openbox, for tests of the real window."""
import json
import os
import queue
import select
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path

from tarvik_test import BUILD, scratch, skip

REPORT = "TARVIK-TEST-REPORT "
TITLE = "Tarvik"


def program():
    return str(BUILD / "app" / "tarvik")


class DesktopSession:
    """Context manager: starts Xvfb and openbox; start() runs the program in it.

    Everything it started is stopped on exit, also when a check fails."""

    def __init__(self):
        for tool in ("Xvfb", "openbox", "xdotool", "xwininfo", "wmctrl", "import"):
            if shutil.which(tool) is None:
                skip(f"{tool} is not installed")
        if not Path(program()).exists():
            skip(f"{program()} is not built")
        self.procs = []
        self.app = None
        self.lines = queue.Queue()
        self.output = []
        self.home = scratch()

    def __enter__(self):
        # Concurrent X servers on one machine can race for a display number; a display that
        # does not come up is started again.
        failures = []
        for _ in range(3):
            problem = self._start_display()
            if problem is None:
                return self
            failures.append(problem)
            self._stop_display()
        self.__exit__(None, None, None)
        raise AssertionError("the X display did not start: " + " | ".join(failures))

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        xvfb_log = self.home / "xvfb.log"
        with open(xvfb_log, "wb") as log:
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                pass_fds=[write_fd], stdout=log, stderr=subprocess.STDOUT)
        os.close(write_fd)
        self.procs.append(xvfb)
        number = b""
        deadline = time.time() + 30
        while not number.endswith(b"\n") and time.time() < deadline:
            ready, _, _ = select.select([read_fd], [], [], 0.5)
            if ready:
                chunk = os.read(read_fd, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_fd)
        if not number.strip():
            return "Xvfb did not start: " + xvfb_log.read_text(errors="replace")[-1000:]
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display, NO_AT_BRIDGE="1",
                        XDG_DATA_HOME=str(self.home / "data"), XDG_CACHE_HOME=str(self.home / "cache"),
                        XDG_CONFIG_HOME=str(self.home / "config"))
        self.env.pop("WAYLAND_DISPLAY", None)
        wm_log = self.home / "openbox.log"
        with open(wm_log, "wb") as log:
            wm = subprocess.Popen(["openbox"], env=self.env, stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(wm)
        # Under a full parallel test run openbox can take well over 15 s to come up.
        try:
            self.wait_for(lambda: wm.poll() is not None or self.x(["wmctrl", "-m"]).returncode == 0, 60, "")
        except AssertionError:
            pass
        if wm.poll() is None and self.x(["wmctrl", "-m"]).returncode == 0:
            return None
        return (f"openbox did not start on {self.display} (status {wm.poll()}, Xvfb status {xvfb.poll()}): "
                + wm_log.read_text(errors="replace")[-1000:] + xvfb_log.read_text(errors="replace")[-1000:])

    def _stop_display(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=5)
        self.procs = []

    def __exit__(self, *exc):
        if self.app and self.app.poll() is None:
            self.app.kill()
            try:
                # A loaded machine can take a while to tear a sanitizer build down.
                self.app.wait(timeout=60)
            except subprocess.TimeoutExpired:
                print("the program did not end after SIGKILL")
        self._stop_display()
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    def x(self, args, **kw):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30, **kw)

    @staticmethod
    def wait_for(check, timeout, what):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = check()
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError(what)

    def start(self, args=(), script=None, cwd=None, page=None, env=None):
        """Runs the program; `page` is a folder served in place of the embedded page (test builds)."""
        env = dict(self.env, **(env or {}))
        # The toolkit's own allocations are not ours to account for; errors still abort.
        env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"
        if script:
            env["TARVIK_TEST_SCRIPT"] = str(script)
        if page:
            env["TARVIK_TEST_PAGE_DIR"] = str(page)
        self.app = subprocess.Popen([program(), *args], env=env, cwd=cwd, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, errors="replace")

        def pump():
            for line in self.app.stdout:
                self.output.append(line)
                self.lines.put(line)

        threading.Thread(target=pump, daemon=True).start()
        return self.app

    def report(self, timeout=60):
        """The next JSON report the page sent with tarvik_test_report."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.app.poll() is not None:
                    break
                continue
            if line.startswith(REPORT):
                return json.loads(line[len(REPORT):])
        raise AssertionError("no report from the page; program output:\n" + "".join(self.output[-40:]))

    def window(self, timeout=30):
        """The main window, titled with the product name, or "{document} · Tarvik"."""
        def find():
            r = self.x(["xdotool", "search", "--onlyvisible", "--name", f"^(.* · )?{TITLE}$"])
            ids = r.stdout.split()
            return ids[0] if ids else None

        return self.wait_for(find, timeout, "no visible window titled " + TITLE)

    def geometry(self, wid):
        info = self.x(["xwininfo", "-id", wid]).stdout
        values = {}
        for line in info.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])

    def screenshot(self, path):
        r = self.x(["import", "-window", "root", str(path)])
        assert r.returncode == 0, r.stderr
        return path

    def keys(self, wid, *keys):
        """Gives the window the focus, then presses the keys (xdotool names) one after another."""
        self.x(["xdotool", "windowactivate", "--sync", wid])
        for k in keys:
            self.x(["xdotool", "key", "--clearmodifiers", k])
            time.sleep(0.15)

    def drop(self, paths, wid, timeout=30):
        """Drags the paths from a window of another program and drops them on the window."""
        source = BUILD / "tests" / "tarvik-drag-source"
        if not source.exists():
            skip(f"{source} is not built")
        env = dict(self.env, ASAN_OPTIONS="detect_leaks=0")
        proc = subprocess.Popen([str(source), *map(str, paths)], env=env, stdout=subprocess.PIPE, text=True)
        said = queue.Queue()
        reader = threading.Thread(target=lambda: [said.put(line.strip()) for line in proc.stdout], daemon=True)
        reader.start()
        heard = []

        def listen(seconds, until):
            end = time.time() + seconds
            while time.time() < end and proc.poll() is None and until not in heard:
                try:
                    heard.append(said.get(timeout=0.1))
                except queue.Empty:
                    pass
            while not said.empty():
                heard.append(said.get())

        try:
            listen(timeout, "ready")
            assert "ready" in heard, "the drag source did not start"

            def placed():
                r = self.x(["xdotool", "search", "--onlyvisible", "--name", "^drag-source$"])
                if not r.stdout.split():
                    return None
                first = self.geometry(r.stdout.split()[0])
                time.sleep(0.2)
                return first if self.geometry(r.stdout.split()[0]) == first else None

            sx, sy, sw, sh = self.wait_for(placed, timeout, "no drag source window")
            x, y, w, h = self.geometry(wid)
            start = (sx + sw // 2, sy + sh // 2)
            end = (x + w // 2, y + h // 2)
            # A press that a loaded machine delivers too early starts no drag: try again.
            for _ in range(3):
                self.x(["xdotool", "mousemove", *map(str, start)])
                time.sleep(0.2)
                self.x(["xdotool", "mousedown", "1"])
                time.sleep(0.2)
                for i in range(1, 11):
                    self.x(["xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * i // 10),
                            str(start[1] + (end[1] - start[1]) * i // 10)])
                    time.sleep(0.05)
                time.sleep(0.3)
                self.x(["xdotool", "mouseup", "1"])
                listen(5, "begin")
                if "begin" in heard:
                    break
            # The source ends with the drag, after the program has taken the drop.
            if proc.poll() is None:
                listen(timeout, None)
            reader.join(timeout=5)
            listen(0, None)
            assert proc.poll() is not None, f"the drag did not end: {heard}"
            assert f"sent {len(paths)}" in heard, f"the drop did not take the files: {heard}"
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=5)

    def close(self, timeout=30):
        """Sends a real close request and answers the program's exit status."""
        self.x(["wmctrl", "-c", TITLE])
        try:
            return self.app.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.app.send_signal(signal.SIGABRT)
            raise AssertionError("the program did not end after the close request")
