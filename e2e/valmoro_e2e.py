"""valmoro_e2e — runs the built Valmoro under Xvfb and a window manager, plays it, reads its screen."""

import argparse
import atexit
import contextlib
import ctypes
import ctypes.util
import dataclasses
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np
from PIL import Image

# --- What the game is -------------------------------------------------------------------------

CHERRY, JOKER = 0, 7
SYMBOL_NAMES = ("cherry", "orange", "plum", "melon", "grapes", "bell", "bar", "joker")
THREE_OF_A_KIND = (10, 20, 30, 50, 100, 150, 500, 0)
LINE_PAYS = frozenset(THREE_OF_A_KIND + (0, 2, 6))

# The reel strips, stop 1 first.
STRIPS = (
    (3, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 0, 1, 2),
    (0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 0, 1, 7),
    (0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 0, 6, 2),
)


def pay(s1, s2, s3):
    """Points that the pay line s1 s2 s3 is worth."""
    if (s1 == s2 == s3) or (s1 == s3 and s2 == JOKER):
        return THREE_OF_A_KIND[s1]
    if s1 == s2 or s2 == JOKER:
        return 6 if s1 == CHERRY else 0
    return 2 if s1 == CHERRY else 0


def line_text(symbols):
    return " ".join(SYMBOL_NAMES[s] for s in symbols)


# Where the controls lie in the main window's client area: (left, top, width, height).
CLIENT_SIZE = (190, 180)
REELS = [(16, 41, 50, 70), (71, 41, 50, 70), (126, 41, 50, 70)]
HOLDS = [(16, 114, 50, 21), (71, 114, 50, 21), (126, 114, 50, 21)]
ROLL = (16, 140, 160, 25)
# Credit digit cells, the ones digit first.
DIGITS = [(163, 15, 12, 19), (151, 15, 12, 19), (139, 15, 12, 19), (127, 15, 12, 19),
          (115, 15, 12, 19)]
SCOREBOARD_SIZE = (159, 250)
# How long a starting program may take to show a window (and draw it) before it counts as hung.
# The game shows its window in about half a second, as fast as a bare SDL window does (bench/):
# the bound only tells a hang from a start on a starved machine, such as the first seconds of a
# parallel run, when two dozen X servers, window managers and sanitized programs start at once.
STARTING = 30
# How far, in pixels, a window may lie from the place the game gives it.
PLACEMENT_SLACK = 2


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


# --- Command line shared by the test files -----------------------------------------------------


class Options:
    exe = None
    resources = None
    shots = None
    wm = None  # the window manager every session runs; None: the default (openbox)


