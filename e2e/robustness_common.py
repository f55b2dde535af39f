"""robustness_common — scratch installs of the game, sanitizer reports and message boxes, for the robustness runs."""

import ctypes
import ctypes.util
import difflib
import os
import re
import shutil
import stat

import numpy as np

import valmoro_e2e as e2e

# Where the sanitizers write their reports while these tests run a game; set per session.
_REPORT_PATTERNS = (r"ERROR: AddressSanitizer", r"ERROR: LeakSanitizer", r"runtime error:",
                    r"SUMMARY: (Address|Undefined|Leak)Sanitizer", r"WARNING: AddressSanitizer")


def with_option(options, name, value):
    """options (a sanitizer's colon-separated settings) with name set to value."""
    kept = [o for o in (options or "").split(":") if o and not o.startswith(name + "=")]
    return ":".join(kept + [f"{name}={value}"])


class ReportedSession(e2e.Session):
    """An X session whose games write any sanitizer report into a folder of the session's own,
    readable by every user (a game may run as nobody)."""

    def _start(self):
        super()._start()
        self.reports = os.path.join(self.tmp, "sanitizer-reports")
        os.makedirs(self.reports)
        os.chmod(self.tmp, 0o755)
        os.chmod(self.reports, 0o1777)
        for var, prefix in (("ASAN_OPTIONS", "asan"), ("UBSAN_OPTIONS", "ubsan")):
            self.env[var] = with_option(self.env.get(var), "log_path",
                                         os.path.join(self.reports, prefix))
        # A compositor's Xwayland lets in only who holds its key, which lies in the session's
        # private runtime folder: the user nobody is let in by name, as xhost does.
        if self.rootless:
            self.run("xhost", "+si:localuser:nobody")
        # The checkout may lie in a folder only its owner can enter; a game run as nobody that
        # cannot read its leak suppressions would fail at exit for that alone.
        for option in (self.env.get("LSAN_OPTIONS") or "").split(":"):
            if option.startswith("suppressions="):
                copy = shutil.copy(option.split("=", 1)[1], os.path.join(self.tmp, "lsan.supp"))
                os.chmod(copy, 0o644)
                self.env["LSAN_OPTIONS"] = with_option(self.env["LSAN_OPTIONS"],
                                                       "suppressions", copy)

    def report(self, game):
        """Every sanitizer report a game left, in its output or its report files; '' if none."""
        found = []
        output = game.log()
        if any(re.search(p, output) for p in _REPORT_PATTERNS):
            found.append(output)
        for name in sorted(os.listdir(self.reports)):
            if name.endswith(f".{game.proc.pid}"):
                with open(os.path.join(self.reports, name), errors="replace") as f:
                    text = f.read()
                # A list of the suppressions used is no report.
                if any(re.search(p, text) for p in _REPORT_PATTERNS):
                    found.append(text)
        return "\n".join(found)


def scratch_copy(exe, name="scratch"):
    """A copy of the executable with a copy of its Datamappe beside it, in a fresh folder that
    every user may read. Returns (the copied executable, its data folder)."""
    parent = e2e.make_temp_dir("valmoro-robust-")
    os.chmod(parent, 0o755)
    folder = os.path.join(parent, name)
    os.makedirs(folder)
    copied = shutil.copy2(exe, folder)
    data = os.path.join(folder, "Datamappe")
    shutil.copytree(os.path.join(os.path.dirname(exe), "Datamappe"), data)
    return copied, data


def as_nobody(exe):
    """A launcher that runs exe as the user nobody; exec keeps the pid the harness watches."""
    launcher = os.path.join(os.path.dirname(exe), "valmoro-as-nobody")
    with open(launcher, "w") as f:
        f.write("#!/bin/sh\n"
                f"exec setpriv --reuid=65534 --regid=65534 --clear-groups -- '{exe}' \"$@\"\n")
    os.chmod(launcher, 0o755)
    return launcher


def frame_mismatch(pixels, frame, keep_out):
    """Where pixels differ from the stored frame outside the rectangles keep_out: a message, or
    None when they agree everywhere."""
    outside = np.ones(frame.shape[:2], bool)
    for x, y, w, h in keep_out:
        outside[y:y + h, x:x + w] = False
    wrong = np.argwhere((frame != pixels).any(axis=2) & outside)
    if len(wrong) == 0:
        return None
    return f"{len(wrong)} frame pixels differ, first at (x, y) {tuple(wrong[0][::-1])}"


def dismiss_message_box(testcase, session, n, shots=None):
    """Waits for message box n captioned with the application title, reads it, presses Return
    on it; returns (its geometry, its screenshot)."""
    box = e2e.wait_for(lambda: session.visible_windows("Valmoro"), 15,
                       f"message box {n} captioned 'Valmoro'")[0]
    testcase.assertEqual(session.visible_windows("Rullamo"), [],
                         f"the main window shows while message box {n} is up")
    g, shot = session.message_box_shot(box, f"message box {n}")
    if shots:
        e2e.save_png(shot, shots)
    session.focus(box)
    session.xdotool("key", "Return")
    e2e.wait_for(lambda: box not in session.visible_windows("Valmoro"), 5,
                 f"message box {n} to close after Return")
    return g, shot


def ocr_flat(pixels):
    """OCR text of a screenshot without any white space; None without tesseract."""
    text = e2e.ocr(pixels)
    return None if text is None else re.sub(r"\s+", "", text)


# Digits that OCR of the message box's font reads for one another (a 9 seen as a 3): files whose
# names differ only in these tie, and the headless tests tell them apart.
_OCR_ALIKE_DIGITS = str.maketrans("98", "33")


def _ocr_alike(text):
    return text.lower().translate(_OCR_ALIKE_DIGITS)


def named_file(ocr_text, candidates):
    """Which of the candidate paths an OCR reading of a message comes closest to naming, after
    "filen:": (best ratio, every candidate with that ratio). OCR mistakes letters (W for M) and
    digits (7 for ?), so the exact text is left to the headless tests."""
    tail = ocr_text.split("filen:", 1)[-1]
    scores = {c: difflib.SequenceMatcher(None, _ocr_alike(tail),
                                         _ocr_alike(re.sub(r"\s+", "", c))).ratio()
              for c in candidates}
    best = max(scores.values())
    return best, [c for c, r in scores.items() if r == best]


def unreadable(path):
    os.chmod(path, os.stat(path).st_mode & ~(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH))


def flood_keys(display, names):
    """Presses and releases each named key through XTEST in one burst: hundreds of presses reach
    the server in milliseconds, well inside a single roll (xdotool takes far longer)."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open X display {display}")
    try:
        codes = []
        for name in names:
            code = x.XKeysymToKeycode(dpy, x.XStringToKeysym(name.encode()))
            if not code:
                raise RuntimeError(f"no key for {name!r}")
            codes.append(code)
        for code in codes:
            xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
            xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
        x.XSync(dpy, 0)
    finally:
        x.XCloseDisplay(dpy)
