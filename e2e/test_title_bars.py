"""The title bars of the machine and the pay table under the desktop's window manager: what it
allows them (_NET_WM_ALLOWED_ACTIONS) and, where it draws its title-bar buttons as windows of
its own, the buttons it maps; and what the game asks for that must stay as it is."""

import ctypes
import os
import subprocess
import unittest

import valmoro_e2e as e2e
import xlib

# What would change the machine's or the pay table's size or take it off the screen.
FORBIDDEN = {"MINIMIZE", "MAXIMIZE_HORZ", "MAXIMIZE_VERT", "FULLSCREEN", "RESIZE"}


class Rule:
    """What a window manager keeps, whatever a program asks: the actions it allows the machine
    and the pay table all the same, and the title-bar buttons it maps as windows of its own
    (left of the caption, right of it), or None where it paints them into the frame."""

    def __init__(self, machine=(), table=(), buttons=None):
        self.kept = {"Rullamo": set(machine), "Form_Scoreboard": set(table)}
        self.buttons = buttons


# Each window manager's rule as its sources and a window of plain Xlib show it (see the README's
# table of desktops).
RULES = {
    # Minimising stays for every window but a menu, tool bar, splash, desktop or dock, and full
    # screen for every normal window and dialog: the Motif hints take away moving and resizing
    # only.  Its buttons: the icon on the left; minimise, maximise and close on the right, the
    # maximise box mapped beside the minimise box although maximising is not allowed (it does
    # nothing).
    "openbox": Rule(machine={"MINIMIZE", "FULLSCREEN"}, table={"MINIMIZE"}, buttons=(1, 3)),
    "mutter": Rule(),
    # Minimising stays for every normal window and dialog that takes the focus: the Motif hints'
    # minimise and maximise it ignores.  A utility window it does not minimise.
    "kwin": Rule(machine={"MINIMIZE"}),
    # Full screen stays for every window it shows.  Its buttons: the window menu on the left;
    # shade, which it gives every window, and close on the right.
    "xfwm4": Rule(machine={"FULLSCREEN"}, table={"FULLSCREEN"}, buttons=(1, 2)),
    "metacity": Rule(),
    # Its buttons: stick, which it gives every window but a menu or tool bar, and the window
    # menu (the icon) on the left; close on the right.
    "fluxbox": Rule(buttons=(2, 1)),
    # On Wayland the game's windows are Xwayland's, framed by the compositor's own window
    # manager for X programs: mutter's and kwin's rules, as on X11.
    "mutter-wayland": Rule(),
    "kwin-wayland": Rule(machine={"MINIMIZE"}),
}


class FrameReader:
    """The windows a window manager frames a client with, read through a connection of its own."""

    IsViewable = 2

    def __init__(self, display):
        self.x = e2e.load_xlib()
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open X display {display}")

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(kids), ctypes.byref(count)):
            return root.value, None, []
        found = [kids[i] for i in range(count.value)]
        if kids:
            self.x.XFree(kids)
        return root.value, parent.value, found

    def attributes(self, window):
        a = xlib.XWindowAttributes()
        return a if self.x.XGetWindowAttributes(self.dpy, window, ctypes.byref(a)) else None

    def frame(self, client):
        """The window manager's outermost window around the client (the client itself when it
        has none)."""
        window = client
        while True:
            root, parent, _ = self.children(window)
            if parent is None or parent in (0, root):
                return window
            window = parent

    def buttons(self, client, top):
        """The title-bar buttons mapped as windows of the frame: small windows (a caption's
        height at most) lying in the frame's top `top` pixels, beside the client; as their
        left edges within the frame, from the left."""
        frame = self.frame(client)
        found, todo = [], [(frame, 0, 0)]
        while todo:
            window, ox, oy = todo.pop()
            for child in self.children(window)[2]:
                if child == client:
                    continue
                a = self.attributes(child)
                if a is None or a.map_state != self.IsViewable:
                    continue
                x, y = ox + a.x, oy + a.y
                if 10 <= a.width <= 40 and 10 <= a.height <= 40 and y + a.height <= top:
                    found.append(x)
                todo.append((child, x, y))
        return sorted(found)


HERE = os.path.dirname(os.path.abspath(__file__))

# The window types a program could give each window without making it another kind of window:
# the machine is a normal window (a dialog would be one too, in the task bar), the pay table a
# tool window.
PROBE_TYPES = {"Rullamo": ("NORMAL", "DIALOG"), "Form_Scoreboard": ("UTILITY",)}
PROBE_MEANS = ((), ("--transient",), ("--group",), ("--transient", "--group"))


