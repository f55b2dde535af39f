"""xsession — the game on an X desktop: a private Xvfb with a window manager and a session bus,
the program started in it, driven with xdotool and read straight off the X server's pixels."""

import contextlib
import ctypes
import dataclasses
import os
import re
import shutil
import signal
import socket
import subprocess
import time

import numpy as np
from PIL import Image

from harness import (STARTING, Options, ProgramLog, is_zombie, make_temp_dir, processes_with,
                     read_line, remove_temp_dir, spawn, stop_process, wait_for)
from machine import CLIENT_SIZE, MachineView, Pictures, centre
import xlib

# How far, in pixels, a window may lie from the place the game gives it.
PLACEMENT_SLACK = 2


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


def load_xlib():
    x = xlib.load()
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XGetImage.restype = ctypes.POINTER(_XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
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
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.c_void_p]
    return x


class _ClientMessage(ctypes.Structure):
    """XClientMessageEvent, padded to the size of an XEvent."""

    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class Screen:
    """One Xlib connection used only to read pixels; windows that vanish just read as None."""

    _ZPixmap = 2
    _AllPlanes = 0xFFFFFFFF

    def __init__(self, display):
        self._x = load_xlib()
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

    def map_again(self, window):
        self._x.XMapWindow(self._dpy, window)
        self._x.XSync(self._dpy, 0)

    def destroy_window(self, window):
        self._x.XDestroyWindow(self._dpy, window)
        self._x.XSync(self._dpy, 0)

    def send_delete(self, window):
        """WM_DELETE_WINDOW sent to the window itself, as a window manager sends it."""
        event = _ClientMessage(type=33, window=window, message_type=self.atom("WM_PROTOCOLS"),
                               format=32)  # 33: ClientMessage
        event.l[0] = self.atom("WM_DELETE_WINDOW")
        event.l[1] = 0  # CurrentTime
        if not self._x.XSendEvent(self._dpy, window, 0, 0, ctypes.byref(event)):
            raise RuntimeError(f"cannot send WM_DELETE_WINDOW to window {window:#x}")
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

    def selection_owner(self, name):
        """The window that owns a selection; 0 for none."""
        return self._x.XGetSelectionOwner(self._dpy, self.atom(name))

    def compositing(self):
        """True while a compositing manager owns the screen."""
        return self.selection_owner("_NET_WM_CM_S0") != 0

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

    _IsViewable = 2
    _InputOutput = 1

    def top_level_windows(self):
        """The root's children, bottom to top of the stack."""
        return xlib.children(self._x, self._dpy, self.root)

    def grab_windows(self, x, y, w, h):
        """A rectangle of the screen put together from the shown top-level windows' own
        pictures, frames included, bottom to top as the compositor stacks them: a rootless X
        server holds no picture of the whole screen.  Where no window lies stays black."""
        out = np.zeros((h, w, 3), np.uint8)
        for window in self.top_level_windows():
            a = xlib.XWindowAttributes()
            before = len(self._errors)
            if (not self._x.XGetWindowAttributes(self._dpy, window, ctypes.byref(a))
                    or len(self._errors) != before or a.map_state != self._IsViewable
                    or a.class_ != self._InputOutput):
                continue
            wx, wy = a.x + a.border_width, a.y + a.border_width
            x0, y0 = max(x, wx), max(y, wy)
            x1, y1 = min(x + w, wx + a.width), min(y + h, wy + a.height)
            if x1 <= x0 or y1 <= y0:
                continue
            part = self.grab(window, x0 - wx, y0 - wy, x1 - x0, y1 - y0)
            if part is not None:  # gone meanwhile
                out[y0 - y:y1 - y, x0 - x:x1 - x] = part
        return out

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
    # False for one that shows no window at all (a test's own): the session does not wait for
    # it to take one on.
    maps_windows: bool = True
    # A Wayland compositor that serves X programs through an Xwayland of its own.  It runs
    # instead of Xvfb, headless, on one virtual monitor of the session's size ({width} and
    # {height} in the command), and its Xwayland is the session's X server (see Session).  How
    # it tells that server's display: "log:PATTERN", whose group 1 is ":N", in its log (the key
    # lies in the runtime folder); or "report", a program it starts once Xwayland runs ({report}
    # in the command), which writes the display, the key and the Wayland socket it was given.
    wayland: str = ""
    # Run from a copy without its file capabilities, which a container's bounding set may not
    # allow: such a program cannot be started at all.
    without_capabilities: bool = False