def main():
    """Entry of each test file: takes our options, hands the rest to unittest."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--exe", help="the built valmoro executable")
    parser.add_argument("--resources", help="the source tree's resources folder")
    parser.add_argument("--shots", help="folder for the README screenshots")
    parser.add_argument("--wm", choices=sorted(WINDOW_MANAGERS),
                        help="the window manager to run the game under (default: openbox, or "
                             "$VALMORO_E2E_WM)")
    known, rest = parser.parse_known_args()
    Options.wm = known.wm
    Options.exe = os.path.abspath(known.exe) if known.exe else None
    Options.resources = os.path.abspath(known.resources) if known.resources else None
    Options.shots = os.path.abspath(known.shots) if known.shots else None
    _install_signal_cleanup()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def require_exe(testcase):
    if not Options.exe or not os.access(Options.exe, os.X_OK):
        testcase.fail(f"--exe must name the built valmoro executable (got {Options.exe!r})")
    return Options.exe


class GameTestCase(unittest.TestCase):
    """One X server and window manager for the whole class, a freshly started game per test."""

    @classmethod
    def setUpClass(cls):
        cls.session = Session().__enter__()
        cls.addClassCleanup(cls.session.__exit__, None, None, None)

    def setUp(self):
        self.game = self.session.start(require_exe(self))
        self.addCleanup(self.game.stop)
        self.game.wait_ready()
        self.session.xdotool("mousemove", 0, 0)


# --- Clean-up that survives failures and signals -----------------------------------------------

_live_processes = []
_live_dirs = []


def _cleanup_everything():
    for proc in reversed(list(_live_processes)):
        _stop_process(proc)
    for path in reversed(list(_live_dirs)):
        shutil.rmtree(path, ignore_errors=True)
    _live_processes.clear()
    _live_dirs.clear()


def _install_signal_cleanup():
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


def _spawn(args, **kwargs):
    proc = subprocess.Popen(args, preexec_fn=_die_with_parent, start_new_session=True, **kwargs)
    _live_processes.append(proc)
    return proc


def _stop_process(proc, grace=2.0):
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


# --- Reading pixels straight from the X server -------------------------------------------------


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong)]


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))


def _load_xlib():
    name = ctypes.util.find_library("X11")
    if not name:
        raise RuntimeError("libX11 not found")
    x = ctypes.CDLL(name)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGetImage.restype = ctypes.POINTER(_XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XSetErrorHandler.restype = ctypes.c_void_p
    x.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x.XTranslateCoordinates.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong)]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCreateFontSet.restype = ctypes.c_void_p
    x.XCreateFontSet.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_char_p)),
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_char_p)]
    x.XFreeFontSet.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x.XFreeStringList.argtypes = [ctypes.POINTER(ctypes.c_char_p)]
    x.XCreatePixmap.restype = ctypes.c_ulong
    x.XCreatePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint,
                                ctypes.c_uint]
    x.XFreePixmap.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XCreateGC.restype = ctypes.c_void_p
    x.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
    x.XFreeGC.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
    x.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                                 ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
    x.Xutf8DrawString.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p,
                                  ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                  ctypes.c_int]
    x.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint,
                                      ctypes.c_ulong, ctypes.c_ulong]
    x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    return x


class Screen:
    """One Xlib connection used only to read pixels; windows that vanish just read as None."""

    _ZPixmap = 2
    _AllPlanes = 0xFFFFFFFF

    def __init__(self, display):
        self._x = _load_xlib()
        self._errors = []
        self._handler = _ERROR_HANDLER(self._on_error)  # kept alive for Xlib
        self._x.XSetErrorHandler(self._handler)
        self._dpy = self._x.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open X display {display}")
        self.root = self._x.XDefaultRootWindow(self._dpy)

    def _on_error(self, dpy, event):
        self._errors.append(event.contents.error_code)
        return 0

    def close(self):
        if self._dpy:
            self._x.XCloseDisplay(self._dpy)
            self._dpy = None

    def atom(self, name):
        return self._x.XInternAtom(self._dpy, name.encode(), 0)

    def cardinals(self, window, name):
        """A 32-bit property (CARDINAL, WINDOW, ATOM...) of a window as a list; None if unset."""
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        items, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = self._x.XGetWindowProperty(self._dpy, window, self.atom(name), 0, 64, 0, 0,
                                            ctypes.byref(kind), ctypes.byref(fmt),
                                            ctypes.byref(items), ctypes.byref(after),
                                            ctypes.byref(data))
        try:
            if status != 0 or kind.value == 0 or fmt.value != 32:
                return None
            # Xlib hands 32-bit items over as longs.
            return list((ctypes.c_ulong * items.value).from_address(data.value))
        finally:
            if data.value:
                self._x.XFree(data)

    def map_window(self):
        """Maps a small window of no program's; returns its id."""
        window = self._x.XCreateSimpleWindow(self._dpy, self.root, 0, 0, 16, 16, 0, 0, 0)
        self._x.XMapWindow(self._dpy, window)
        self._x.XSync(self._dpy, 0)
        return window

    def destroy_window(self, window):
        self._x.XDestroyWindow(self._dpy, window)
        self._x.XSync(self._dpy, 0)

    def managed(self, window):
        """True while the window manager lists the window among those it manages."""
        return window in (self.cardinals(self.root, "_NET_CLIENT_LIST") or ())

    def wm_check(self):
        """The window manager's check window, once it has announced itself as EWMH asks: the
        root and the check window both name the check window."""
        on_root = self.cardinals(self.root, "_NET_SUPPORTING_WM_CHECK")
        if not on_root:
            return None
        child = on_root[0]
        return child if self.cardinals(child, "_NET_SUPPORTING_WM_CHECK") == [child] else None

    def compositing(self):
        """True while a compositing manager owns the screen."""
        return self._x.XGetSelectionOwner(self._dpy, self.atom("_NET_WM_CM_S0")) != 0

    def root_position(self, window):
        """Where the window's client area lies on the screen; None if it cannot be found."""
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        before = len(self._errors)
        ok = self._x.XTranslateCoordinates(self._dpy, window, self.root, 0, 0, ctypes.byref(x),
                                           ctypes.byref(y), ctypes.byref(child))
        if not ok or len(self._errors) != before:
            return None
        return x.value, y.value

    def grab(self, window, x, y, w, h):
        """Pixels of a window's rectangle as an h × w × 3 RGB array; None if it cannot be read."""
        image = self._x.XGetImage(self._dpy, window, x, y, w, h, self._AllPlanes, self._ZPixmap)
        if not image:
            return None
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or (im.red_mask, im.green_mask, im.blue_mask) != (
                    0xFF0000, 0xFF00, 0xFF):
                raise RuntimeError(f"unexpected X image layout: {im.bits_per_pixel} bpp, masks "
                                   f"{im.red_mask:x} {im.green_mask:x} {im.blue_mask:x}")
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            pixels = np.frombuffer(raw, np.uint8).reshape(im.height, im.bytes_per_line // 4, 4)
            return pixels[:, :im.width, 2::-1].copy()  # BGRX in memory -> RGB
        finally:
            self._x.XFree(image.contents.data)
            self._x.XFree(image)

    # The font SDL draws its message boxes' text in, from the X server's core fonts.
    MESSAGE_FONT = "-*-*-medium-r-normal--*-120-*-*-*-*-*-*"

    def text_ink(self, text):
        """One line of text as SDL's message box draws it on this server: a boolean mask of
        its ink, cropped to it.  The core font is a bitmap font, so these are the very pixels
        the box shows."""
        missing, count, default = (ctypes.POINTER(ctypes.c_char_p)(), ctypes.c_int(),
                                   ctypes.c_char_p())
        fontset = self._x.XCreateFontSet(self._dpy, self.MESSAGE_FONT.encode(),
                                         ctypes.byref(missing), ctypes.byref(count),
                                         ctypes.byref(default))
        if missing:
            self._x.XFreeStringList(missing)
        if not fontset:
            raise RuntimeError(f"the X server has no font {self.MESSAGE_FONT}")
        data = text.encode()
        w, h = 12 * len(text) + 20, 40
        pixmap = self._x.XCreatePixmap(self._dpy, self.root, w, h,
                                       self._x.XDefaultDepth(self._dpy, 0))
        gc = self._x.XCreateGC(self._dpy, pixmap, 0, None)
        try:
            self._x.XSetForeground(self._dpy, gc, 0)
            self._x.XFillRectangle(self._dpy, pixmap, gc, 0, 0, w, h)
            self._x.XSetForeground(self._dpy, gc, 0xFFFFFF)
            self._x.Xutf8DrawString(self._dpy, pixmap, fontset, gc, 10, 25, data, len(data))
            # A pixmap has no visual, so its image names no colour masks: the white ink is
            # wherever the pixel is not the black ground.
            image = self._x.XGetImage(self._dpy, pixmap, 0, 0, w, h, self._AllPlanes,
                                      self._ZPixmap)
            if not image:
                raise RuntimeError("cannot read back the drawn text")
            try:
                im = image.contents
                raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
                pixels = np.frombuffer(raw, np.uint8).reshape(h, im.bytes_per_line)
                ink = pixels[:, :w * im.bits_per_pixel // 8].reshape(h, w, -1).any(axis=2)
            finally:
                self._x.XFree(image.contents.data)
                self._x.XFree(image)
        finally:
            self._x.XFreeGC(self._dpy, gc)
            self._x.XFreePixmap(self._dpy, pixmap)
            self._x.XFreeFontSet(self._dpy, fontset)
        ys, xs = np.nonzero(ink)
        if not len(ys):
            raise RuntimeError(f"{text!r} draws no ink in {self.MESSAGE_FONT}")
        return ink[ys.min():ys.max() + 1, xs.min():xs.max() + 1]

    def grab_root(self, x, y, w, h, size):
        """A rectangle of the screen, clipped to it; off-screen parts stay black."""
        sw, sh = size
        out = np.zeros((h, w, 3), np.uint8)
        x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, sw), min(y + h, sh)
        if x1 > x0 and y1 > y0:
            part = self.grab(self.root, x0, y0, x1 - x0, y1 - y0)
            if part is not None:
                out[y0 - y:y1 - y, x0 - x:x1 - x] = part
        return out


def load_rgb(path):
    return np.asarray(Image.open(path).convert("RGB"))


def save_png(pixels, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    Image.fromarray(pixels).save(path)


# --- The machine as it shows on screen ----------------------------------------------------------


class Pictures:
    """The game's bitmaps, keyed by their exact pixels, as shipped beside the executable."""

    def __init__(self, data_dir):
        def key(path):
            return load_rgb(os.path.join(data_dir, path)).tobytes()

        self.reels = {}
        for code in range(8):
            self.reels[key(f"WheelPicture_{code + 1}.bmp")] = (code, False)
            self.reels[key(f"WheelPicture_blur_{code + 1}.bmp")] = (code, True)
        self.holds = {key("Button_Hold_HoldOK.bmp"): "ok", key("Button_Hold_Holding.bmp"): "held",
                      key("Button_Hold_NoHold.bmp"): "none"}
        self.roll = {key("Button_Roll_Up.bmp"): "up", key("Button_Roll_Down.bmp"): "down"}
        self.digits = {key(os.path.join("nye_tal", f"numbers_{d}.bmp")): d for d in range(10)}
        if len(self.reels) != 16 or len(self.holds) != 3 or len(self.roll) != 2 or len(
                self.digits) != 10:
            raise RuntimeError(f"the bitmaps in {data_dir} are not all different")


def _region(pixels, rect):
    x, y, w, h = rect
    return pixels[y:y + h, x:x + w].tobytes()


@dataclasses.dataclass(frozen=True)
class Machine:
    """One reading of the main window. Parts that show no known picture are None."""

    reels: tuple  # per reel: (symbol code, blurred) or None
    holds: tuple  # per hold button: "ok", "held", "none" or None
    credits: object  # the five cells as a number, or None
    roll: object  # "up", "down" or None

    @staticmethod
    def read(pixels, pictures):
        if pixels is None:
            return None
        reels = tuple(pictures.reels.get(_region(pixels, r)) for r in REELS)
        holds = tuple(pictures.holds.get(_region(pixels, r)) for r in HOLDS)
        cells = [pictures.digits.get(_region(pixels, r)) for r in DIGITS]
        credits = None if None in cells else sum(d * 10**i for i, d in enumerate(cells))
        return Machine(reels, holds, credits, pictures.roll.get(_region(pixels, ROLL)))

    @property
    def symbols(self):
        """The pay line when all three reels show sharp pictures, else None."""
        if any(r is None or r[1] for r in self.reels):
            return None
        return tuple(r[0] for r in self.reels)

    @property
    def spinning(self):
        return any(r is not None and r[1] for r in self.reels)

    @property
    def settled(self):
        """A machine at rest: every part known, reels sharp, roll button up."""
        return (self.symbols is not None and None not in self.holds and self.credits is not None
                and self.roll == "up")

    def __str__(self):
        def reel(r):
            return "?" if r is None else SYMBOL_NAMES[r[0]] + ("~" if r[1] else "")

        holds = "/".join(str(h) for h in self.holds)
        return (f"[{' '.join(reel(r) for r in self.reels)}] holds {holds} credits {self.credits}"
                f" roll {self.roll}")


# --- An X session: Xvfb with a window manager ----------------------------------------------------


def _parse_window_id(text):
    text = text.strip()
    return int(text, 16) if text.startswith("0x") else int(text)


@dataclasses.dataclass(frozen=True)
class WindowManager:
    """How to start one desktop's window manager on a bare X server."""

    name: str
    command: tuple
    env: tuple = ()  # extra environment, (name, value) pairs
    files: tuple = ()  # settings written into the session's home first, (path, text) pairs
    # What the game asks of a desktop that this window manager does not do, by name: (name,
    # what it does instead) pairs.  A test meeting one states it and checks the rest.
    cannot: tuple = ()


# The window managers the game is tested under; openbox is the default.
WINDOW_MANAGERS = {wm.name: wm for wm in (
    WindowManager("openbox", ("openbox", "--sm-disable")),
    WindowManager("mutter", ("mutter", "--x11", "--replace", "--sm-disable")),
    WindowManager("kwin", ("kwin_x11", "--replace"), (("QT_QPA_PLATFORM", "xcb"),)),
    WindowManager("xfwm4", ("xfwm4", "--replace", "--sm-client-disable")),
    WindowManager("metacity", ("metacity", "--replace", "--sm-disable")),
    # Its default style sets a wallpaper with a helper that fails on a bare X server and says so
    # in a window over the desktop's middle.
    WindowManager("fluxbox", ("fluxbox",), files=((".fluxbox/overlay", "background: none\n"),),
                  cannot=(("keep a fixed size",
                           "fluxbox offers no resizing of a fixed-size window, yet resizes and "
                           "maximises it at any program's request, whatever its size hints say"),
                          )),
)}
DEFAULT_WM = "openbox"


def chosen_wm():
    """The window manager asked for by --wm or $VALMORO_E2E_WM; openbox when neither says."""
    name = Options.wm or os.environ.get("VALMORO_E2E_WM") or DEFAULT_WM
    if name not in WINDOW_MANAGERS:
        raise RuntimeError(f"unknown window manager {name!r}; known: "
                           f"{', '.join(sorted(WINDOW_MANAGERS))}")
    return WINDOW_MANAGERS[name]


def _read_line(fd, proc, timeout, what, log):
    """The first line a starting program writes to the pipe fd; fails if it dies or is silent."""
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while not data.endswith(b"\n"):
            ready, _, _ = select.select([fd], [], [], max(deadline - time.monotonic(), 0))
            chunk = os.read(fd, 256) if ready else b""
            if not chunk:
                log.flush()
                with open(log.name, errors="replace") as f:
                    text = f.read()
                state = "ended" if proc.poll() is not None else "was silent"
                raise RuntimeError(f"{what} {state} before it was ready: {text}")
            data += chunk
    finally:
        os.close(fd)
    return data.decode().strip()


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def _processes_with(marker):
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


class Session:
    """A private X server with a window manager (or none) and a session bus of its own;
    everything it started goes away on exit."""

    SIZE = (1024, 768)

    def __init__(self, window_manager=True):
        """window_manager: True for the chosen one (see chosen_wm), a name, or False for none."""
        if window_manager is True:
            self.wm_spec = chosen_wm()
        elif window_manager:
            self.wm_spec = WINDOW_MANAGERS[window_manager]
        else:
            self.wm_spec = None
        self.window_manager = self.wm_spec.name if self.wm_spec else None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        tools = ("Xvfb", "xdotool", "xprop", "xwininfo", "dbus-daemon")
        if self.wm_spec:
            tools += (self.wm_spec.command[0], "wmctrl")
        for tool in tools:
            if not shutil.which(tool):
                raise RuntimeError(f"{tool} is missing: run scripts/install-deps.sh check")
        self.tmp = make_temp_dir()
        self.programs = []
        self.screen = None
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        read_end, write_end = os.pipe()
        self._xvfb_log = open(os.path.join(self.tmp, "xvfb.log"), "w+")
        self.xvfb = _spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                            f"{self.SIZE[0]}x{self.SIZE[1]}x24", "-nolisten", "tcp", "-noreset"],
                           pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                           stderr=self._xvfb_log)
        os.close(write_end)
        self.display = ":" + _read_line(read_end, self.xvfb, 15, "Xvfb", self._xvfb_log)
        # HOME is the session's own, so every process the session starts carries it: that is
        # how the clean-up finds helpers that a window manager or the bus started on their own.
        self.home = home
        self.env = dict(os.environ, DISPLAY=self.display, HOME=home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        # GDK_SCALE too: the machine is drawn at the scale a test asks for, not the caller's.
        for name in ("XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                     "SESSION_MANAGER", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "GDK_SCALE"):
            self.env.pop(name, None)
        # No accessibility bus: the desktops' toolkits would start one, and wait for it.
        self.env["NO_AT_BRIDGE"] = "1"
        self.wm = None
        self.bus = None
        self.screen = Screen(self.display)
        # Every session has a bus: without one, the game's SDL would start a bus of its own
        # through dbus-launch, and that one would outlive the session.
        self._start_bus()
        if self.wm_spec:
            self._start_wm()

    def _start_bus(self):
        read_end, write_end = os.pipe()
        self._bus_log = open(os.path.join(self.tmp, "dbus.log"), "w+")
        address = "unix:path=" + os.path.join(self.tmp, "bus")
        self.bus = _spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                           "--address", address, "--print-address", str(write_end)],
                          env=self.env, pass_fds=(write_end,), stdout=self._bus_log,
                          stderr=subprocess.STDOUT)
        os.close(write_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = _read_line(read_end, self.bus, 15,
                                                          "the session bus", self._bus_log)

    def _start_wm(self):
        spec = self.wm_spec
        self.env.update(spec.env)
        for path, text in spec.files:
            full = os.path.join(self.home, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        self._wm_log = open(os.path.join(self.tmp, f"{spec.name}.log"), "w+")
        self.wm = _spawn(list(spec.command), env=self.env, stdout=self._wm_log,
                         stderr=subprocess.STDOUT)

        def ready():
            if self.wm.poll() is not None:
                self._wm_log.flush()
                self._wm_log.seek(0)
                raise RuntimeError(f"{spec.name} ended ({self.wm.returncode}) before it took "
                                   f"over the screen: {self._wm_log.read()}")
            return self.screen.wm_check() is not None

        wait_for(ready, 30, f"{spec.name} to take over the screen")
        self._wait_until_windows_are_taken_on(spec.name)

    def _wait_until_windows_are_taken_on(self, name, timeout=30):
        """openbox announces itself a moment before it manages windows, and a window mapped in
        that moment stays unmanaged for good: a message box the game shows at once would never
        be listed.  So the desktop is ready once it has taken on a window of the session's own,
        which is then destroyed again.  A window it did not take on is replaced by a new one,
        given longer each time in case the machine is merely slow."""
        deadline = time.monotonic() + timeout
        given = 0.25
        while True:
            window = self.screen.map_window()
            try:
                taken_by = time.monotonic() + given
                while not self.screen.managed(window):
                    if time.monotonic() > taken_by:
                        break
                    time.sleep(0.005)
                else:
                    return
            finally:
                self.screen.destroy_window(window)
                wait_for(lambda: not self.screen.managed(window), 10,
                         f"{name} to let go of the session's window")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{name} took on no window within {timeout} s")
            given = min(2 * given, 4.0)

    def __exit__(self, *exc):
        for game in list(getattr(self, "programs", [])):
            game.stop()
        if getattr(self, "screen", None):
            self.screen.close()
            self.screen = None
        for name in ("wm", "bus", "xvfb"):
            proc = getattr(self, name, None)
            if proc is not None:
                _stop_process(proc)
        # What the window manager or the bus started on their own, in sessions of their own.
        if getattr(self, "home", None):
            self._stop_strays()
        for name in ("_wm_log", "_bus_log", "_xvfb_log"):
            log = getattr(self, name, None)
            if log is not None:
                log.close()
        if getattr(self, "tmp", None):
            remove_temp_dir(self.tmp)
        return False

    def cannot(self, name):
        """What this session's window manager does instead of `name`, or None if it does it."""
        return dict(self.wm_spec.cannot).get(name) if self.wm_spec else None

    def leftovers(self):
        """Pids of processes still running with this session's environment."""
        return _processes_with("HOME=" + self.home)

    def _stop_strays(self):
        strays = self.leftovers()
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in strays:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, sig)
            deadline = time.monotonic() + 2
            while strays and time.monotonic() < deadline:
                strays = [p for p in strays if os.path.exists(f"/proc/{p}") and
                          not _is_zombie(p)]
                time.sleep(0.02)
            if not strays:
                return

    # Tools ---------------------------------------------------------------------------------------

    root_id = "root"

    def run(self, *args, check=True, timeout=10):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} failed ({result.returncode}): {result.stderr}")
        return result.stdout

    def xprop(self, window, *props):
        where = ["-root"] if window == "root" else ["-id", str(window)]
        return self.run("xprop", *where, *props, check=False)

    def xdotool(self, *args):
        return self.run("xdotool", *map(str, args))

    def active_window(self):
        m = re.search(r"window id # (0x[0-9a-f]+)", self.xprop("root", "_NET_ACTIVE_WINDOW"))
        return int(m.group(1), 16) if m else None

    def visible_windows(self, name, pid=None):
        """Ids of the windows the window manager shows with the title `name`."""
        found = []
        for line in self.run("wmctrl", "-l", "-p", check=False).splitlines():
            parts = line.split(None, 4)
            if len(parts) == 5 and parts[4] == name and (pid is None or parts[2] == str(pid)):
                found.append(int(parts[0], 16))
        return found

    def geometry(self, window):
        """Client rectangle in screen coordinates, whether it is viewable, and the frame extents."""
        info = self.run("xwininfo", "-id", str(window), check=False)
        if not info:
            return None

        def field(label):
            m = re.search(rf"{label}:\s+(-?\d+)", info)
            return int(m.group(1)) if m else None

        m = re.search(r"_NET_FRAME_EXTENTS\(CARDINAL\) = (\d+), (\d+), (\d+), (\d+)",
                      self.xprop(window, "_NET_FRAME_EXTENTS"))
        extents = tuple(map(int, m.groups())) if m else (0, 0, 0, 0)
        return Geometry(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                        field("Width"), field("Height"), "IsViewable" in info, *extents)

    def net_wm_state(self, window):
        return set(re.findall(r"_NET_WM_STATE_\w+", self.xprop(window, "_NET_WM_STATE")))

    def close_window(self, window):
        """The window manager's close, as the close box does: WM_DELETE_WINDOW, no destroy."""
        self.run("wmctrl", "-i", "-c", hex(window))

    def screenshot(self, rect):
        x, y, w, h = rect
        return self.screen.grab_root(x, y, w, h, self.SIZE)

    def shown(self, window, w, h):
        """A window's client area as the desktop shows it, h × w × 3 RGB; None if it cannot be
        read.  Under a desktop that is read off the screen itself: a compositing window manager
        may hold a newer picture in the window than it has put on the screen.  Without a window
        manager (Wine places its own windows) the window's own pixels are read."""
        if not self.window_manager:
            return self.screen.grab(window, 0, 0, w, h)
        where = self.screen.root_position(window)
        if where is None:
            return None
        return self.screen.grab_root(*where, w, h, self.SIZE)

    def message_box_shot(self, box, what, timeout=5):
        """The client area of a message box once it has painted its text: its geometry and
        pixels.  The box's ground is dark and its text light; a compositing desktop shows a box
        black until it has painted, and may still move it just after mapping it, so the reading
        must show both colours, at the same place, twice in a row."""
        last = [None, None]

        def both_colours(pixels):
            return (pixels is not None and (pixels < 80).all(axis=2).any()
                    and (pixels > 180).all(axis=2).any())

        def painted():
            g = self.geometry(box)
            if g is None or not g.viewable:
                return None
            rect = (g.x, g.y, g.width, g.height)
            shot = self.screenshot(rect)
            done = last[0] == rect and np.array_equal(shot, last[1]) and both_colours(shot)
            last[:] = [rect, shot]
            return done and (g, shot)

        def seen():
            # Whether the box drew its text and the desktop did not show it, or it never drew.
            if last[0] is None:
                return "the box was never viewable"
            own = self.screen.grab(box, 0, 0, last[0][2], last[0][3])
            return (f"the box at {last[0]}; text on the screen: {both_colours(last[1])}, "
                    f"in the box's own pixels: {both_colours(own)}")

        return wait_for(painted, timeout, f"{what} to paint its text", seen, interval=0.05)

    def start(self, exe, data_dir=None):
        game = Game(self, exe, data_dir)
        self.programs.append(game)
        return game


