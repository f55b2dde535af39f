"""The game as a web page in headless Chromium: the machine read off its canvas, played with real
key presses, clicks and taps, placed and scaled as on the desktop, its messages as dialogs."""

import argparse
import gzip
import io
import os
import re
import select
import socket
import socketserver
import subprocess
import sys
import threading
import time
import unittest
import urllib.request

import numpy as np

import browser as web
from accounting import PlayChecks, auto_holds, check_account, watch_rolls
from harness import STARTING, Options, install_signal_cleanup, spawn, stop_process, wait_for
from machine import CLIENT_SIZE, HOLDS, REELS, ROLL, SCOREBOARD_SIZE, Pictures, line_text, pay


class Web:
    site = None  # the built page's folder
    node_modules = None  # where npm ci put playwright-core


class PageTestCase(unittest.TestCase):
    """One browser for the class, the page served from 127.0.0.1, a fresh tab per test."""

    scale = 1
    viewport = (800, 600)

    @classmethod
    def setUpClass(cls):
        if not Web.site or not os.path.isfile(os.path.join(Web.site, "index.html")):
            raise AssertionError(f"--site must name the built page (make web), got {Web.site!r}")
        cls.browser = web.Browser(Web.node_modules)
        cls.addClassCleanup(cls.browser.close)
        cls.site = web.Site(Web.site)
        cls.addClassCleanup(cls.site.close)
        cls.pictures = Pictures(web.unpacked_data(Web.site))

    def open(self, site=None, **kwargs):
        kwargs.setdefault("scale", self.scale)
        kwargs.setdefault("width", self.viewport[0])
        kwargs.setdefault("height", self.viewport[1])
        site = site or self.site
        page = web.Page(self.browser, site, self.pictures, **kwargs)
        page.load()
        return page

    def assert_quiet_console(self, page):
        self.assertEqual(page.console(), [], "the page's console")

    def assert_inert(self, page, seconds=0.6):
        """The machine answers no key: watched for the whole moment, not read once after a
        pause (an answer would show as a press of the roll button or a hold)."""
        shown = page.canvas()
        page.key("Enter", "1", " ")
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            np.testing.assert_array_equal(page.canvas(), shown, "the machine answered")
            time.sleep(0.05)


