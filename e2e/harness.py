"""harness — what every end-to-end run shares, whatever it runs the game in: the options,
processes and folders cleaned up even after a failure or a signal, and waiting on conditions."""

import atexit
import contextlib
import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

# How long a starting program may take to show a window (and draw it) before it counts as hung.
# The game shows its window in about half a second, as fast as a bare SDL window does (bench/):
# the bound only tells a hang from a start on a starved machine, such as the first seconds of a
# parallel run, when two dozen X servers, window managers and sanitized programs start at once.
STARTING = 30


# --- Command line shared by the test files -----------------------------------------------------


class Options:
    exe = None
    resources = None
    shots = None
    wm = None  # the window manager every X session runs; None: the default (openbox)
    slow = False  # every X session slow: on one core shared with a busy loop
    starts = 1  # how often a test that starts the game again and again does


def require_exe(testcase):
    if not Options.exe or not os.access(Options.exe, os.X_OK):
        testcase.fail(f"--exe must name the built valmoro executable (got {Options.exe!r})")
    return Options.exe



# --- Clean-up that survives failures and signals -----------------------------------------------

_live_processes = []
_live_dirs = []


def _cleanup_everything():
    for proc in reversed(list(_live_processes)):
        stop_process(proc)
    for path in reversed(list(_live_dirs)):
        shutil.rmtree(path, ignore_errors=True)
    _live_processes.clear()
    _live_dirs.clear()


def install_signal_cleanup():
    def handler(signum, frame):
        _cleanup_everything()
        os._exit(128 + signum)

    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, handler)
    atexit.register(_cleanup_everything)


_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # If the runner itself is killed outright, its children go with it.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(args, **kwargs):
    proc = subprocess.Popen(args, preexec_fn=_die_with_parent, start_new_session=True, **kwargs)
    _live_processes.append(proc)
    return proc


def stop_process(proc, grace=2.0):
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    if proc in _live_processes:
        _live_processes.remove(proc)


def make_temp_dir(prefix="valmoro-e2e-"):
    path = tempfile.mkdtemp(prefix=prefix)
    _live_dirs.append(path)
    return path


def remove_temp_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    if path in _live_dirs:
        _live_dirs.remove(path)



class ProgramLog:
    """A file a program writes its output to, read here while the program still writes.  The
    program appends: it shares the file's offset with this side, so a read from the start must
    not move where the program writes next."""

    def __init__(self, path):
        self._file = open(path, "a+", errors="replace")

    def fileno(self):
        return self._file.fileno()

    def text(self):
        self._file.seek(0)
        return self._file.read()

    def close(self):
        self._file.close()


def read_line(fd, proc, timeout, what, log):
    """The first line a starting program writes to the pipe fd; fails if it dies or is silent."""
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], max(deadline - time.monotonic(), 0))
            chunk = os.read(fd, 256) if ready else b""
            if not chunk:
                text = log.text()
                state = "ended" if proc.poll() is not None else "was silent"
                raise RuntimeError(f"{what} {state} before it was ready: {text}")
            data += chunk
    finally:
        os.close(fd)
    return data.decode().strip()


def is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def processes_with(marker):
    """Pids of the processes whose environment holds `marker` (a NAME=value entry)."""
    found = []
    wanted = marker.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass  # gone meanwhile, or not ours to read
    return found



# --- Waiting on conditions ----------------------------------------------------------------------


def wait_for(condition, timeout, what, describe=None, interval=0.005):
    """Polls condition() until it returns something truthy; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            detail = f"; last seen: {describe()}" if describe else ""
            raise AssertionError(f"timed out after {timeout:.1f} s waiting for {what}{detail}")
        time.sleep(interval)


def wait_steady(read, quiet, timeout, what, interval=0.02):
    """Reads read() until it gives one answer for quiet seconds running, and returns that answer;
    fails after timeout seconds.  For a figure that settles in its own time after what the test
    waited for (a window manager's states and allowed actions after it takes a window on), which
    one reading may catch half-way."""
    since, seen = None, []

    def steady():
        nonlocal since
        now = read()
        if not seen or now != seen[0]:
            since, seen[:] = time.monotonic(), [now]
            return None
        return (now,) if time.monotonic() - since >= quiet else None

    return wait_for(steady, timeout, f"{what} to hold still for {quiet} s",
                    lambda: seen[0] if seen else "nothing", interval)[0]