# The window managers the game is tested under; openbox is the default.
WINDOW_MANAGERS = {wm.name: wm for wm in (
    WindowManager("openbox", ("openbox", "--sm-disable")),
    WindowManager("mutter", ("mutter", "--x11", "--replace", "--sm-disable")),
    WindowManager("kwin", ("kwin_x11", "--replace"), (("QT_QPA_PLATFORM", "xcb"),),
                  cannot=(("show a window where it is placed at once",
                           "kwin_x11 now and then frames a new window at the screen's top-left "
                           "corner first, whatever position and gravity the window asks for (a "
                           "window of plain Xlib too: e2e/placement_probe.py), and moves the "
                           "frame into place 10 to 50 ms later; its compositor paints the window "
                           "only once it is in place"),)),
    WindowManager("xfwm4", ("xfwm4", "--replace", "--sm-client-disable")),
    WindowManager("metacity", ("metacity", "--replace", "--sm-disable")),
    # Its default style sets a wallpaper with a helper that fails on a bare X server and says so
    # in a window over the desktop's middle.
    WindowManager("fluxbox", ("fluxbox",), files=((".fluxbox/overlay", "background: none\n"),),
                  cannot=(("keep a fixed size",
                           "fluxbox offers no resizing of a fixed-size window, yet resizes and "
                           "maximises it at any program's request, whatever its size hints say"),
                          )),
    # GNOME on Wayland, and the game on its Xwayland, as SDL 2 picks X11 where both are offered.
    WindowManager("mutter-wayland", ("mutter", "--wayland", "--headless", "--virtual-monitor",
                                      "{width}x{height}", "--sm-disable"),
                  wayland=r"log:Using public X11 display (:\d+)",
                  cannot=(("focus a window on a click of the tests'",
                           "mutter on Wayland gives the focus on a click that comes to it through "
                           "Wayland; the tests' clicks (XTEST) go into Xwayland and reach the "
                           "window past the compositor"),)),
    # KDE Plasma on Wayland.  kwin_wayland may raise its limits (cap_sys_resource); its own
    # platform plugin loads only into a program named kwin_wayland.
    WindowManager("kwin-wayland", ("kwin_wayland", "--virtual", "--xwayland", "--width", "{width}",
                                   "--height", "{height}", "{report}"),
                  wayland="report", without_capabilities=True,
                  cannot=(("show a window where it is placed at once",
                           "kwin_wayland, as kwin_x11 does, maps every new X window at the "
                           "screen's top-left corner first, whatever position and gravity the "
                           "window asks for, and moves it into place a few milliseconds later "
                           "(what its compositor shows meanwhile cannot be read here)"),
                          ("focus a window on a click of the tests'",
                           "kwin_wayland gives the focus on a click that comes to it through "
                           "Wayland; the tests' clicks (XTEST) go into Xwayland and reach the "
                           "window past the compositor"),)),
)}
DEFAULT_WM = "openbox"


def chosen_wm():
    """The window manager asked for by --wm or $VALMORO_E2E_WM; openbox when neither says."""
    name = Options.wm or os.environ.get("VALMORO_E2E_WM") or DEFAULT_WM
    if name not in WINDOW_MANAGERS:
        raise RuntimeError(f"unknown window manager {name!r}; known: "
                           f"{', '.join(sorted(WINDOW_MANAGERS))}")
    return WINDOW_MANAGERS[name]



X11_SOCKETS = "/tmp/.X11-unix"


def socket_states(display):
    """What a connection to each socket of a local X display meets, for a message."""
    number = display.lstrip(":").split(".")[0]
    states = []
    for kind, address in (("abstract", "\0" + X11_SOCKETS + "/X" + number),
                          ("file", X11_SOCKETS + "/X" + number)):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(1)
            try:
                s.connect(address)
                states.append(f"its {kind} socket takes a connection")
            except OSError as e:
                states.append(f"its {kind} socket: {e.strerror or e}")
    lock = f"/tmp/.X{number}-lock"
    try:
        with open(lock) as f:
            states.append(f"{lock} names pid {f.read().strip() or 'none'}")
    except OSError as e:
        states.append(f"{lock}: {e.strerror}")
    return ", ".join(states)


