"""The desktop game as a screen reader on Linux gets it: the accessibility bus of a session of the
run's own, read by a client of AT-SPI's own library (atspi_client.py) against what the screen
shows; rolls and holds worked through the buttons' actions; and the bridge loaded only when the
session asks for assistive technology."""

import json
import os
import select
import shutil
import subprocess
import sys
import time

import valmoro_e2e as e2e
from scaled_e2e import HiDpiSession
from words import HOLD_STATES, MACHINE, PAY_LINES, PAY_TABLE, SYMBOLS, report

CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_client.py")
# How long the bus may take to pass a change on; it takes milliseconds.
BUS = 5


def set_assistive_technology(session, on):
    """What a screen reader does as it starts: tells the session that it is wanted."""
    session.run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                "string:IsEnabled", f"variant:boolean:{'true' if on else 'false'}")


class Client:
    """atspi_client.py in the session: one question, one answer."""

    def __init__(self, session, later=False):
        """With later, the client has loaded its bindings but is on no bus until reach()."""
        self.proc = e2e.spawn(["/usr/bin/python3", CLIENT] + (["--later"] if later else []),
                              env=session.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        self.buffer = b""
        if later:
            loaded = self._line(15)
            if loaded != {"loaded": True}:
                raise RuntimeError(f"the AT-SPI client did not load: {loaded}")
        else:
            self._ready()

    def _ready(self):
        ready = self._line(15)
        if ready != {"ready": True}:
            raise RuntimeError(f"the AT-SPI client did not start: {ready}")

    def reach(self):
        """The client started with later goes onto the accessibility bus."""
        self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()
        self._ready()

    def _line(self, timeout):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([fd], [], [], max(left, 0))
            chunk = os.read(fd, 65536) if ready else b""
            if not chunk:
                state = "ended" if self.proc.poll() is not None else "was silent"
                err = self.proc.stderr.read1(65536) if self.proc.poll() is not None else b""
                raise AssertionError(f"the AT-SPI client {state}: {err.decode(errors='replace')}")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def ask(self, **request):
        self.proc.stdin.write((json.dumps(request) + "\n").encode())
        self.proc.stdin.flush()
        return self._line(30)

    def stop(self):
        e2e.stop_process(self.proc)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            pipe.close()


def find(node, role, name=None):
    """The objects of `role` (named `name`) below node, in the tree's order."""
    out = []
    for c in node["children"]:
        if c["role"] == role and (name is None or c["name"] == name):
            out.append(c)
        out += find(c, role, name)
    return out


def path_to(node, wanted, path=()):
    for i, c in enumerate(node["children"]):
        if c is wanted:
            return list(path) + [i]
        found = path_to(c, wanted, path + (i,))
        if found:
            return found
    return None


def words(frame):
    """A window's parts in reading order as (role, words); a list as its rows' words."""
    out = []
    for c in frame["children"]:
        if c["role"] == "notification":
            continue
        if c["role"] == "list":
            out.append(("list", [i["name"] for i in c["children"]]))
        else:
            out.append((c["role"], c["name"]))
    return out


def expected_words(m):
    """What the machine's window must say of the machine m at rest."""
    return ([("label", f"Kreditter: {m.credits}")] +
            [("label", f"Hjul {r + 1}: {SYMBOLS[s]}") for r, s in enumerate(m.symbols)] +
            [("push button", f"Hold hjul {r + 1}, {HOLD_STATES[h]}")
             for r, h in enumerate(m.holds)] +
            [("push button", "Spil")])


def maps(pid):
    with open(f"/proc/{pid}/maps") as f:
        return f.read()


class ScreenReaderTestCase(e2e.PlayChecks, e2e.GameTestCase):
    """A session whose accessibility service is on, a client on its bus for the whole class, a
    freshly started game per test."""

    # The session's kind, when not the default one.
    session_type = None

    @classmethod
    def setUpClass(cls):
        if cls.session_type:
            cls.session = cls.session_type().__enter__()
            cls.addClassCleanup(cls.session.__exit__, None, None, None)
        else:
            super().setUpClass()
        # The session keeps the desktops' own toolkits off the bus; the game is to be on it.
        cls.session.env.pop("NO_AT_BRIDGE", None)
        set_assistive_technology(cls.session, True)
        cls.client = Client(cls.session)
        cls.addClassCleanup(cls.client.stop)

    def setUp(self):
        super().setUp()
        self.start = self.game.rest()

    def enter(self):
        self.game.key("Return")

    def tree(self):
        """The one application "Valmoro" on the bus, once a game ended before has left it."""
        return e2e.wait_for(lambda: (t := self.client.ask(cmd="tree")) and len(t) == 1 and t[0],
                            BUS, "the game on the accessibility bus",
                            lambda: self.client.ask(cmd="tree"))

    def frame(self, tree, name):
        found = find(tree, "frame", name)
        self.assertEqual(len(found), 1, f"frames named {name!r} in {[f['name'] for f in find(tree, 'frame')]}")
        return found[0]

    def assert_tree_shows(self, m):
        """The machine's window says what the screen shows at rest, m; returns the tree."""
        def shown():
            t = self.tree()
            return words(self.frame(t, MACHINE)) == expected_words(m) and t

        return e2e.wait_for(shown, BUS, f"the tree to say {expected_words(m)}",
                            lambda: words(self.frame(self.tree(), MACHINE)))

    def act(self, role, name_starts):
        """A screen reader's action on the one object of `role` whose name starts so."""
        t = self.tree()
        found = [n for n in find(t, role) if n["name"].startswith(name_starts)]
        self.assertEqual(len(found), 1, f"{role} {name_starts!r} in {words(self.frame(t, MACHINE))}")
        self.assertEqual(found[0]["actions"], 1)
        reply = self.client.ask(cmd="act", path=path_to(t, found[0]))
        self.assertTrue(reply.get("done"), reply)

    def notices(self, events):
        """The words each notification said as it showed, in order."""
        return [e["name"] for e in events if e["role"] == "notification" and
                e["type"] == "object:state-changed:showing" and e["detail1"]]


class Tree(ScreenReaderTestCase):

    def test_after_start_the_tree_mirrors_the_machine(self):
        t = self.assert_tree_shows(self.start)
        self.assertEqual(t["role"], "application")
        self.assertEqual([(f["role"], f["name"]) for f in t["children"]],
                         [("frame", MACHINE), ("frame", PAY_TABLE)])
        machine, table = t["children"]
        for state in ("active", "showing", "visible"):
            self.assertIn(state, machine["states"])
            self.assertNotIn(state, table["states"])
        self.assertEqual(words(table), [], "the hidden pay table's rows are read")
        # Each part where the screen shows it, in screen pixels.
        g = self.session.geometry(self.game.window)
        self.assertEqual(machine["extents"], [g.x, g.y, *e2e.CLIENT_SIZE])
        parts = {c["name"]: c for c in machine["children"]}
        rects = {f"Hjul {r + 1}: {SYMBOLS[s]}": e2e.REELS[r]
                 for r, s in enumerate(self.start.symbols)}
        rects.update({f"Hold hjul {r + 1}, lukket": e2e.HOLDS[r] for r in range(3)})
        rects.update({"Spil": e2e.ROLL, f"Kreditter: {self.start.credits}": e2e.COUNTER})
        for name, (x, y, w, h) in rects.items():
            with self.subTest(part=name):
                self.assertEqual(parts[name]["extents"], [g.x + x, g.y + y, w, h])
                button = parts[name]["role"] == "push button"
                self.assertEqual("focusable" in parts[name]["states"], button)
                self.assertEqual(parts[name]["actions"], 1 if button else 0)
                self.assertIn("showing", parts[name]["states"])
        # The part with the focus is the roll button, which Enter works.
        focused = [c["name"] for c in machine["children"] if "focused" in c["states"]]
        self.assertEqual(focused, ["Spil"])

    def test_what_is_at_each_point_of_the_machine(self):
        """A screen reader asking what lies under a point finds the part drawn there: over each
        cell of the credits' counter, the credits."""
        self.assert_tree_shows(self.start)
        m = self.start
        g = self.session.geometry(self.game.window)
        cases = [(f"digit cell {i}", cell, "label", f"Kreditter: {m.credits}")
                 for i, cell in enumerate(e2e.DIGITS)]
        cases += [(f"reel {r + 1}", e2e.REELS[r], "label", f"Hjul {r + 1}: {SYMBOLS[s]}")
                  for r, s in enumerate(m.symbols)]
        cases += [("roll button", e2e.ROLL, "push button", "Spil")]
        for what, rect, role, name in cases:
            for x, y in (e2e.centre(rect), (rect[0], rect[1]),
                         (rect[0] + rect[2] - 1, rect[1] + rect[3] - 1)):
                with self.subTest(part=what, at=(x, y)):
                    self.assertEqual(self.client.ask(cmd="at", frame=MACHINE, x=g.x + x,
                                                     y=g.y + y),
                                     {"role": role, "name": name})

    def test_each_window_told_as_it_becomes_active_and_the_machine_with_its_focus(self):
        self.game.key("F1")
        board = self.game.find_window("Form_Scoreboard")
        e2e.wait_for(lambda: "showing" in self.frame(self.tree(), PAY_TABLE)["states"], BUS,
                     "the pay table to show")
        self.client.ask(cmd="events")
        heard = []

        def told(name, focus):
            """The window told active, then (if any) its part with the focus."""
            want = [("window:activate", name)]
            want += [("object:state-changed:focused", focus)] if focus else []

            def seen():
                heard.extend(self.client.ask(cmd="events"))
                order = iter((e["type"], e["name"]) for e in heard
                             if e["type"] == "window:activate" or
                             (e["type"] == "object:state-changed:focused" and e["detail1"]))
                return all(w in order for w in want)

            e2e.wait_for(seen, BUS, f"{want} in order", lambda: heard)

        # A click into the pay table makes it the active window; one on the machine's frame
        # makes the machine active again, and its roll button has the focus.
        for window, where, name, focus in ((board, (80, 125, 1, 1), PAY_TABLE, None),
                                           (self.game.window, (4, 4, 1, 1), MACHINE, "Spil")):
            with self.subTest(window=name):
                heard.clear()
                self.game.click(where, window=window)
                if self.session.cannot("focus a window on a click of the tests'"):
                    self.session.xdotool("windowactivate", window)
                told(name, focus)
                frames = {f["name"]: f for f in self.tree()["children"]}
                self.assertEqual([n for n, f in frames.items() if "active" in f["states"]],
                                 [name])
                focused = [c["name"] for c in frames[MACHINE]["children"]
                           if "focused" in c["states"]]
                self.assertEqual(focused, [focus] if focus else [])

    def test_the_pay_table_is_a_list_while_it_shows(self):
        for shown in (True, False):
            with self.subTest(shown=shown):
                self.game.key("F1")

                def read():
                    table = self.frame(self.tree(), PAY_TABLE)
                    return ("showing" in table["states"]) == shown and table

                table = e2e.wait_for(read, BUS, f"the pay table shown {shown}")
                self.assertEqual(words(table), [("list", PAY_LINES)] if shown else [])
                if shown:
                    g = self.session.geometry(self.game.window)
                    x, y, w, h = table["extents"]
                    self.assertEqual((w, h), e2e.SCOREBOARD_SIZE)
                    self.assertGreaterEqual(x, g.x + e2e.CLIENT_SIZE[0], "not beside the machine")
                    rows = table["children"][0]["children"]
                    self.assertEqual([r["extents"][1] for r in rows],
                                     sorted(r["extents"][1] for r in rows))


class Scaled(ScreenReaderTestCase):
    """The machine drawn at the scale the desktop asks for: what is on the bus is where it
    shows, in the screen's pixels, on a screen large enough for scale 2."""

    session_type = HiDpiSession

    def setUp(self):
        self.session.env["GDK_SCALE"] = "2"
        self.addCleanup(self.session.env.pop, "GDK_SCALE", None)
        self.game = self.session.start(e2e.require_exe(self))
        self.addCleanup(self.game.stop)
        self.game.window = self.game.find_window("Rullamo")

    def test_extents_at_scale_2(self):
        def drawn():
            t = self.tree()
            return ("active" in self.frame(t, MACHINE)["states"] and
                    any(c["name"].startswith("Kreditter: ")
                        for c in self.frame(t, MACHINE)["children"]) and t)

        size = (2 * e2e.CLIENT_SIZE[0], 2 * e2e.CLIENT_SIZE[1])
        g = e2e.wait_for(lambda: (g := self.session.geometry(self.game.window)) and
                         (g.width, g.height) == size and g, e2e.STARTING,
                         f"the machine at {size}", lambda: self.session.geometry(self.game.window))
        machine = self.frame(e2e.wait_for(drawn, e2e.STARTING, "the machine on the bus"), MACHINE)
        self.assertEqual(machine["extents"], [g.x, g.y, g.width, g.height])
        parts = {c["name"]: c["extents"] for c in machine["children"]}
        for name, (x, y, w, h) in (("Spil", e2e.ROLL), ("Hold hjul 1, lukket", e2e.HOLDS[0]),
                                   ("Hold hjul 3, lukket", e2e.HOLDS[2])):
            with self.subTest(part=name):
                self.assertEqual(parts[name], [g.x + 2 * x, g.y + 2 * y, 2 * w, 2 * h])


class Actions(ScreenReaderTestCase):

    def test_the_roll_buttons_action_rolls_and_is_said_at_rest(self):
        for n in range(3):
            with self.subTest(roll=n + 1):
                self.client.ask(cmd="events")
                final = self.rolls(lambda: self.act("push button", "Spil"), 1)
                self.assert_tree_shows(final)
                # The words come at rest, after the tree's; the client hears them in their own
                # time: what it heard is gathered until they are in.
                events = []
                e2e.wait_for(lambda: events.extend(self.client.ask(cmd="events")) or
                             self.notices(events), BUS, "the roll's words to be said",
                             lambda: events)
                spun = {e["name"] for e in events if e["name"].endswith(": drejer")}
                self.assertTrue(spun, "no reel was heard to spin")
                # Said once, at rest: the words come after every reel's last change.
                said = self.notices(events)
                self.assertEqual(said, [report(final)])
                at = [e["at"] for e in events if e["role"] == "notification"][-1]
                self.assertTrue(all(e["at"] <= at for e in events if e["role"] == "label"),
                                "words said before the reels came to rest")

    def test_holds_through_their_actions_at_most_two(self):
        rest = self.open_holds()
        self.assert_tree_shows(rest)
        self.client.ask(cmd="events")
        steps = [(1, ("held", "ok", "ok"), "Hjul 1 holdt."),
                 (3, ("held", "ok", "held"), "Hjul 3 holdt."),
                 (2, ("held", "ok", "held"), None),  # a third hold is refused, unsaid
                 (1, ("ok", "ok", "held"), "Hjul 1 ikke holdt."),
                 (1, ("held", "ok", "held"), "Hjul 1 holdt.")]  # at once again: no double click
        said = []
        for reel, holds, words_said in steps:
            with self.subTest(reel=reel, holds=holds):
                self.act("push button", f"Hold hjul {reel},")
                if words_said:
                    said.append(words_said)
                m = e2e.wait_for(lambda: (m := self.game.machine()) and m.holds == holds and m,
                                 2, f"holds {holds}", lambda: self.game.last)
                self.assert_tree_shows(m)
        heard = []

        def all_heard():
            heard.extend(self.client.ask(cmd="events"))
            return len(self.notices(heard)) >= len(said)

        e2e.wait_for(all_heard, BUS, f"{said} to be said", lambda: self.notices(heard))
        time.sleep(0.3)  # and nothing more: the refused hold is not said
        heard.extend(self.client.ask(cmd="events"))
        self.assertEqual(self.notices(heard), said)

    def test_a_roll_button_action_during_an_enter_roll_is_a_further_roll(self):
        # Clicks are not keys: the Enter roll's flush leaves them, and each is one roll more,
        # while an Enter pressed meanwhile is thrown away.
        def act_during(n):
            if n == 1:
                self.act("push button", "Spil")
                self.game.key("Return")

        final = self.rolls(self.enter, 2, on_start=act_during)
        self.assert_tree_shows(final)


GTK3 = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gtk3_window.py")
GTK3_NAME = "gtk3-beside-the-game"
# How soon the game is to be back on a new accessibility bus.
BACK = 1.0


def a11y_bus_owner(session):
    """Whether the accessibility bus's launcher holds its name on the session bus."""
    out = session.run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                      "string:org.a11y.Bus")
    return "boolean true" in out


