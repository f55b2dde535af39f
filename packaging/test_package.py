"""The Debian package: what it depends on and holds, its desktop files, and the installed game as it starts under Xvfb."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import valmoro_e2e as e2e  # noqa: E402


class Options:
    deb = None
    resources = None
    version = None


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, **kwargs).stdout


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not Options.deb or not os.path.isfile(Options.deb):
            raise unittest.SkipTest(f"--deb must name the built package (got {Options.deb!r})")
        cls.root = e2e.make_temp_dir("valmoro-package-")
        run("dpkg-deb", "-x", Options.deb, cls.root)
        cls.fields = {}
        for line in run("dpkg-deb", "-f", Options.deb).splitlines():
            if ":" in line and not line.startswith(" "):
                key, value = line.split(":", 1)
                cls.fields[key.strip()] = value.strip()

    def path(self, *parts):
        return os.path.join(self.root, "usr", *parts)

    def test_control_fields(self):
        self.assertEqual(self.fields.get("Package"), "valmoro")
        self.assertEqual(self.fields.get("Version"), Options.version)
        self.assertEqual(self.fields.get("Architecture"), run("dpkg", "--print-architecture").strip())
        self.assertEqual(os.path.basename(Options.deb),
                         f"valmoro_{Options.version}_{self.fields.get('Architecture')}.deb")

    def test_depends_on_exactly_the_libraries_the_game_links(self):
        depends = [re.sub(r"\s*\(.*\)", "", d).strip()
                   for d in self.fields.get("Depends", "").split(",") if d.strip()]
        for wanted in ("libsdl2-2.0-0", "libjpeg62-turbo"):
            self.assertIn(wanted, depends)
        for d in depends:
            self.assertNotRegex(d, r"-dev$|^(cmake|g\+\+|gcc|clang|python3)", "a build tool")
        # Every dependency owns a library the executable names, and every such library's
        # package is a dependency.
        exe = self.path("lib", "valmoro", "valmoro")
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run("readelf", "-d", exe))
        located = run("ldconfig", "-p")
        owners = set()
        for lib in needed:
            m = re.search(rf"^\s*{re.escape(lib)} \(.*?\) => (\S+)$", located, re.M)
            self.assertIsNotNone(m, f"{lib} is not installed here")
            owners.add(self.owner(m.group(1)))
        self.assertEqual(set(depends), owners)

    @staticmethod
    def owner(path):
        """The package that installed a library, whichever of /lib and /usr/lib it names."""
        real = os.path.realpath(path)
        for candidate in (path, real, re.sub(r"^/usr/lib/", "/lib/", real)):
            found = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
            if found.returncode == 0:
                return found.stdout.split(":")[0].strip()
        raise AssertionError(f"no package owns {path}")

    def test_layout_and_launcher(self):
        exe = self.path("lib", "valmoro", "valmoro")
        self.assertTrue(os.access(exe, os.X_OK), exe)
        data = self.path("lib", "valmoro", "Datamappe")
        names = sorted(os.path.relpath(os.path.join(d, f), data)
                       for d, _, files in os.walk(data) for f in files)
        self.assertEqual(len(names), 31, names)
        launcher = self.path("bin", "valmoro")
        self.assertTrue(os.path.islink(launcher))
        self.assertEqual(os.readlink(launcher), "../lib/valmoro/valmoro")
        self.assertEqual(os.path.realpath(launcher), os.path.realpath(exe))

    def test_desktop_entry_icons_and_metainfo(self):
        desktop = self.path("share", "applications", "valmoro.desktop")
        with open(desktop) as f:
            entry = f.read()
        for line in ("Name=Valmoro", "Exec=valmoro", "Icon=valmoro", "Categories=Game;"):
            self.assertIn(line + "\n", entry)
        if shutil.which("desktop-file-validate"):
            self.assertEqual(run("desktop-file-validate", desktop), "")
        sizes = sorted(os.listdir(self.path("share", "icons", "hicolor")))
        self.assertIn("32x32", sizes)
        for size in sizes:
            icon = self.path("share", "icons", "hicolor", size, "apps", "valmoro.png")
            w, h = (int(n) for n in size.split("x"))
            self.assertEqual(e2e.load_rgb(icon).shape[:2], (h, w), icon)
        metainfo = self.path("share", "metainfo", "valmoro.metainfo.xml")
        with open(metainfo) as f:
            self.assertIn(f'<release version="{Options.version}"', f.read())
        if shutil.which("appstreamcli"):
            # The file names are fixed as valmoro.*, so the id cannot be a reverse domain name.
            run("appstreamcli", "validate", "--no-net", "--override=cid-desktopapp-is-not-rdns=info",
                metainfo)

    def test_the_installed_game_starts_and_shows_the_machine(self):
        # Started through the bin/ symlink: the game must find Datamappe beside the real file.
        data = self.path("lib", "valmoro", "Datamappe")
        with e2e.Session() as session:
            game = session.start(self.path("bin", "valmoro"), data)
            first = game.wait_ready()
            self.assertEqual(session.visible_windows("Valmoro"), [], "a message box is up")
            self.assertEqual(first.credits, 50)
            self.assertEqual(first.holds, ("none",) * 3)
            pixels = game.pixels()
            if Options.resources:
                frame = e2e.load_rgb(os.path.join(Options.resources, "frame.bmp"))
                outside = np.ones(frame.shape[:2], bool)
                for x, y, w, h in e2e.REELS + e2e.HOLDS + e2e.DIGITS + [e2e.ROLL]:
                    outside[y:y + h, x:x + w] = False
                wrong = np.argwhere((frame != pixels).any(axis=2) & outside)
                self.assertEqual(len(wrong), 0, f"{len(wrong)} frame pixels differ")
            game.key("Return")
            game.wait_roll()
            game.close()
            self.assertEqual(game.wait_exit(10), 0, f"exit status; output: {game.log()}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--deb")
    parser.add_argument("--resources")
    parser.add_argument("--version")
    known, rest = parser.parse_known_args()
    Options.deb = os.path.abspath(known.deb) if known.deb else None
    Options.resources = os.path.abspath(known.resources) if known.resources else None
    Options.version = known.version
    e2e._install_signal_cleanup()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