def prepare_x11_socket_folder():
    """The folder of the X servers' sockets, world-writable and sticky as every X server
    makes it.  mutter refuses to start its Xwayland unless it is, and where the folder is
    missing it makes it itself under the umask, too narrow for its own check (Xvfb widens it
    when it starts as root, but a Wayland session starts no Xvfb)."""
    try:
        os.mkdir(X11_SOCKETS, 0o1777)
    except FileExistsError:
        pass
    st = os.lstat(X11_SOCKETS)
    if st.st_mode & 0o1777 != 0o1777 and st.st_uid == os.geteuid():
        os.chmod(X11_SOCKETS, 0o1777)


def slow_core():
    """The core a slow session runs on: one of those this process may use, told apart by the
    process, so that slow sessions run side by side mostly each on a core of its own."""
    cores = sorted(os.sched_getaffinity(0))
    return cores[os.getpid() % len(cores)]


class Session:
    """A private X server with a window manager (or none) and a session bus of its own;
    everything it started goes away on exit.

    A slow session runs the X server, the window manager, the bus and every program started in
    it on one core, which a busy loop shares with them: a desktop on a loaded machine, slow to
    answer."""

    SIZE = (1024, 768)
    # True under a Wayland compositor: its Xwayland holds each window's picture, none of the
    # whole screen, so what the desktop shows is read window by window.
    rootless = False

    def __init__(self, window_manager=True, slow=None):
        """window_manager: True for the chosen one (see chosen_wm), a name, a WindowManager, or
        False for none; slow: None as --slow says."""
        if window_manager is True:
            self.wm_spec = chosen_wm()
        elif isinstance(window_manager, WindowManager):
            self.wm_spec = window_manager
        elif window_manager:
            self.wm_spec = WINDOW_MANAGERS[window_manager]
        else:
            self.wm_spec = None
        self.window_manager = self.wm_spec.name if self.wm_spec else None
        self.core = slow_core() if (Options.slow if slow is None else slow) else None

    def pinned(self, args):
        """A command line run as the session runs its programs: on its core when it is slow."""
        return ["taskset", "-c", str(self.core), *args] if self.core is not None else list(args)

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        wayland = bool(self.wm_spec and self.wm_spec.wayland)
        tools = ("xdotool", "xprop", "xwininfo", "dbus-daemon")
        tools += ("Xwayland",) if wayland else ("Xvfb",)
        if self.wm_spec:
            tools += (self.wm_spec.command[0], "wmctrl")
        if self.core is not None:
            tools += ("taskset",)
        for tool in tools:
            if not shutil.which(tool):
                raise RuntimeError(f"{tool} is missing: run scripts/install-deps.sh check")
        self.tmp = make_temp_dir()
        self.programs = []
        self.screen = None
        self.busy = None
        self.xvfb = None
        self.wm = None
        self.bus = None
        if self.core is not None:
            self.busy = spawn(self.pinned(["sh", "-c", "while :; do :; done"]))
        home = os.path.join(self.tmp, "home")
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        # HOME is the session's own, so every process the session starts carries it: that is
        # how the clean-up finds helpers that a window manager or the bus started on their own.
        self.home = home
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_DATA_HOME=os.path.join(home, ".local", "share"))
        # GDK_SCALE too: the machine is drawn at the scale a test asks for, not the caller's.
        for name in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                     "SESSION_MANAGER", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "GDK_SCALE"):
            self.env.pop(name, None)
        # No accessibility bus: the desktops' toolkits would start one, and wait for it.
        self.env["NO_AT_BRIDGE"] = "1"
        if wayland:
            # The compositor talks to the bus as it starts, and is the X server itself.
            self._start_bus()
            self._start_wm()
            return
        read_end, write_end = os.pipe()
        self._xvfb_log = ProgramLog(os.path.join(self.tmp, "xvfb.log"))
        self.xvfb = spawn(self.pinned(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                            f"{self.SIZE[0]}x{self.SIZE[1]}x24", "-nolisten", "tcp", "-noreset"]),
                           pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                           stderr=self._xvfb_log)
        os.close(write_end)
        self.display = ":" + read_line(read_end, self.xvfb, 15, "Xvfb", self._xvfb_log)
        self.env["DISPLAY"] = self.display
        self.screen = Screen(self.display)
        # Every session has a bus: without one, the game's SDL would start a bus of its own
        # through dbus-launch, and that one would outlive the session.
        self._start_bus()
        if self.wm_spec:
            self._start_wm()

    def _start_bus(self):
        read_end, write_end = os.pipe()
        self._bus_log = ProgramLog(os.path.join(self.tmp, "dbus.log"))
        address = "unix:path=" + os.path.join(self.tmp, "bus")
        self.bus = spawn(self.pinned(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      "--address", address, "--print-address", str(write_end)]),
                          env=self.env, pass_fds=(write_end,), stdout=self._bus_log,
                          stderr=subprocess.STDOUT)
        os.close(write_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(read_end, self.bus, 15,
                                                          "the session bus", self._bus_log)

    def _start_wm(self):
        spec = self.wm_spec
        self.env.update(spec.env)
        for path, text in spec.files:
            full = os.path.join(self.home, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        self._wm_log = ProgramLog(os.path.join(self.tmp, f"{spec.name}.log"))
        width, height = self.SIZE
        report = os.path.join(self.tmp, "xwayland-report")
        command = [part.format(width=width, height=height, report=report + ".sh")
                   for part in spec.command]
        if spec.wayland:
            prepare_x11_socket_folder()
        if spec.wayland == "report":
            with open(report + ".sh", "w") as f:
                f.write("#!/bin/sh\n"
                        "printf '%s\\n' \"$DISPLAY\" \"$XAUTHORITY\" \"$WAYLAND_DISPLAY\" "
                        f"> '{report}.part' && mv '{report}.part' '{report}'\n")
            os.chmod(report + ".sh", 0o755)
        if spec.without_capabilities:
            command[0] = self._uncapped_copy(command[0])
        self.wm = spawn(self.pinned(command), env=self.env, stdout=self._wm_log,
                         stderr=subprocess.STDOUT)

        log = self._wm_log.text

        def ended():
            if self.wm.poll() is not None:
                raise RuntimeError(f"{spec.name} ended ({self.wm.returncode}) before it took "
                                   f"over the screen: {log()}")

        if spec.wayland:
            self._open_xwayland(spec, report, log, ended)

        def ready():
            ended()
            return self.screen.wm_check() is not None

        wait_for(ready, 30, f"{spec.name} to take over the screen")
        if spec.maps_windows:
            self._wait_until_windows_are_taken_on(spec.name)

    def _uncapped_copy(self, program):
        """A copy of the program, under its own name, without its file capabilities."""
        folder = os.path.join(self.tmp, "bin")
        os.makedirs(folder, exist_ok=True)
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy(shutil.which(program), copy)  # the data and mode, not the capabilities
        return copy

    def _open_xwayland(self, spec, report, log, ended):
        """Finds the display of the compositor's Xwayland, with the key it is opened with, and
        gives both and the compositor's own display to what the session starts, as a Wayland
        session gives them to its programs."""
        runtime = self.env["XDG_RUNTIME_DIR"]

        def from_log():
            m = re.search(spec.wayland[len("log:"):], log())
            keys = [n for n in os.listdir(runtime) if "Xwaylandauth" in n]
            sockets = [n for n in os.listdir(runtime) if re.fullmatch(r"wayland-\d+", n)]
            return m and keys and sockets and (m.group(1), os.path.join(runtime, keys[0]),
                                               sockets[0])

        def reported():
            if not os.path.exists(report):
                return None
            with open(report) as f:
                told = f.read().split("\n")
            return told[0] and tuple(told[:3])

        def named():
            ended()
            return reported() if spec.wayland == "report" else from_log()

        display, key, socket = wait_for(
            named, 30, f"{spec.name} to start its Xwayland",
            lambda: f"the runtime folder holds {sorted(os.listdir(runtime))}; its log: {log()}")
        self.display = display
        self.env.update(DISPLAY=display, WAYLAND_DISPLAY=socket, XDG_SESSION_TYPE="wayland")
        # Its Xwayland lets in only who holds the key.  The tests' own connections, in this
        # process and in the tools it starts, read it from this process's environment, where
        # it stays while the session runs (an Xvfb of another session asks for none).
        if key:
            self.env["XAUTHORITY"] = key
            self._xauthority = os.environ.get("XAUTHORITY")
            os.environ["XAUTHORITY"] = key

        def opened():
            ended()
            with contextlib.suppress(RuntimeError):
                return Screen(display)
            return None

        # The compositor names its display once it listens on it, but the server behind it
        # may still fail to start; then the compositor ends, and its log says why.
        self.screen = wait_for(
            opened, 30, f"{spec.name}'s Xwayland on {display} to take a connection",
            lambda: f"{socket_states(display)}; its log: {log()}", interval=0.05)
        self.rootless = True

    def _wait_until_windows_are_taken_on(self, name, timeout=30):
        """openbox announces itself a moment before it manages windows, and a window mapped in
        that moment stays unmanaged for good: a message box the game shows at once would never
        be listed.  So the desktop is ready once it has taken on a window of the session's own,
        which is then destroyed again.  A window it did not take on is asked for once more, as
        the game asks, and then replaced by a new one, given longer each time in case the
        machine is merely slow."""
        deadline = time.monotonic() + timeout
        given = 0.25
        while True:
            window = self.screen.map_window()
            try:
                if self._taken_on(window, given):
                    return
                self.screen.map_again(window)
                if self._taken_on(window, given):
                    return
            finally:
                self.screen.destroy_window(window)
                wait_for(lambda: not self.screen.managed(window), 10,
                         f"{name} to let go of the session's window")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{name} took on no window within {timeout} s")
            given = min(2 * given, 4.0)

    def _taken_on(self, window, seconds):
        until = time.monotonic() + seconds
        while not self.screen.managed(window):
            if time.monotonic() > until:
                return False
            time.sleep(0.005)
        return True

    def __exit__(self, *exc):
        for game in list(getattr(self, "programs", [])):
            game.stop()
        if getattr(self, "screen", None):
            self.screen.close()
            self.screen = None
        # A compositor is asked alone to end, so that it ends its Xwayland and takes away that
        # server's socket and lock file; ended together with it, mutter leaves both behind.
        if getattr(self, "rootless", False) and self.wm is not None and self.wm.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.kill(self.wm.pid, signal.SIGTERM)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.wm.wait(5)
        for name in ("wm", "bus", "xvfb", "busy"):
            proc = getattr(self, name, None)
            if proc is not None:
                stop_process(proc)
        # What the window manager or the bus started on their own, in sessions of their own.
        if getattr(self, "home", None):
            self._stop_strays()
        for name in ("_wm_log", "_bus_log", "_xvfb_log"):
            log = getattr(self, name, None)
            if log is not None:
                log.close()
        if hasattr(self, "_xauthority"):
            if self._xauthority is None:
                os.environ.pop("XAUTHORITY", None)
            else:
                os.environ["XAUTHORITY"] = self._xauthority
            del self._xauthority
        if getattr(self, "tmp", None):
            remove_temp_dir(self.tmp)
        return False

    def cannot(self, name):
        """What this session's window manager does instead of `name`, or None if it does it."""
        return dict(self.wm_spec.cannot).get(name) if self.wm_spec else None

    def leftovers(self):
        """Pids of processes still running with this session's environment."""
        return processes_with("HOME=" + self.home)

    def _stop_strays(self):
        strays = self.leftovers()
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in strays:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, sig)
            deadline = time.monotonic() + 2
            while strays and time.monotonic() < deadline:
                strays = [p for p in strays if os.path.exists(f"/proc/{p}") and
                          not is_zombie(p)]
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

    def keyboard_focus(self):
        """The window the X server sends key presses to, or None."""
        out = self.run("xdotool", "getwindowfocus", check=False).strip()
        return int(out) if out.isdigit() else None

    def wait_keyboard_focus(self, window, timeout=5):
        """Waits until the X server sends key presses to the window: the window manager may name
        a window active a moment before it is, and keys typed meanwhile go to the window that
        had the focus."""
        wait_for(lambda: self.keyboard_focus() == window, timeout,
                 f"the keyboard focus in window {window:#x}", self.keyboard_focus)

    def focus(self, window, timeout=5):
        """Gives the window the keyboard focus as the window manager hands it over, and waits
        until the X server has it there."""
        if self.active_window() != window:
            self.xdotool("windowactivate", "--sync", window)
        self.wait_keyboard_focus(window, timeout)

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

    def close_window(self, window, at_once=False):
        """The window manager's close, as the close box does: WM_DELETE_WINDOW, no destroy.
        at_once: the message sent straight to the window, without the round trip through the
        window manager and a tool, for a close that has to arrive within a moment."""
        if at_once:
            self.screen.send_delete(window)
        else:
            self.run("wmctrl", "-i", "-c", hex(window))

    def screenshot(self, rect):
        x, y, w, h = rect
        if self.rootless:
            return self.screen.grab_windows(x, y, w, h)
        return self.screen.grab_root(x, y, w, h, self.SIZE)

    def shown(self, window, w, h):
        """A window's client area as the desktop shows it, h × w × 3 RGB; None if it cannot be
        read.  Under a desktop that is read off the screen itself: a compositing window manager
        may hold a newer picture in the window than it has put on the screen.  Without a window
        manager (Wine places its own windows), or under a Wayland compositor, whose Xwayland holds
        no picture of the screen, the window's own pixels are read."""
        if not self.window_manager or self.rootless:
            return self.screen.grab(window, 0, 0, w, h)
        where = self.screen.root_position(window)
        if where is None:
            return None
        return self.screen.grab_root(*where, w, h, self.SIZE)

    def message_box_shot(self, box, what, timeout=5):
        """The client area of a message box once it has painted its text: its geometry and
        pixels.  The box's ground is dark and its text light; a compositing desktop shows a box
        black until it has painted, and may still move it just after mapping it, so the reading
        must show both colours, at the same place, twice in a row.  It may also still show, where
        the box now is, the picture of a window gone a moment ago (mutter keeps a closed box's
        picture until that part of the screen next changes), so the reading must be what the
        box itself holds."""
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
            own = self.screen.grab(box, 0, 0, g.width, g.height)
            done = (last[0] == rect and np.array_equal(shot, last[1]) and both_colours(shot)
                    and own is not None and np.array_equal(shot, own))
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



# --- The game process ---------------------------------------------------------------------------


class Game(MachineView):
    """One run of the program, seen through its main window."""

    def __init__(self, session, exe, data_dir=None):
        self.session = session
        self.exe = exe
        self.pictures = Pictures(data_dir or os.path.join(os.path.dirname(exe), "Datamappe"))
        self._log = ProgramLog(os.path.join(session.tmp, f"valmoro-{len(session.programs)}.log"))
        self.proc = spawn(session.pinned([exe]), cwd=session.tmp, env=session.env, stdout=self._log,
                           stderr=subprocess.STDOUT)
        self.window = None
        self.last = None
        # Read the machine off the screen, as the player sees it; False: from its own window.
        self.read_screen = True

    def log(self):
        return self._log.text()

    def stop(self):
        stop_process(self.proc)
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
        # Ready for keys too: the window manager names the window active a moment before the X
        # server sends it the keys (a slow desktop's window manager a long moment).
        self.session.wait_keyboard_focus(self.window, timeout)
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

    def key(self, *names, delay=12):
        self.session.xdotool("key", "--delay", delay, *names)

    def click(self, rect, button=1, repeat=1, delay=100, window=None):
        x, y = centre(rect)
        self.session.xdotool("mousemove", "--window", window or self.window, x, y,
                             "click", "--repeat", repeat, "--delay", delay, button)

    def close(self, at_once=False):
        self.session.close_window(self.window, at_once)

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


# --- Reading text off the screen ----------------------------------------------------------------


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