def a11y_bus_daemons(session):
    """The session's accessibility bus: the dbus-daemon its launcher started (not a copy of it
    that the daemon forks for a moment to start a service)."""
    def program(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return os.path.basename(f.read().split(b"\0")[0])
        except OSError:
            return None

    def parent(pid):
        try:
            with open(f"/proc/{pid}/status") as f:
                return int(f.read().split("PPid:")[1].split()[0])
        except (OSError, IndexError, ValueError):
            return None

    return [pid for pid in e2e.processes_with(f"HOME={session.home}")
            if program(pid) == b"dbus-daemon" and
            program(parent(pid)) == b"at-spi-bus-launcher"]


class BusRestart(e2e.GameTestCase):
    """The accessibility bus killed and a new one started, the game running beside a GTK 3
    window: the game is on the new bus within a second, with its whole tree and its focus told
    again, and plays through it."""

    def setUp(self):
        self.session.env.pop("NO_AT_BRIDGE", None)
        set_assistive_technology(self.session, True)
        self.gtk = e2e.spawn(["/usr/bin/python3", GTK3, GTK3_NAME], env=self.session.env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        for pipe in (self.gtk.stdin, self.gtk.stdout, self.gtk.stderr):
            self.addCleanup(pipe.close)
        self.addCleanup(e2e.stop_process, self.gtk)
        fd = self.gtk.stdout.fileno()
        said = b""

        def shown():
            nonlocal said
            if select.select([fd], [], [], 0.05)[0]:
                said += os.read(fd, 256) or b"(ended)"
            return b"ready\n" in said or b"(ended)" in said

        e2e.wait_for(shown, 30, "the GTK 3 window to show")
        self.assertIn(b"ready\n", said, self.gtk.stderr.read1(65536) if self.gtk.poll() else "")
        super().setUp()
        self.start = self.game.rest()

    def on_the_bus(self, client, m, timeout, what):
        """The machine's whole tree at rest, m, active, its roll button focused."""
        def whole():
            t = client.ask(cmd="tree")
            machine = isinstance(t, list) and len(t) == 1 and [f for f in t[0]["children"] if f["name"] == MACHINE]
            return (machine and words(machine[0]) == expected_words(m) and
                    "active" in machine[0]["states"] and
                    [c["name"] for c in machine[0]["children"] if "focused" in c["states"]] ==
                    ["Spil"] and t[0])

        return e2e.wait_for(whole, timeout, what, lambda: client.ask(cmd="tree"))

    def test_back_on_a_new_bus_within_a_second_with_its_tree_and_focus(self):
        before = Client(self.session)
        self.addCleanup(before.stop)
        self.on_the_bus(before, self.start, BUS, "the game on the first bus")
        e2e.wait_for(lambda: GTK3_NAME in before.ask(cmd="names"), BUS,
                     "the GTK 3 window on the first bus", lambda: before.ask(cmd="names"))
        after = Client(self.session, later=True)
        self.addCleanup(after.stop)

        daemons = a11y_bus_daemons(self.session)
        self.assertEqual(len(daemons), 1, "the session's accessibility buses")
        os.kill(daemons[0], 9)
        # Its launcher ends with it, and the name is free until something asks for the bus.
        e2e.wait_for(lambda: not a11y_bus_owner(self.session) and
                     daemons[0] not in a11y_bus_daemons(self.session), BUS,
                     "the bus and its launcher to end")
        # A screen reader starting asks for the bus: a new launcher starts a new one.
        self.session.run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                         "/org/a11y/bus", "org.a11y.Bus.GetAddress")
        back = time.monotonic()
        new = a11y_bus_daemons(self.session)
        self.assertEqual(len(new), 1, "the new accessibility buses")
        self.assertNotEqual(new, daemons)
        after.reach()
        tree = self.on_the_bus(after, self.start, back + BACK - time.monotonic(),
                               "the game's whole tree on the new bus within a second")
        self.assertEqual([f["name"] for f in tree["children"]], [MACHINE, PAY_TABLE])
        # The new bus works the machine and hears it: its roll button rolls, and the roll's
        # words are said at rest.
        after.ask(cmd="events")
        t = after.ask(cmd="tree")[0]
        spil = [n for n in find(t, "push button") if n["name"] == "Spil"][0]
        rolls, final = e2e.watch_rolls(
            self.game, lambda: self.assertTrue(after.ask(cmd="act", path=path_to(t, spil))["done"]),
            1)
        e2e.check_account(self, self.start, rolls, final)
        heard = []

        def said():
            heard.extend(after.ask(cmd="events"))
            return [e["name"] for e in heard if e["role"] == "notification" and
                    e["type"] == "object:state-changed:showing" and e["detail1"]]

        e2e.wait_for(lambda: said() == [report(final)], BUS, "the roll's words on the new bus",
                     said)
        # For comparison: whether the GTK 3 window came onto the new bus too, by now.
        names = after.ask(cmd="names")
        print(f"\n{time.monotonic() - back:.1f} s after the new bus started, on it: {names}; the "
              f"GTK 3 window {'is' if GTK3_NAME in names else 'is not'} there", file=sys.stderr)


class Costs(e2e.GameTestCase):
    """No screen reader asked for: nothing of ATK in the game.  One asked for later: the game
    comes onto the bus then.  The module missing: the game plays all the same."""

    def setUp(self):
        self.session.env.pop("NO_AT_BRIDGE", None)
        set_assistive_technology(self.session, False)
        super().setUp()

    def test_the_bridge_is_loaded_only_once_a_screen_reader_asks(self):
        self.assertNotIn("libatk", maps(self.game.proc.pid))
        client = Client(self.session)
        self.addCleanup(client.stop)
        self.assertEqual(client.ask(cmd="tree"), [])
        set_assistive_technology(self.session, True)
        self.addCleanup(set_assistive_technology, self.session, False)
        tree = e2e.wait_for(lambda: (t := client.ask(cmd="tree")) and t[0], BUS,
                            "the game on the bus once a screen reader asked")
        self.assertIn(MACHINE, [f["name"] for f in tree["children"]])
        self.assertIn("libatk-bridge", maps(self.game.proc.pid))
        m = self.game.rest()
        rolls, final = e2e.watch_rolls(self.game, lambda: self.game.key("Return"), 1)
        e2e.check_account(self, m, rolls, final)

    def test_the_game_plays_where_the_module_is_missing(self):
        folder = e2e.make_temp_dir()
        exe = os.path.join(folder, "valmoro")
        shutil.copy2(e2e.Options.exe, exe)
        os.symlink(os.path.join(os.path.dirname(e2e.Options.exe), "Datamappe"),
                   os.path.join(folder, "Datamappe"))
        set_assistive_technology(self.session, True)
        self.addCleanup(set_assistive_technology, self.session, False)
        game = self.session.start(exe)
        self.addCleanup(game.stop)
        start = game.wait_ready()
        rolls, final = e2e.watch_rolls(game, lambda: game.key("Return"), 1)
        e2e.check_account(self, start, rolls, final)
        # One line says so, whatever else the game has to say (a machine without sound says
        # that too).
        said = [line for line in game.log().splitlines() if "screen reader" in line]
        self.assertEqual(len(said), 1, game.log())
        self.assertIn("no screen reader support", said[0])


if __name__ == "__main__":
    e2e.main()