@dataclasses.dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int
    viewable: bool
    left: int
    right: int
    top: int
    bottom: int

    @property
    def outer(self):
        """Outer rectangle (frame and caption included): left, top, width, height."""
        return (self.x - self.left, self.y - self.top, self.width + self.left + self.right,
                self.height + self.top + self.bottom)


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


# --- The game process ---------------------------------------------------------------------------


class Game:
    """One run of the program, seen through its main window."""

    def __init__(self, session, exe, data_dir=None):
        self.session = session
        self.exe = exe
        self.pictures = Pictures(data_dir or os.path.join(os.path.dirname(exe), "Datamappe"))
        self._log = open(os.path.join(session.tmp, f"valmoro-{len(session.programs)}.log"), "w+")
        self.proc = _spawn([exe], cwd=session.tmp, env=session.env, stdout=self._log,
                           stderr=subprocess.STDOUT)
        self.window = None
        self.last = None
        # Read the machine off the screen, as the player sees it; False: from its own window.
        self.read_screen = True

    def log(self):
        self._log.flush()
        self._log.seek(0)
        return self._log.read()

    def stop(self):
        _stop_process(self.proc)
        self._log.close()
        if self in self.session.programs:
            self.session.programs.remove(self)

    def alive(self):
        return self.proc.poll() is None

    def assert_alive(self, testcase, after):
        status = self.proc.poll()
        if status is not None:
            testcase.fail(f"the program ended with status {status} after {after}; its output: "
                          f"{self.log()!r}")

    def find_window(self, name, timeout=STARTING):
        def found():
            if not self.alive():
                raise AssertionError(f"valmoro ended ({self.proc.returncode}) before showing "
                                     f"{name!r}: {self.log()}")
            ids = self.session.visible_windows(name, pid=self.proc.pid)
            return ids[0] if ids else None

        def describe():
            listed = self.session.run("wmctrl", "-l", "-p", check=False)
            return f"the windows {listed!r}, the game's output {self.log()!r}"

        return wait_for(found, timeout, f"the window {name!r}", describe)

    def wait_ready(self, timeout=STARTING):
        """Waits for the main window, drawn in full and active, and returns its first reading."""
        self.window = self.find_window("Rullamo", timeout)
        state = wait_for(lambda: (m := self.machine()) is not None and m.settled and m, timeout,
                         "the machine to be drawn", lambda: self.last)
        wait_for(lambda: self.session.active_window() == self.window, timeout,
                 "the main window to become active")
        # Some window managers take a freshly shown window's picture away for a moment just
        # after its first paint (kwin blanks it, and the game paints it again at the expose):
        # ready means drawn and staying so.
        self.rest(quiet=0.15, timeout=timeout)
        return state

    def pixels(self):
        """The client area as the desktop shows it (or as the window holds it, see read_screen)."""
        if not self.read_screen:
            return self.session.screen.grab(self.window, 0, 0, *CLIENT_SIZE)
        return self.session.shown(self.window, *CLIENT_SIZE)

    def machine(self):
        self.last = Machine.read(self.pixels(), self.pictures)
        return self.last

    def rest(self, quiet=0.15, timeout=10):
        """Waits until the machine is settled and unchanged for quiet seconds; returns it."""
        since, seen = None, None

        def quiet_now():
            nonlocal since, seen
            m = self.machine()
            if m is None or not m.settled or m != seen:
                since, seen = time.monotonic(), m
                return None
            return m if time.monotonic() - since >= quiet else None

        return wait_for(quiet_now, timeout, "the machine to come to rest", lambda: self.last)

    def wait_roll(self, timeout=5):
        """Waits for a roll to start, spin and come to rest (the moment its last reel stops);
        returns the first reading at rest."""
        wait_for(lambda: (m := self.machine()) is not None and m.roll == "down", timeout,
                 "a roll to start", lambda: self.last)
        wait_for(lambda: (m := self.machine()) is not None and m.spinning, timeout,
                 "the reels to spin", lambda: self.last)
        return wait_for(lambda: (m := self.machine()) is not None and m.settled and m, timeout,
                        "the reels to stop", lambda: self.last)

    def moved_within(self, seconds, reference):
        """Watches the main window's outer rectangle for a while; returns the first that differs
        from `reference` (a Geometry), or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            g = self.session.geometry(self.window)
            if g is not None and g.outer != reference.outer:
                return g.outer
            time.sleep(0.02)
        return None

    def unchanged_for(self, seconds, reference):
        """Watches the machine for a while; returns the first reading that differs, or None."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            m = self.machine()
            if m != reference:
                return m
            time.sleep(0.005)
        return None

    # Input ----------------------------------------------------------------------------------------

    def key(self, *names, delay=12):
        self.session.xdotool("key", "--delay", delay, *names)

    def click(self, rect, button=1, repeat=1, delay=100, window=None):
        x, y = centre(rect)
        self.session.xdotool("mousemove", "--window", window or self.window, x, y,
                             "click", "--repeat", repeat, "--delay", delay, button)

    def close(self):
        self.session.close_window(self.window)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


