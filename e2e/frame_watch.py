"""frame_watch — follows where the desktop shows windows of given titles, every 20 ms, from the
moment each is viewable: run as a process of its own, off the cores a slow session is pinned to.

    python3 frame_watch.py DISPLAY TITLE...

prints one JSON line whenever what it sees of a watched window changes:
    {"t": seconds (monotonic clock), "title": ..., "window": id, "viewable": bool,
     "client": [x, y, w, h] or null, "extents": [left, right, top, bottom] or null}
and ends when its standard input closes.
"""

import ctypes
import json
import os
import select
import sys
import time

import xlib

INTERVAL = 0.02

_CreateNotify = 16
_SubstructureNotifyMask = 1 << 19
_IsViewable = 2
_XA_CARDINAL = 6


_XWindowAttributes = xlib.XWindowAttributes


class _XCreateWindowEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xcreatewindow", _XCreateWindowEvent),
                ("pad", ctypes.c_long * 24)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


def _xlib():
    x = xlib.load()
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
    x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
    return x


class Watcher:
    def __init__(self, display, titles):
        self.x = _xlib()
        self.failed = False
        # A window that goes away between two questions is an error Xlib reports here.
        self._handler = _ERROR_HANDLER(self._on_error)
        self.x.XSetErrorHandler(self._handler)
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit(f"frame_watch: cannot open display {display}")
        self.root = self.x.XDefaultRootWindow(self.dpy)
        self.extents_atom = self.x.XInternAtom(self.dpy, b"_NET_FRAME_EXTENTS", 0)
        self.titles = set(titles)
        self.candidates = set()  # top-level windows not yet known to carry a watched title
        self.watched = {}  # window -> title
        self.last = {}  # window -> what was last printed of it
        self.x.XSelectInput(self.dpy, self.root, _SubstructureNotifyMask)
        self.candidates.update(self._children(self.root))

    def _on_error(self, dpy, event):
        self.failed = True
        return 0

    def _children(self, window):
        return xlib.children(self.x, self.dpy, window)

    def _title(self, window):
        name = ctypes.c_char_p()
        self.failed = False
        if not self.x.XFetchName(self.dpy, window, ctypes.byref(name)) or self.failed:
            return None
        try:
            return name.value.decode(errors="replace") if name.value else None
        finally:
            self.x.XFree(name)

    def _extents(self, window):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        items, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = self.x.XGetWindowProperty(self.dpy, window, self.extents_atom, 0, 4, 0,
                                           _XA_CARDINAL, ctypes.byref(kind), ctypes.byref(fmt),
                                           ctypes.byref(items), ctypes.byref(after),
                                           ctypes.byref(data))
        try:
            if status != 0 or fmt.value != 32 or items.value != 4:
                return None
            return list((ctypes.c_ulong * 4).from_address(data.value))
        finally:
            if data.value:
                self.x.XFree(data)

    def _seen(self, window):
        attributes = _XWindowAttributes()
        self.failed = False
        if not self.x.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes)) or \
                self.failed:
            return None
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if not self.x.XTranslateCoordinates(self.dpy, window, self.root, 0, 0, ctypes.byref(x),
                                            ctypes.byref(y), ctypes.byref(child)) or self.failed:
            return None
        return {"viewable": attributes.map_state == _IsViewable,
                "client": [x.value, y.value, attributes.width, attributes.height],
                "extents": self._extents(window)}

    def poll(self):
        while self.x.XPending(self.dpy):
            event = _XEvent()
            self.x.XNextEvent(self.dpy, ctypes.byref(event))
            if event.type == _CreateNotify:
                self.candidates.add(event.xcreatewindow.window)
        for window in list(self.candidates):
            title = self._title(window)
            if title in self.titles:
                self.watched[window] = title
                self.candidates.discard(window)
        now = time.monotonic()
        for window, title in self.watched.items():
            seen = self._seen(window) or {"viewable": False, "client": None, "extents": None}
            if seen != self.last.get(window):
                self.last[window] = seen
                print(json.dumps(dict(t=now, title=title, window=window, **seen)), flush=True)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    watcher = Watcher(sys.argv[1], sys.argv[2:])
    print(json.dumps({"t": time.monotonic(), "ready": True}), flush=True)
    stdin = sys.stdin.fileno()
    while True:
        started = time.monotonic()
        watcher.poll()
        ready, _, _ = select.select([stdin], [], [], max(INTERVAL - (time.monotonic() - started),
                                                         0))
        if ready and not os.read(stdin, 1024):
            return


if __name__ == "__main__":
    main()
