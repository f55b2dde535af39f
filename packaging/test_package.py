"""The Debian package: what it depends on and holds, lintian and hardening-check on it, its desktop files and manual page, and the installed game as it starts under Xvfb."""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import unittest

import xml.etree.ElementTree as ET

import numpy as np
import valmoro_e2e as e2e  # from e2e/, on the PYTHONPATH that scripts/package-test.sh sets

# The reverse-DNS id that the desktop entry, the icons and the metainfo share.
APP_ID = "org.valmoro.valmoro"
REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# Where Debian wants a game: the command in /usr/games, the executable in a folder of its own, the
# pictures under /usr/share.
COMMAND = ("games", "valmoro")
APP = ("lib", "games", "valmoro")
PICTURES = ("share", "games", "valmoro", "Datamappe")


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
        # The C++ runtime is the system's, shared and updated with it, never a copy of our own.
        for wanted in ("libsdl2-2.0-0", "libjpeg62-turbo", "libstdc++6"):
            self.assertIn(wanted, depends)
        for d in depends:
            self.assertNotRegex(d, r"-dev$|^(cmake|g\+\+|gcc|clang|python3)", "a build tool")
        # Every dependency owns a library the executable names, and every such library's
        # package is a dependency.
        exe = self.path(*APP, "valmoro")
        self.assertIn("libstdc++.so.6", self.needed(exe))
        self.assertEqual(set(depends), self.owners(exe))

    def test_recommends_what_the_screen_readers_module_links_beyond_that(self):
        # The game plays without the module, which it loads only for a screen reader: what
        # the module alone needs is recommended.
        recommends = {re.sub(r"\s*\(.*\)", "", d).strip()
                      for d in self.fields.get("Recommends", "").split(",") if d.strip()}
        game = self.owners(self.path(*APP, "valmoro"))
        module = self.owners(self.path(*APP, "valmoro-access.so"))
        self.assertIn("libatk-bridge2.0-0", module)
        self.assertEqual(recommends, module - game)

    @staticmethod
    def needed(binary):
        """The libraries that `binary` names."""
        return re.findall(r"\(NEEDED\).*\[(.+)\]", run("readelf", "-d", binary))

    def owners(self, binary):
        """The packages of the libraries that `binary` names."""
        needed = self.needed(binary)
        located = run("ldconfig", "-p")
        owners = set()
        for lib in needed:
            m = re.search(rf"^\s*{re.escape(lib)} \(.*?\) => (\S+)$", located, re.M)
            self.assertIsNotNone(m, f"{lib} is not installed here")
            owners.add(self.owner(m.group(1)))
        return owners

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
        exe = self.path(*APP, "valmoro")
        self.assertTrue(os.path.isfile(exe) and not os.path.islink(exe), exe)
        self.assertTrue(os.access(exe, os.X_OK), exe)
        pictures = self.path(*PICTURES)
        names = sorted(os.path.relpath(os.path.join(d, f), pictures)
                       for d, _, files in os.walk(pictures) for f in files)
        self.assertEqual(len(names), 31, names)
        self.assertTrue(all(n.endswith(".bmp") for n in names), names)
        # The game looks beside its real file, so Datamappe there leads to the pictures.
        beside = self.path(*APP, "Datamappe")
        self.assertTrue(os.path.islink(beside))
        self.assertEqual(os.readlink(beside), "../../../share/games/valmoro/Datamappe")
        self.assertEqual(os.path.realpath(beside), os.path.realpath(pictures))
        launcher = self.path(*COMMAND)
        self.assertTrue(os.path.islink(launcher))
        self.assertEqual(os.readlink(launcher), "../lib/games/valmoro/valmoro")
        self.assertEqual(os.path.realpath(launcher), os.path.realpath(exe))
        self.assertFalse(os.path.exists(self.path("bin")), "a game has no command in /usr/bin")
        # Nothing but the executable, the screen reader's module and the link sits under
        # /usr/lib.
        under_lib = sorted(os.path.relpath(os.path.join(d, f), self.path("lib"))
                           for d, dirs, files in os.walk(self.path("lib")) for f in files + dirs
                           if not os.path.isdir(os.path.join(d, f)) or
                           os.path.islink(os.path.join(d, f)))
        self.assertEqual(under_lib, ["games/valmoro/Datamappe", "games/valmoro/valmoro",
                                     "games/valmoro/valmoro-access.so"])

    def test_every_entry_of_the_archive_is_root_owned_and_readable(self):
        # Whatever the builder's umask: folders 755, files 644, programs 755.
        for line in run("dpkg-deb", "-c", Options.deb).splitlines():
            mode, owner, _, _, _, name = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if mode.startswith("d") or name == "./usr/lib/games/valmoro/valmoro":
                self.assertEqual(mode, "drwxr-xr-x" if mode.startswith("d") else "-rwxr-xr-x",
                                 line)
            elif mode.startswith("-"):
                self.assertEqual(mode, "-rw-r--r--", line)
            else:
                self.assertEqual(mode, "lrwxrwxrwx", line)

    def test_lintian_reports_nothing(self):
        # Pedantic hints and informational tags count too. lintian warns when it runs as root,
        # so as root it runs as nobody, on a copy that nobody may read.
        folder = e2e.make_temp_dir("valmoro-lintian-")
        os.chmod(folder, 0o755)
        deb = os.path.join(folder, os.path.basename(Options.deb))
        shutil.copyfile(Options.deb, deb)
        os.chmod(deb, 0o644)
        command = ["lintian", "--pedantic", "--display-info", deb]
        if os.geteuid() == 0:
            command = ["runuser", "-u", "nobody", "--", "env", f"HOME={folder}"] + command
        result = subprocess.run(command, capture_output=True, text=True, cwd=folder)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    def test_hardening_check_passes_on_the_installed_game(self):
        exe = self.path(*COMMAND)
        report = subprocess.run(["hardening-check", exe], capture_output=True, text=True)
        lines = dict(re.findall(r"(?m)^ (\S[^:]+): (.*)$", report.stdout))
        for feature in ("Position Independent Executable", "Stack protected",
                        "Fortify Source functions", "Read-only relocations",
                        "Immediate binding"):
            self.assertRegex(lines.get(feature, ""), r"^yes", report.stdout)
        # The game's own code is built for control-flow protection (-fcf-protection: every
        # indirect branch target marked), but the linker marks the program only when every
        # object in it is, and the C library's start-up files of Debian 12 are not. So that
        # line may fail only while they lack the mark; once they have it, all must pass.
        startup = run("readelf", "-n", run("g++", "-print-file-name=Scrt1.o").strip())
        if lines.get("Control flow integrity", "").startswith("no") and \
                "IBT, SHSTK" not in startup:
            report = subprocess.run(["hardening-check", "--nocfprotection", exe],
                                    capture_output=True, text=True)
        self.assertEqual(report.returncode, 0, report.stdout + report.stderr)

    def test_manual_page(self):
        page = self.path("share", "man", "man6", "valmoro.6.gz")
        with gzip.open(page, "rt") as f:
            source = f.read()
        self.assertRegex(source, rf'(?m)^\.TH VALMORO 6 \S+ "Valmoro {re.escape(Options.version)}" ')
        result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                                capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        text = re.sub(r".\x08", "", result.stdout)
        for words in ("fruit machine", "Enter", "Space", "F1", "autoplay", "/usr/games/valmoro",
                      "/usr/share/games/valmoro/Datamappe", "MIT"):
            self.assertIn(words, " ".join(text.split()), words)

    def test_licence_and_notices(self):
        doc = self.path("share", "doc", "valmoro")
        with open(os.path.join(doc, "copyright")) as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("Copyright: 2026 the Valmoro developers\n", copyright)
        # The licence paragraph is LICENSE itself, as DEP-5 lays it out.
        with open(os.path.join(REPO, "LICENSE")) as f:
            licence = f.read().split("\n\n", 2)[2].strip()
        paragraph = copyright.split("\nLicense: Expat\n")[-1].split("\n\n")[0]
        unfolded = "\n".join(line[1:] if line != " ." else "" for line in paragraph.splitlines())
        self.assertEqual(unfolded.strip(), licence)
        with open(os.path.join(doc, "NOTICE")) as f:
            notice = " ".join(f.read().split())
        for words in ("Sam Lantinga", "This notice may not be removed or altered",
                      "based in part on the work of the Independent JPEG Group",
                      "D. R. Commander", "Neither the name of the libjpeg-turbo Project"):
            self.assertIn(words, notice)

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
        self.assertTrue(os.path.islink(self.path(*COMMAND)))
        self.assertEqual(root.findtext("project_license"), "MIT")

        # Simulated gambling for credits that are worth nothing outside the game.
        rating = root.find("content_rating")
        self.assertEqual(rating.get("type"), "oars-1.1")
        self.assertEqual({a.get("id"): a.text for a in rating.iterfind("content_attribute")},
                         {"money-gambling": "mild"})

        releases = root.findall("releases/release")
        self.assertEqual(releases[0].get("version"), Options.version)
        self.assertRegex(releases[0].get("date", ""), r"^\d{4}-\d{2}-\d{2}$")

        # The project holds no home of its own yet: nothing names one, nor serves screenshots
        # from one (see packaging/README.md).
        self.assertIsNone(root.find("url"))
        self.assertIsNone(root.find("screenshots"))

    def test_no_home_the_project_does_not_hold(self):
        self.assertNotIn("Homepage", self.fields)
        with open(self.path("share", "doc", "valmoro", "copyright")) as f:
            copyright_file = f.read()
        self.assertNotRegex(copyright_file, r"(?m)^Source:")
        self.assertNotIn("valmoro.org", copyright_file)

    def test_the_installed_game_starts_and_shows_the_machine(self):
        # Started through the command's link: the game must find Datamappe beside the real file.
        with e2e.Session() as session:
            game = session.start(self.path(*COMMAND), self.path(*PICTURES))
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