# --- Following rolls on the screen --------------------------------------------------------------


@dataclasses.dataclass
class Roll:
    # The machine before the stake: the first reading with the roll button down, or, when the
    # 150 ms press went by between two readings, the last reading at rest before it; None when
    # the press and the end of the roll before it both went by unseen.
    before: object
    states: list  # every distinct reading after that, up to the next roll


class RollTracker:
    """Finds the rolls in a sequence of readings.  The press shows for only 150 ms, which a
    reader on a busy machine can miss; the stake cannot be missed: from the press until the win
    is added the credits show one less, and the reels spin for at least 390 ms of it.  So a roll
    starts at a press, or at a spin seen without a press since the last roll ended, or at a spin
    whose credits differ from the spin before it (a roll's credits stay put while it spins)."""

    def __init__(self):
        self.rolls = []
        self._previous = None
        self._spinning = False  # the current roll has been seen spinning and not yet stopped
        self._pressed = False  # a press was seen and its roll has not stopped yet
        self._spin_credits = None
        self._rests = []  # readings at rest since the last roll ended

    def feed(self, m):
        """Takes the next distinct reading; True if it starts a roll."""
        previous, self._previous = self._previous, m
        if m is None:
            if self.rolls:
                self.rolls[-1].states.append(m)
            return False
        if m.roll == "down" and (previous is None or previous.roll != "down"):
            self._start(m, [])
            self._pressed, self._spinning = True, False
            return True
        if m.spinning and m.credits is None:
            # The credits are being drawn: this reading tells nothing about a new stake.
            if self.rolls:
                self.rolls[-1].states.append(m)
            return False
        if m.spinning:
            started = False
            if not self._spinning and not self._pressed:
                stake = [r for r in self._rests if r.credits == m.credits + 1]
                self._start(stake[-1] if stake else None, [m])
                started = True
            elif self._spinning and m.credits != self._spin_credits:
                self._start(None, [m])
                started = True
            else:
                self.rolls[-1].states.append(m)
            self._spinning, self._spin_credits = True, m.credits
            return started
        if self._spinning:
            self._spinning = self._pressed = False
            self._rests = []
        if m.settled and not self._pressed:
            self._rests.append(m)
        if self.rolls:
            self.rolls[-1].states.append(m)
        return False

    def _start(self, before, states):
        self.rolls.append(Roll(before, states))
        self._rests = []