class Play(PlayChecks, PageTestCase):

    def setUp(self):
        self.page = self.game = self.open()
        self.start = self.page.wait_ready()

    def tearDown(self):
        self.assert_quiet_console(self.page)

    def enter(self):
        self.page.key("Enter")

    def test_first_sight_title_icon_and_canvases(self):
        self.assertEqual(self.start.credits, 50)
        self.assertEqual(self.start.roll, "up")
        self.assertEqual(self.page.evaluate("document.title"), "Valmoro")
        icon = self.page.evaluate("document.querySelector('link[rel=icon]').href")
        self.assertTrue(icon.endswith("/icon.png"), icon)
        main = self.page.form(web.MAIN)
        board = self.page.form(web.SCOREBOARD)
        self.assertFalse(main["hidden"])
        self.assertTrue(board["hidden"], "the pay table shows before F1")
        # 800 × 600 holds the machine, the pay table's place beside it and the commands under
        # it (349 × 250) twice over: at 2, the group of 698 × 500 centred in the page.
        self.assertEqual(main["scale"], 2)
        self.assertEqual((main["width"], main["height"]), (CLIENT_SIZE[0] * 2, CLIENT_SIZE[1] * 2))
        self.assertEqual(main["left"], (self.viewport[0] - 698) // 2)
        self.assertEqual(main["top"], (self.viewport[1] - 500) // 2)
        self.assertEqual(main["rendering"], "pixelated")

    def test_enter_rolls_and_pays_by_the_pay_table(self):
        for _ in range(5):
            self.rolls(self.enter, 1)

    def test_enter_during_a_roll_is_discarded_and_after_it_rolls_again(self):
        queued = []

        # Five presses end about 300 ms into the roll, inside the spin.  Three ended where the
        # button comes up and the first step waits with the reels still sharp: a machine that
        # looks at rest for those few milliseconds, and a check that failed now and then.
        def press_during(n):
            if n == 1:
                self.page.key("Enter", "Enter", "Enter", "Enter", "Enter", delay=40)
                queued.append(not self.page.machine().settled)

        self.rolls(self.enter, 1, settle=0.8, on_start=press_during)
        self.assertEqual(queued, [True], "the presses came too late to be queued")
        self.rolls(self.enter, 1)

    def test_roll_button_takes_every_mouse_button_and_presses_queue_as_rolls(self):
        for button in ("left", "right", "middle"):
            with self.subTest(button=button):
                self.rolls(lambda: self.page.click(ROLL, button=button), 1)
        # A second press during the roll is a further roll after it, as on the desktop.
        def again(n):
            if n == 1:
                self.page.click(ROLL)

        self.rolls(lambda: self.page.click(ROLL), 2, on_start=again, settle=0.8)

    def test_holds_by_key_and_click_at_most_two(self):
        self.open_holds()
        self.page.key("1")
        wait_for(lambda: self.page.machine().holds == ("held", "ok", "ok"), 3, "key 1 to hold")
        self.page.click(HOLDS[1])
        two = wait_for(lambda: (m := self.page.machine()) and m.holds == ("held", "held", "ok")
                       and m, 3, "a click on hold 2 to hold")
        self.page.click(REELS[2])
        self.page.key("3")
        # Watched, not read once after a pause: nothing changes.
        self.assertIsNone(self.page.unchanged_for(0.3, two), "a third hold")
        # A right click on a reel does nothing; a double click toggles once: waited for, then
        # watched for a second toggle.
        self.page.click(REELS[0], button="right")
        self.page.double_click(REELS[1])
        one = wait_for(lambda: (m := self.page.machine()) and m.holds == ("held", "ok", "ok")
                       and m, 3, "the double click to let hold 2 go", lambda: self.page.last)
        self.assertIsNone(self.page.unchanged_for(0.3, one), "the double click toggled twice")
        self.rolls(self.enter, 1)

    def test_keys_with_ctrl_alt_and_shift_type_what_the_desktop_types(self):
        # The page's keys go through the toolkit's rule of characters (its table is in the unit
        # tests): Ctrl+M types Enter's character and rolls, Ctrl+Enter and Ctrl+J a line feed,
        # Alt nothing, Ctrl+2 nothing; Shift+Enter and Shift+Space type what Enter and Space do.
        self.open_holds()
        rest = self.page.rest()
        self.page.key("Control+Enter", "Control+j", "Alt+Enter", "Control+Shift+Enter",
                      "Control+2", "Alt+2", "Control+Alt+2")
        self.assertIsNone(self.page.unchanged_for(0.6, rest), "a key that types nothing acted")
        self.rolls(lambda: self.page.key("Control+m"), 1)
        self.rolls(lambda: self.page.key("Shift+Enter"), 1)
        start = self.page.rest()

        def stop(n):
            if n == 1:
                self.page.key("Control+ ")

        rolls, final = watch_rolls(self.page, lambda: self.page.key("Shift+ "), 1, settle=1.0,
                                   on_start=stop, timeout=20)
        self.assertEqual(len(rolls), 1, "Ctrl+Space did not stop what Shift+Space started")
        check_account(self, start, rolls, final)

    def test_space_starts_autoplay_and_the_next_space_stops_it(self):
        start = self.page.rest()

        def stop(n):
            if n == 2:
                self.page.key(" ")

        rolls, final = watch_rolls(self.page, lambda: self.page.key(" "), 2, settle=1.0,
                                   on_start=stop, timeout=20)
        self.assertEqual(len(rolls), 2, "autoplay went on after the second Space")
        check_account(self, start, rolls, final)
        opens = start.holds == ("ok",) * 3
        for i, roll in enumerate(rolls):
            line = roll.before.symbols
            if i > 0:
                opens = "held" not in rolls[i - 1].before.holds and pay(*line) == 0
            self.assertEqual(roll.before.holds, auto_holds(line) if opens else ("none",) * 3,
                             f"roll {i + 1}: holds after {line_text(line)}")

    def test_f1_shows_the_pay_table_flush_right_on_top_and_hides_it(self):
        self.page.key("F1")
        wait_for(lambda: not self.page.form(web.SCOREBOARD)["hidden"], 3, "the pay table")
        main, board = self.page.form(web.MAIN), self.page.form(web.SCOREBOARD)
        self.assertEqual(board["left"], main["left"] + main["width"])
        self.assertEqual(board["top"], main["top"])
        s = main["scale"]
        self.assertEqual((board["width"], board["height"]),
                         (SCOREBOARD_SIZE[0] * s, SCOREBOARD_SIZE[1] * s))
        self.assertGreater(board["zIndex"], main["zIndex"])
        shown = self.page.canvas(web.SCOREBOARD)
        self.assertEqual(shown.shape[:2], (SCOREBOARD_SIZE[1], SCOREBOARD_SIZE[0]))
        self.assertGreater(len(np.unique(shown.reshape(-1, 3), axis=0)), 50, "a blank pay table")
        # The keys still go to the machine.
        self.rolls(self.enter, 1)
        self.page.key("F1")
        wait_for(lambda: self.page.form(web.SCOREBOARD)["hidden"], 3, "the pay table to hide")
        self.rolls(self.enter, 1)

    def test_f1_space_and_the_right_button_leave_the_browser_alone(self):
        # What the page lets through to the browser: the default actions not prevented.
        self.page.evaluate("""(() => {
            window.seen = [];
            for (const type of ['keydown', 'keyup', 'contextmenu']) {
                window.addEventListener(type, e => window.seen.push(
                    [type, e.key || '', e.defaultPrevented]));
            }
        })()""")
        self.page.key("F1")
        self.page.key("F1")
        self.page.key(" ")
        time.sleep(0.3)
        self.page.key(" ")
        self.page.click(REELS[0], button="right")
        self.page.rest(quiet=0.5)
        seen = self.page.evaluate("window.seen")
        self.assertTrue(seen, "no events seen")
        self.assertEqual([s for s in seen if not s[2]], [], "defaults left to the browser")
        self.assertEqual(self.page.evaluate("window.scrollY"), 0)
        self.assertEqual(self.page.evaluate("location.pathname"), "/index.html")

    def test_reload_during_autoplay_starts_afresh(self):
        self.page.key(" ")
        self.page.wait_roll()
        self.page.reload()
        fresh = self.page.wait_ready()
        self.assertEqual(fresh.credits, 50)
        # Nothing of the old page goes on: the new one stays at rest.
        self.assertIsNone(self.page.unchanged_for(1.0, fresh))


class Scaled(PageTestCase):
    """The page at device scales 2 and 3: every pixel of a form an s × s block of device pixels,
    and the controls hit right up to their edges."""

    def check_crisp(self, page, s):
        main = page.form(web.MAIN)
        self.assertEqual(main["scale"], s)
        self.assertEqual((round(main["width"] * main["dpr"]), round(main["height"] * main["dpr"])),
                         (CLIENT_SIZE[0] * s, CLIENT_SIZE[1] * s))
        # Read from whole CSS pixels round the canvas: at a density of 3 its edges need not lie
        # on whole CSS pixels, but they must lie on whole device pixels.
        x0, y0 = int(main["left"]) - 1, int(main["top"]) - 1
        x1, y1 = int(main["left"] + main["width"]) + 2, int(main["top"] + main["height"]) + 2
        around = page.screenshot((x0, y0, x1 - x0, y1 - y0))
        dpr = main["dpr"]
        dx, dy = round((main["left"] - x0) * dpr), round((main["top"] - y0) * dpr)
        shot = around[dy:dy + CLIENT_SIZE[1] * s, dx:dx + CLIENT_SIZE[0] * s]
        self.assertEqual(shot.shape[:2], (CLIENT_SIZE[1] * s, CLIENT_SIZE[0] * s))
        blocks = shot.reshape(CLIENT_SIZE[1], s, CLIENT_SIZE[0], s, 3)
        self.assertTrue((blocks == blocks[:, :1, :, :1]).all(), "a block of mixed pixels")
        np.testing.assert_array_equal(blocks[:, 0, :, 0], page.canvas())
        device, scale = page.canvas(blocks=True)
        self.assertEqual(scale, s)
        np.testing.assert_array_equal(device, shot, "the canvas and the screen differ")

    def check_edges(self, page, s):
        """Clicks on the first and last device pixel of a hold button toggle it; on the pixel
        just outside, nothing."""
        for r in range(3):
            x, y, w, h = HOLDS[r]
            inside = [(x, y), (x + w - 1 / s, y + h - 1 / s)]
            outside = [(x - 1 / s, y + h // 2), (x + w, y + h // 2)]
            for fx, fy in inside:
                before = page.machine().holds[r]
                page.click_at(*page.at(fx + 0.5 / s, fy + 0.5 / s))
                wait_for(lambda: page.machine().holds[r] != before, 3,
                         f"a click at {fx}, {fy} to toggle hold {r + 1}")
            for fx, fy in outside:
                before = page.machine().holds
                page.click_at(*page.at(fx + 0.5 / s, fy + 0.5 / s))
                self.assertIsNone(page.unchanged_for(0.3, page.machine()),
                                  f"a click at {fx}, {fy} beside hold {r + 1}")
                self.assertEqual(page.machine().holds, before)

    def test_device_scale_2_and_3(self):
        # 400 × 300 CSS pixels at a density of s hold the group (349 × 250) s times.
        for s in (2, 3):
            with self.subTest(scale=s):
                page = self.open(scale=s, width=400, height=300)
                page.wait_ready()
                self.check_crisp(page, s)
                # Holds open after a roll that paid nothing.
                for _ in range(15):
                    rolls, final = watch_rolls(page, lambda: page.key("Enter"), 1)
                    if final.holds == ("ok",) * 3:
                        break
                self.assertEqual(final.holds, ("ok",) * 3, "holds never opened")
                self.check_edges(page, s)
                self.assert_quiet_console(page)

    def test_the_window_decides_the_scale_and_the_page_follows_it(self):
        # 900 × 1200 device pixels hold the group beside (698 × 500) or below (380 × 912) at 2.
        page = self.open(scale=3, width=300, height=400)
        page.wait_ready()
        self.assertEqual(page.form(web.MAIN)["scale"], 2)
        # 2700 × 2100: beside at 7 (2443 × 1750).
        page.browser("viewport", width=900, height=700)
        wait_for(lambda: page.form(web.MAIN)["scale"] == 7, 3, "the page to follow the window")
        self.check_crisp(page, 7)

    def test_a_phone_held_upright_and_tapped(self):
        page = self.open(scale=3, width=390, height=844, touch=True, mobile=True)
        page.wait_ready()
        s = page.form(web.MAIN)["scale"]
        self.assertEqual(s, 5)  # the pay table's place below the machine
        self.check_crisp(page, 5)
        start = page.rest()
        rolls, final = watch_rolls(page, lambda: page.tap(ROLL), 1)
        self.assertEqual(len(rolls), 1)
        check_account(self, start, rolls, final)
        page.key("F1")
        wait_for(lambda: not page.form(web.SCOREBOARD)["hidden"], 3, "the pay table")
        board = page.form(web.SCOREBOARD)
        self.assertLessEqual(board["left"] + board["width"], 390)
        self.assertAlmostEqual(board["top"], page.form(web.MAIN)["top"] + CLIENT_SIZE[1] * 5 / 3,
                               delta=0.01)
        self.assert_quiet_console(page)


def closed_port():
    """A port of 127.0.0.1 that nothing listens on: a connection to it is refused."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class BrokenHost(web.Site):
    """The built page served as make serve-web serves it, but for one file, which the host
    breaks: `fault` is an HTTP status, "cut" (half of it, sent as whole), "damaged" (its first 64
    bytes, or those of its middle with "damaged-middle", made 0xFF), "empty", "throws" (a script
    whose first line throws), "refused" (sent on to a port that refuses), "closed" (the connection
    closed with no answer) or "hangs" (never answered, until close())."""

    def __init__(self, folder, name, fault):
        self.folder = folder
        self.released = threading.Event()
        refused = f"http://127.0.0.1:{closed_port()}/{name}"
        site = self

        class Handler(web.serve.QuietHandler):
            def send_head(self):
                if self.path.split("?")[0].lstrip("/") != name:
                    return super().send_head()
                if isinstance(fault, int):
                    self.send_error(fault)
                    return None
                if fault == "refused":
                    self.send_response(307)
                    self.send_header("Location", refused)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return None
                if fault == "closed":
                    self.close_connection = True
                    return None
                if fault == "hangs":
                    site.released.wait()
                    self.close_connection = True
                    return None
                with open(os.path.join(folder, name), "rb") as f:
                    body = f.read()
                if fault == "cut":
                    body = body[:len(body) // 2]
                elif fault.startswith("damaged"):
                    at = len(body) // 2 if fault == "damaged-middle" else 0
                    body = body[:at] + b"\xff" * 64 + body[at + 64:]
                elif fault == "empty":
                    body = b""
                elif fault == "throws":
                    body = b"throw new Error('the host broke it');\n" + body
                self.send_response(200)
                self.send_header("Content-Type", self.guess_type(name))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                return io.BytesIO(body)

        self._server = web.serve.server(folder, handler=Handler)
        self._server.handle_error = self._handle_error
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        self.url = f"http://127.0.0.1:{self._server.server_port}/"

    def _handle_error(self, request, address):
        # A browser that gives up on a file mid-answer (the page's start has failed) hangs up
        # on it; anything else is the server's fault, told as the standard library tells it.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            socketserver.BaseServer.handle_error(self._server, request, address)

    def close(self):
        self.released.set()
        super().close()


def failure(what):
    return f"Valmoro kunne ikke starte: {what}. Genindlæs siden, eller prøv igen senere."


class BrokenData(PageTestCase):
    """A host missing a bitmap or serving a damaged one: Init's message naming the file, then
    "der opstod en fejl", each a dialog captioned "Valmoro" with one OK button."""

    def check_row(self, name, change):
        site = web.SiteCopy(Web.site)
        self.addCleanup(site.close)
        site.change_data(name, change)
        page = self.open(site)
        expected = [f"Der opstod en fejl\nDet er måske noget galt med filen:/Datamappe/{name}",
                    "der opstod en fejl"]
        for text in expected:
            box = wait_for(lambda: (d := page.dialog()) and d["text"] == text and d, 15,
                           f"the dialog {text!r}", page.dialog)
            self.assertEqual(box["caption"], "Valmoro")
            self.assertEqual(box["buttons"], ["OK"])
            self.assertEqual(box["focused"], "OK")
            page.key("Enter")
        wait_for(lambda: page.dialog() is None, 5, "the dialogs to go")
        # Afterwards the machine shows, inert: a key does nothing.
        wait_for(lambda: not page.form(web.MAIN)["hidden"], 5, "the machine to show")
        self.assert_inert(page)

    def test_a_missing_and_a_damaged_bitmap(self):
        for name, change in (("WheelPicture_3.bmp", lambda data: None),
                             ("nye_tal/numbers_7.bmp", lambda data: data[:40])):
            with self.subTest(file=name):
                self.check_row(name, change)

    def test_a_page_whose_program_cannot_load_says_so(self):
        site = web.SiteCopy(Web.site)
        self.addCleanup(site.close)
        os.remove(os.path.join(site.folder, "valmoro.wasm"))
        page = self.open(site)
        text = wait_for(lambda: page.evaluate(
            "(e => e && e.textContent)(document.getElementById('valmoro-failure'))"), 15,
            "the page to say it cannot start")
        self.assertIn("Valmoro kunne ikke starte", text)


class BrokenFiles(PageTestCase):
    """Each of the page's own files broken by its host, as one table: what the player is told
    names what failed.  The program or its loader failing ends in the page's one line; the data's
    pack failing in the program's message naming the pack, then "der opstod en fejl" and the
    machine that answers nothing, as a bad data folder on the desktop.  A file the game can do
    without (an icon, the manifest, the service worker) does not stop it."""

    PACK_FAILS = [
        (404, "filen Datamappe.pack kunne ikke hentes (HTTP 404)"),
        (500, "filen Datamappe.pack kunne ikke hentes (HTTP 500)"),
        ("cut", "filen Datamappe.pack er beskadiget eller kun hentet delvis"),
        ("damaged", "filen Datamappe.pack er beskadiget eller kun hentet delvis"),
        ("damaged-middle", "filen Datamappe.pack er beskadiget eller kun hentet delvis"),
        ("refused", "filen Datamappe.pack kunne ikke hentes: værten svarede ikke"),
        ("closed", "filen Datamappe.pack kunne ikke hentes: værten svarede ikke"),
        ("hangs", "filen Datamappe.pack blev ikke hentet færdig på 60 sekunder"),
    ]

    @staticmethod
    def program_fails():
        rows = []
        for name in ("valmoro.js", "valmoro.wasm"):
            rows += [(name, 404, f"filen {name} kunne ikke hentes (HTTP 404)"),
                     (name, 500, f"filen {name} kunne ikke hentes (HTTP 500)"),
                     (name, "cut", f"filen {name} er beskadiget eller kun hentet delvis"),
                     (name, "damaged", f"filen {name} er beskadiget eller kun hentet delvis"),
                     (name, "refused", f"filen {name} kunne ikke hentes: værten svarede ikke"),
                     (name, "closed", f"filen {name} kunne ikke hentes: værten svarede ikke"),
                     (name, "hangs", f"filen {name} blev ikke hentet færdig på 60 sekunder")]
        rows += [("valmoro.js", "throws",
                  "valmoro.js stoppede med en fejl under starten (the host broke it)"),
                 ("valmoro.js", "empty", "spillet blev ikke færdigt med at starte")]
        return rows

    HARMLESS = [("icon-192.png", 404), ("icon.png", 500), ("manifest.webmanifest", 404),
                ("sw.js", 404)]

    def open_broken(self, name, fault):
        site = BrokenHost(Web.site, name, fault)
        self.addCleanup(site.close)
        page = web.Page(self.browser, site, self.pictures, width=self.viewport[0],
                        height=self.viewport[1])
        if fault in ("hangs", "empty"):
            # The page's limits pass on the tab's clock, not the test's.
            self.browser("clock", action="install")
        self.browser("goto", url=site.url + "index.html", waitUntil="commit")
        if fault in ("hangs", "empty"):
            # Everything else the start waits for has come: the limits are the only way on.
            rest = "" if fault == "empty" else name
            wait_for(lambda: page.evaluate("document.documentElement.dataset.loading") == rest,
                     STARTING, f"the start to wait for {rest or 'nothing'} alone",
                     lambda: page.evaluate("document.documentElement.dataset.loading"))
            self.browser("clock", action="fastForward", ms=76000 if fault == "empty" else 61000)
        return page

    def shown(self, page):
        """What the page shows the player: its failure line (which a screen reader says at once),
        its dialog, or neither."""
        return page.evaluate("""(() => {
            const failure = document.querySelector('#valmoro-failure[role=alert]');
            const box = document.querySelector('.valmoro-dialog .valmoro-message');
            return {failure: failure && failure.textContent, dialog: box && box.textContent,
                    loading: !!document.getElementById('valmoro-loading')};
        })()""")

    def test_each_file_missing_cut_damaged_refused_or_never_answered(self):
        for name, fault, what in self.program_fails():
            with self.subTest(file=name, fault=fault):
                page = self.open_broken(name, fault)
                wait_for(lambda: self.shown(page)["failure"] == failure(what), 20,
                         f"the page to say {what!r}", lambda: self.shown(page))
                shown = self.shown(page)
                self.assertFalse(shown["loading"], "the loading picture stays up")
                self.assertIsNone(shown["dialog"])
                self.assertIsNone(page.evaluate("(f => f && f.id)(document.querySelector("
                                                "'canvas:not([hidden])'))"), "a machine shown")
        for fault, what in self.PACK_FAILS:
            with self.subTest(file=web.PACK, fault=fault):
                page = self.open_broken(web.PACK, fault)
                for text in (failure(what), "der opstod en fejl"):
                    box = wait_for(lambda: (d := page.dialog()) and d["text"] == text and d, 20,
                                   f"the dialog {text!r}", lambda: self.shown(page))
                    self.assertEqual((box["caption"], box["buttons"]), ("Valmoro", ["OK"]))
                    page.key("Enter")
                wait_for(lambda: page.dialog() is None, 5, "the dialogs to go")
                wait_for(lambda: not page.form(web.MAIN)["hidden"], 5, "the machine to show")
                self.assert_inert(page)
                # What came broken is not kept for the next visit.
                self.assertIsNone(page.evaluate(
                    "navigator.serviceWorker.getRegistration().then(r => r ? r.scope : null)"))
        for name, status in self.HARMLESS:
            with self.subTest(file=name, fault=status):
                page = self.open_broken(name, status)
                self.assertEqual(page.wait_ready().credits, 50)
                self.assertEqual(self.shown(page),
                                 {"failure": None, "dialog": None, "loading": False})


class Served(PageTestCase):
    """The page as make serve-web serves it: its server started as the Makefile starts it."""

    # What each file of the folder must be sent as.
    TYPES = {".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm",
             ".pack": "application/octet-stream", ".webmanifest": "application/manifest+json",
             ".png": "image/png"}

    def setUp(self):
        serve = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ports", "web",
                             "serve.py")
        self.server = spawn(["/usr/bin/python3", serve, Web.site, "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.server.stdout.close)
        self.addCleanup(stop_process, self.server)
        ready, _, _ = select.select([self.server.stdout], [], [], 10)
        self.assertTrue(ready, "serve.py said nothing")
        line = self.server.stdout.readline()
        port = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        self.assertIsNotNone(port, line)
        self.url = f"http://127.0.0.1:{port.group(1)}/"

    def get(self, name, compressed):
        request = urllib.request.Request(self.url + name,
                                         headers={"Accept-Encoding": "gzip, deflate, br"}
                                         if compressed else {})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.headers, answer.read()

    def test_each_file_compressed_where_asked_and_with_its_type(self):
        names = sorted(os.listdir(Web.site))
        self.assertIn("valmoro.wasm", names)
        for name in names:
            with self.subTest(file=name):
                with open(os.path.join(Web.site, name), "rb") as f:
                    data = f.read()
                picture = name.endswith(".png")
                headers, body = self.get(name, compressed=True)
                self.assertEqual(headers.get_content_type(),
                                 self.TYPES[os.path.splitext(name)[1]])
                if picture:  # compressed already
                    self.assertIsNone(headers["Content-Encoding"])
                    self.assertEqual(body, data)
                else:
                    self.assertEqual(headers["Content-Encoding"], "gzip")
                    self.assertEqual(headers["Vary"], "Accept-Encoding")
                    self.assertEqual(int(headers["Content-Length"]), len(body))
                    self.assertEqual(gzip.decompress(body), data)
                    if len(data) > 4096:
                        self.assertLess(len(body), len(data) * 0.8, "hardly compressed")
                headers, body = self.get(name, compressed=False)
                self.assertIsNone(headers["Content-Encoding"], "compressed unasked")
                self.assertEqual(body, data)
        headers, body = self.get("", compressed=True)
        self.assertEqual(headers.get_content_type(), "text/html")
        with open(os.path.join(Web.site, "index.html"), "rb") as f:
            self.assertEqual(gzip.decompress(body), f.read())

    def test_the_page_plays_through_it_and_arrives_compressed(self):
        page = self.open(site=web.SiteAt(self.url, Web.site))
        start = page.wait_ready()
        rolls, final = watch_rolls(page, lambda: page.key("Enter"), 1)
        self.assertEqual(len(rolls), 1)
        check_account(self, start, rolls, final)
        # What the browser fetched came smaller than it is.
        sizes = page.evaluate("""performance.getEntriesByType('resource')
            .filter(e => e.name.endsWith('valmoro.wasm'))
            .map(e => [e.encodedBodySize, e.decodedBodySize])""")
        self.assertTrue(sizes, "the program was not fetched")
        encoded, decoded = sizes[0]
        self.assertLess(encoded, decoded * 0.8, "the program came uncompressed")
        self.assert_quiet_console(page)


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--site", help="the built page's folder (make web)")
    parser.add_argument("--node-modules", help="where npm ci installed playwright-core")
    known, rest = parser.parse_known_args()
    Web.site = os.path.abspath(known.site) if known.site else None
    Web.node_modules = os.path.abspath(known.node_modules) if known.node_modules else None
    Options.exe = None
    install_signal_cleanup()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
