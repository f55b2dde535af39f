"""Program start: the main window as it first shows, and the start with a data file missing."""

import os
import shutil
import unittest

import numpy as np

import valmoro_e2e as e2e


class StartUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = e2e.Session().__enter__()
        cls.addClassCleanup(cls.session.__exit__, None, None, None)

    def start(self, exe=None, data_dir=None):
        game = self.session.start(exe or e2e.require_exe(self), data_dir)
        self.addCleanup(game.stop)
        return game

    def test_first_sight_of_the_machine(self):
        game = self.start()
        first = game.wait_ready()
        at_rest = game.rest()
        self.assertEqual(first, at_rest, "the machine changed on its own after the first draw")
        self.assertEqual(at_rest.credits, 50)
        self.assertEqual(at_rest.holds, ("none",) * 3)
        self.assertEqual(at_rest.roll, "up")
        self.assertIsNotNone(at_rest.symbols, f"reels not sharp: {at_rest}")
        for reel, symbol in enumerate(at_rest.symbols):
            self.assertIn(symbol, e2e.STRIPS[reel],
                          f"reel {reel + 1} shows a symbol not on its strip")
        geometry = self.session.geometry(game.window)
        self.assertEqual((geometry.width, geometry.height), e2e.CLIENT_SIZE)
        if e2e.Options.resources:
            self.check_frame(game.pixels())
        if e2e.Options.shots:
            e2e.save_png(self.session.screenshot(geometry.outer),
                         os.path.join(e2e.Options.shots, "screenshot.png"))

    def check_frame(self, pixels):
        """Outside the controls the client area is the stored machine frame, unscaled."""
        frame = e2e.load_rgb(os.path.join(e2e.Options.resources, "frame.bmp"))
        self.assertEqual(frame.shape[:2], pixels.shape[:2])
        outside = np.ones(frame.shape[:2], bool)
        for x, y, w, h in e2e.REELS + e2e.HOLDS + e2e.DIGITS + [e2e.ROLL]:
            outside[y:y + h, x:x + w] = False
        wrong = np.argwhere((frame != pixels).any(axis=2) & outside)
        self.assertEqual(len(wrong), 0, f"{len(wrong)} frame pixels differ, first at (x, y) "
                         f"{tuple(wrong[0][::-1]) if len(wrong) else None}")

    def test_window_is_centred_on_the_screen(self):
        game = self.start()
        game.wait_ready()
        g = self.session.geometry(game.window)
        sw, sh = self.session.SIZE
        x, y, w, h = g.outer
        # The frame as the desktop draws it, within the 2 px that halving odd sizes and a
        # desktop's own rounding may take; already at the first sight, with no move to come.
        off = ((2 * x + w - sw) / 2, (2 * y + h - sh) / 2)
        self.assertTrue(all(abs(d) <= e2e.PLACEMENT_SLACK for d in off),
                        f"on a {sw} × {sh} screen the window's frame lies at {g.outer} (client at "
                        f"{g.x}, {g.y}, frame extents {g.left, g.right, g.top, g.bottom}): off "
                        f"centre by {off[0]}, {off[1]} px")
        moved = game.moved_within(0.5, g)
        self.assertIsNone(moved, f"the window moved after it showed, to {moved}")

    def test_window_cannot_be_resized(self):
        game = self.start()
        game.wait_ready()
        # Read once it holds still: a window manager may change it once more after it has
        # taken the window on.
        actions = e2e.wait_steady(
            lambda: self.session.xprop(game.window, "_NET_WM_ALLOWED_ACTIONS"), 0.3,
            e2e.STARTING, "what the window manager allows the machine")
        for action in ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                       "_NET_WM_ACTION_MAXIMIZE_VERT"):
            self.assertNotIn(action, actions, "the window manager offers to resize the window")
        cannot = self.session.cannot("keep a fixed size")
        if cannot:
            self.skipTest(cannot)
        self.session.xdotool("windowsize", game.window, 400, 300)
        self.session.run("wmctrl", "-i", "-r", hex(game.window), "-b",
                         "add,maximized_vert,maximized_horz")

        def resized():
            g = self.session.geometry(game.window)
            return (g.width, g.height) != e2e.CLIENT_SIZE and g

        with self.assertRaises(AssertionError, msg="the window took another size"):
            e2e.wait_for(resized, 0.6, "a change of size")
        self.assertIsNotNone(game.rest(), "the machine is no longer drawn in full")

    def test_a_window_the_desktop_will_not_make(self):
        # The window system refuses the machine's window (asked for a visual it does not have):
        # the game says why, in a message box and on its error output, and ends with status 1
        # instead of aborting without a word.
        self.session.env["SDL_VIDEO_X11_WINDOW_VISUALID"] = "0x7fffffff"
        try:
            game = self.start()
        finally:
            del self.session.env["SDL_VIDEO_X11_WINDOW_VISUALID"]
        box = e2e.wait_for(lambda: self.session.visible_windows("Valmoro"), e2e.STARTING,
                           "a message box captioned 'Valmoro'")[0]
        self.session.focus(box)
        self.session.xdotool("key", "Return")
        self.assertEqual(game.wait_exit(10), 1, f"the game's output: {game.log()!r}")
        self.assertIn("SDL_CreateWindow failed", game.log())

    def test_missing_data_file(self):
        scratch = e2e.make_temp_dir("valmoro-scratch-")
        self.addCleanup(e2e.remove_temp_dir, scratch)
        exe = e2e.require_exe(self)
        folder = os.path.join(scratch, "scratch")
        os.makedirs(folder)
        shutil.copy2(exe, folder)
        shutil.copytree(os.path.join(os.path.dirname(exe), "Datamappe"),
                        os.path.join(folder, "Datamappe"))
        missing = os.path.join(folder, "Datamappe", "WheelPicture_blur_3.bmp")
        os.remove(missing)
        game = self.start(os.path.join(folder, os.path.basename(exe)),
                          os.path.join(os.path.dirname(exe), "Datamappe"))

        boxes = []
        for n in (1, 2):
            box = e2e.wait_for(lambda: self.session.visible_windows("Valmoro"), e2e.STARTING,
                               f"message box {n} captioned 'Valmoro'")[0]
            self.assertEqual(self.session.visible_windows("Rullamo"), [],
                             f"the main window shows while message box {n} is up")
            g, shot = self.session.message_box_shot(box, f"message box {n}")
            boxes.append((box, g, shot))
            if e2e.Options.shots:
                e2e.save_png(shot, os.path.join(e2e.Options.shots, f"message-box-{n}.png"))
            self.session.focus(box)
            self.session.xdotool("key", "Return")
            e2e.wait_for(lambda: box not in self.session.visible_windows("Valmoro"), 5,
                         f"message box {n} to close after Return")
        (first, g1, shot1), (second, g2, shot2) = boxes
        self.assertGreater(g1.width, g2.width, "the box naming the file is the wider one")
        # The boxes' text is drawn in a core bitmap font, so it is compared with the expected
        # lines drawn in that font, pixel for pixel: OCR of the random folder name and the
        # slashes around it is not exact.
        lines = {"first": "Der opstod en fejl",
                 "second": "Det er måske noget galt med filen:" + missing}
        where = {name: e2e.find_ink(self.session.screen.text_ink(text), shot1)
                 for name, text in lines.items()}
        self.assertTrue(all(where.values()), f"first box's lines found at {where}")
        self.assertEqual(where["first"][0], where["second"][0], "the lines start in one column")
        self.assertLess(where["first"][1], where["second"][1], "the file is named below")
        heading = e2e.find_ink(self.session.screen.text_ink("der opstod en fejl"), shot2)
        self.assertIsNotNone(heading, "second box's text")
        self.assertEqual(heading[0], where["first"][0], "second box's text in the first's column")

        # Then the main window, and the game does nothing harmful with its unloaded parts.
        window = game.find_window("Rullamo")
        self.assertEqual(self.session.visible_windows("Valmoro"), [])
        e2e.wait_for(lambda: self.session.active_window() == window, 5,
                     "the main window to be active")
        game.window = window
        self.session.xdotool("key", "--delay", 50, "Return", "1", "space", "F1", "F1", "space")
        self.session.xdotool("mousemove", "--window", window, *e2e.centre(e2e.ROLL), "click", 1)
        self.assertIsNone(game.wait_exit(0.8), f"the program ended: {game.log()}")
        game.close()
        self.assertEqual(game.wait_exit(5), 0, f"exit status; output: {game.log()}")


if __name__ == "__main__":
    e2e.main()