def watch_rolls(game, act, rolls, settle=0.3, on_start=None, timeout=None):
    """Runs act(), then records the machine until `rolls` rolls have started and it has rested
    for `settle` seconds. on_start(n) runs as soon as roll n is seen to start. Returns the rolls
    seen (possibly more than asked for) and the machine at rest."""
    tracker = RollTracker()
    last = None
    quiet_since = time.monotonic()
    deadline = time.monotonic() + (timeout if timeout is not None else 3.0 + 2.0 * rolls)
    act()
    while True:
        m = game.machine()
        if last is None or m != last[0]:
            if tracker.feed(m) and on_start:
                on_start(len(tracker.rolls))
            last = (m,)
            quiet_since = time.monotonic()
        now = time.monotonic()
        started = len(tracker.rolls)
        if started >= rolls and m is not None and m.settled and now - quiet_since >= settle:
            break
        if now > deadline:
            raise AssertionError(f"saw {started} roll(s) start where {rolls} were expected, and "
                                 f"no {settle:.1f} s at rest in time; last seen: {m}")
        time.sleep(0.003)
    return tracker.rolls, m


def split_rolls(timeline):
    tracker = RollTracker()
    for m in timeline:
        tracker.feed(m)
    return tracker.rolls


def check_account(testcase, start, rolls, final):
    """Checks every roll against the pay rules: stake shown during the spin, credits after it,
    held reels unmoved, and whether holds open for the next roll. Returns the wins."""
    wins = []
    credits = start.credits
    for i, roll in enumerate(rolls):
        tag = f"roll {i + 1} of {len(rolls)}"
        before = roll.before
        after = rolls[i + 1].before if i + 1 < len(rolls) else final
        if before is None:
            # Its press and the end of the roll before went by unseen: what the reels held is
            # read off the spin, whose held reels show their hold buttons down.
            before = roll.states[0]
        else:
            testcase.assertIsNotNone(before.symbols,
                                     f"{tag}: reels not sharp at the press: {before}")
            testcase.assertEqual(before.credits, credits, f"{tag}: credits at the press: {before}")
        held = [r for r in range(3) if before.holds[r] == "held"]
        testcase.assertLessEqual(len(held), 2, f"{tag}: three reels held: {before}")
        for m in roll.states:
            testcase.assertIsNotNone(m, f"{tag}: the main window could not be read")
            for r in range(3):
                testcase.assertIsNotNone(m.reels[r],
                                         f"{tag}: reel {r + 1} shows no known picture: {m}")
            if m.spinning:
                testcase.assertEqual(m.credits, credits - 1,
                                     f"{tag}: credits shown while the reels spin: {m}")
            for r in held:
                testcase.assertEqual(m.reels[r], before.reels[r],
                                     f"{tag}: held reel {r + 1} moved: {m}")
                if m.spinning:
                    testcase.assertEqual(m.holds[r], "held",
                                         f"{tag}: held reel {r + 1}'s button during the spin: {m}")
        testcase.assertTrue(any(m.spinning for m in roll.states),
                            f"{tag}: no reel was seen spinning")
        if after is None:
            # The next roll's spin is the first sight after this one: its stake shows what this
            # one paid, which must be a line's pay.
            spin = rolls[i + 1].states[0]
            win = spin.credits + 1 - (credits - 1)
            testcase.assertIn(win, LINE_PAYS, f"{tag}: from {credits - 1} credits during the spin "
                              f"to {spin.credits} during the next one's")
            credits = spin.credits + 1
            wins.append(win)
            continue
        symbols = after.symbols
        testcase.assertIsNotNone(symbols, f"{tag}: reels not sharp after the roll: {after}")
        for r, s in enumerate(symbols):
            testcase.assertIn(s, STRIPS[r],
                              f"{tag}: reel {r + 1} shows {SYMBOL_NAMES[s]}, not on its strip")
        win = pay(*symbols)
        testcase.assertEqual(after.credits, credits - 1 + win,
                             f"{tag}: {credits} credits, then {line_text(symbols)} pays {win}: "
                             f"{after}")
        opens = not held and win == 0
        # Between two rolls the player (or autoplay) may already have set holds; not at the end.
        shown = ("ok", "held") if opens and after is not final else ("ok",) if opens else ("none",)
        testcase.assertTrue(all(h in shown for h in after.holds),
                            f"{tag}: holds should be {'open' if opens else 'closed'} after "
                            f"{line_text(symbols)}{' with holds' if held else ''}: {after}")
        credits = after.credits
        wins.append(win)
    return wins


