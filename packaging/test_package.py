"""The Debian package: what it depends on and holds, its desktop files, and the installed game as it starts under Xvfb."""

import argparse
import os
import re
import subprocess
import sys
import unittest

import xml.etree.ElementTree as ET
from urllib.parse import urlsplit

import numpy as np
import valmoro_e2e as e2e  # from e2e/, on the PYTHONPATH that scripts/package-test.sh sets

# The reverse-DNS id that the desktop entry, the icons and the metainfo share.
APP_ID = "org.valmoro.valmoro"
REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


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

    def test_desktop_entry_and_icons(self):
        self.assertEqual(os.listdir(self.path("share", "applications")), [f"{APP_ID}.desktop"])
        desktop = self.path("share", "applications", f"{APP_ID}.desktop")
        with open(desktop) as f:
            entry = f.read()
        for line in ("Name=Valmoro", "Exec=valmoro", f"Icon={APP_ID}", "Categories=Game;"):
            self.assertIn(line + "\n", entry)
        self.assertEqual(run("desktop-file-validate", desktop), "")
        sizes = sorted(os.listdir(self.path("share", "icons", "hicolor")))
        self.assertIn("32x32", sizes)
        for size in sizes:
            apps = self.path("share", "icons", "hicolor", size, "apps")
            self.assertEqual(os.listdir(apps), [f"{APP_ID}.png"], size)
            w, h = (int(n) for n in size.split("x"))
            self.assertEqual(e2e.load_rgb(os.path.join(apps, f"{APP_ID}.png")).shape[:2], (h, w))

    def test_metainfo(self):
        self.assertEqual(os.listdir(self.path("share", "metainfo")), [f"{APP_ID}.metainfo.xml"])
        metainfo = self.path("share", "metainfo", f"{APP_ID}.metainfo.xml")
        # Strict: an info fails it as well as a warning or an error; pedantic hints are shown.
        result = subprocess.run(["appstreamcli", "validate", "--no-net", "--strict", "--pedantic",
                                 "--explain", metainfo], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EWIP]: ", result.stdout)

        root = ET.parse(metainfo).getroot()
        self.assertEqual(root.get("type"), "desktop-application")
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.findtext("name"), "Valmoro")
        self.assertEqual(root.findtext("developer_name"), "Valmoro developers")
        description = " ".join(ET.tostring(root.find("description"), "unicode", "text").split())
        for words in ("fruit machine", "three reels", "credits", "holds", "Autoplay"):
            self.assertIn(words, description)
        launchable = root.find("launchable")
        self.assertEqual((launchable.get("type"), launchable.text),
                         ("desktop-id", f"{APP_ID}.desktop"))
        self.assertTrue(os.path.isfile(self.path("share", "applications", launchable.text)))
        self.assertEqual(root.findtext("icon"), APP_ID)
        self.assertEqual([b.text for b in root.iterfind("provides/binary")], ["valmoro"])
        self.assertTrue(os.path.islink(self.path("bin", "valmoro")))

        # Simulated gambling for credits that are worth nothing outside the game.
        rating = root.find("content_rating")
        self.assertEqual(rating.get("type"), "oars-1.1")
        self.assertEqual({a.get("id"): a.text for a in rating.iterfind("content_attribute")},
                         {"money-gambling": "mild"})

        releases = root.findall("releases/release")
        self.assertEqual(releases[0].get("version"), Options.version)
        self.assertRegex(releases[0].get("date", ""), r"^\d{4}-\d{2}-\d{2}$")

        # Screenshots are served from the homepage, each from the docs/ picture of that name,
        # whose size the metainfo states.
        self.assertEqual(self.fields.get("Homepage"), root.findtext("url[@type='homepage']"))
        homepage = urlsplit(root.findtext("url[@type='homepage']"))
        self.assertEqual(homepage.scheme, "https")
        images = root.findall("screenshots/screenshot/image")
        self.assertEqual([s.get("type") for s in root.iterfind("screenshots/screenshot")],
                         ["default"] + [None] * (len(images) - 1))
        for image in images:
            url = urlsplit(image.text)
            self.assertEqual((url.scheme, url.netloc), ("https", homepage.netloc), image.text)
            self.assertTrue(url.path.startswith(homepage.path + "docs/"), image.text)
            local = os.path.join(REPO, url.path[len(homepage.path):])
            h, w = e2e.load_rgb(local).shape[:2]
            self.assertEqual((image.get("width"), image.get("height")), (str(w), str(h)), local)

    def test_the_installed_game_starts_and_shows_the_machine(self):
        # Started through the bin/ symlink: the game must find Datamappe beside the real file.
        data = self.path("lib", "valmoro", "Datamappe")
        with e2e.Session() as session:
            game = session.start(self.path("bin", "valmoro"), data)
            first = game.wait_ready()
            self.assertEqual(session.visible_windows("Valmoro"), [], "a message box is up")
            self.assertEqual(first.credits, 50)
            self.assertEqual(first.holds, ("none",) * 3)
            # Desktops tie the window to its menu entry, and so to its icon, by the window's
            # class, which differs from the entry's reverse-DNS file name.
            with open(self.path("share", "applications", f"{APP_ID}.desktop")) as f:
                wm_class = re.search(r"(?m)^StartupWMClass=(.+)$", f.read()).group(1)
            self.assertRegex(session.xprop(game.window, "WM_CLASS"),
                             rf'WM_CLASS\(STRING\) = "[^"]*", "{re.escape(wm_class)}"')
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
    e2e.install_signal_cleanup()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