class TitleBars(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = e2e.Session().__enter__()
        cls.addClassCleanup(cls.session.__exit__, None, None, None)
        cls.folder = e2e.make_temp_dir("valmoro-title-probe-")
        cls.addClassCleanup(e2e.remove_temp_dir, cls.folder)
        cls.probe = os.path.join(cls.folder, "title_probe")
        subprocess.run(["cc", "-O1", "-o", cls.probe, os.path.join(HERE, "title_probe.c"),
                        "-lX11"], check=True)

    def actions(self, window):
        atoms = self.session.screen.cardinals(window, "_NET_WM_ALLOWED_ACTIONS") or []
        return {self.atom_name(a).removeprefix("_NET_WM_ACTION_") for a in atoms}

    def atom_name(self, atom):
        x = self.session.screen._x
        x.XGetAtomName.restype = ctypes.c_void_p
        x.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        p = x.XGetAtomName(self.session.screen._dpy, atom)
        try:
            return ctypes.string_at(p).decode()
        finally:
            x.XFree(p)

    def test_the_machine_offers_its_menu_and_close_the_pay_table_is_a_tool_window(self):
        session = self.session
        rule = RULES.get(session.window_manager)
        if rule is None:
            self.skipTest(f"no title-bar rule for {session.window_manager}")
        game = session.start(e2e.require_exe(self))
        self.addCleanup(game.stop)
        game.wait_ready()
        game.key("F1")
        board = e2e.wait_for(lambda: session.visible_windows("Form_Scoreboard",
                                                             pid=game.proc.pid),
                             e2e.STARTING, "the pay table to show")[0]
        e2e.wait_for(lambda: session.active_window() == game.window, e2e.STARTING,
                     "the focus to come back to the machine")
        # What the window manager allows it follows what it read when it took the window on,
        # and may change once more after; each window's actions, type and states are read once
        # they hold still.
        def described(window):
            types = session.screen.cardinals(window, "_NET_WM_WINDOW_TYPE") or []
            return (frozenset(self.actions(window)), tuple(self.atom_name(t) for t in types),
                    frozenset(session.net_wm_state(window)))

        seen = e2e.wait_steady(lambda: {w: described(w) for w in (game.window, board)}, 0.3,
                               e2e.STARTING, "the windows' actions, types and states")
        reader = FrameReader(session.display)
        self.addCleanup(reader.close)
        cases = (
            # title, window, its type, the states it must have, and those it must not
            ("Rullamo", game.window, "_NET_WM_WINDOW_TYPE_NORMAL", set(),
             {"_NET_WM_STATE_SKIP_TASKBAR"}),
            ("Form_Scoreboard", board, "_NET_WM_WINDOW_TYPE_UTILITY", {"_NET_WM_STATE_ABOVE"},
             set()),
        )
        for title, window, kind, states, not_states in cases:
            with self.subTest(window=title):
                allowed, types, have = seen[window]
                allowed = set(allowed)
                self.assertTrue({"CLOSE", "MOVE"} <= allowed, f"{title} allows {allowed}")
                self.assertEqual(allowed & FORBIDDEN, rule.kept[title],
                                 f"{title} allows {sorted(allowed)} under "
                                 f"{session.window_manager}")
                self.assertEqual(list(types), [kind], f"{title}'s type")
                have = set(have)
                self.assertEqual(states - have, set(), f"{title}'s states: {have}")
                self.assertEqual(not_states & have, set(), f"{title}'s states: {have}")
                if rule.buttons is not None:
                    g = session.geometry(window)
                    frame = g.outer
                    lefts = reader.buttons(window, g.top)
                    middle = frame[2] / 2
                    sides = (sum(x < middle for x in lefts), sum(x >= middle for x in lefts))
                    self.assertEqual(sides, rule.buttons,
                                     f"{title}'s title-bar buttons (left edges {lefts} in a "
                                     f"frame {frame[2]} px wide) under {session.window_manager}")

    def test_what_stays_is_kept_whatever_a_window_asks(self):
        # What the rule says the window manager keeps, it keeps for a window of plain Xlib that
        # asks for move and close alone by every standard means (fixed size, Motif hints, its
        # type, set before it is first mapped), with or without transient-for and a window
        # group: no program has a way to take it away.
        session = self.session
        rule = RULES.get(session.window_manager)
        if rule is None:
            self.skipTest(f"no title-bar rule for {session.window_manager}")
        for title, types in PROBE_TYPES.items():
            for kind in types:
                for means in PROBE_MEANS:
                    with self.subTest(window=title, type=kind, means=means):
                        allowed = set(session.run(self.probe, kind, *means,
                                                  timeout=30).split())
                        self.assertTrue({"CLOSE", "MOVE"} <= allowed, f"allowed {allowed}")
                        self.assertEqual(allowed & FORBIDDEN, rule.kept[title],
                                         f"a {kind} window {' '.join(means)} is allowed "
                                         f"{sorted(allowed)} under {session.window_manager}")


if __name__ == "__main__":
    e2e.main()