# --- Reading text off the screen ----------------------------------------------------------------


def auto_holds(symbols):
    """The reels that autoplay holds, while holds are open, after the pay line `symbols`."""
    held = set()

    def toggle(r):
        if r in held:
            held.discard(r)
        elif len(held) < 2:
            held.add(r)

    s1, s2, s3 = symbols
    pair = (0, 1) if s1 == s2 else (1, 2) if s2 == s3 else (0, 2) if s1 == s3 else ()
    for r in pair:
        toggle(r)
    if s2 == JOKER:
        toggle(1)
    return tuple("held" if r in held else "ok" for r in range(3))


def find_ink(ink, pixels):
    """Where (x, y) the screenshot shows exactly the light ink `ink` (see Screen.text_ink) on
    its dark ground, nothing more or less within its bounds; None if nowhere."""
    light = (pixels > 180).all(axis=2)
    h, w = ink.shape
    first = np.argwhere(ink)[0]  # the first inked pixel in reading order
    for y, x in np.argwhere(light) - first:
        if y >= 0 and x >= 0 and np.array_equal(light[y:y + h, x:x + w], ink):
            return int(x), int(y)
    return None


def ocr(pixels, scale=3):
    """Text in a screenshot, read by tesseract after scaling up; None when tesseract is missing."""
    if not shutil.which("tesseract"):
        return None
    h, w = pixels.shape[:2]
    image = Image.fromarray(pixels).convert("L").resize((w * scale, h * scale), Image.LANCZOS)
    tmp = make_temp_dir("valmoro-ocr-")
    try:
        path = os.path.join(tmp, "box.png")
        image.save(path)
        # One thread: tesseract's OpenMP threads spin while they wait, and on a machine that is
        # busy with other tests that makes reading one small box take minutes instead of a second.
        result = subprocess.run(["tesseract", path, "stdout", "--psm", "6"], capture_output=True,
                                text=True, timeout=60, env=dict(os.environ, OMP_THREAD_LIMIT="1"))
        return result.stdout
    finally:
        remove_temp_dir(tmp)
