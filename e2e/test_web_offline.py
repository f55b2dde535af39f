"""The page without a network: after one visit its service worker starts and plays the game
offline, a new build published over the old one is taken at the next visit and the old files
go; and the browser finds nothing against installing the page."""

import os
import subprocess
import sys

import browser as web
import test_web
from accounting import check_account, watch_rolls
from harness import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_WORKER = os.path.join(HERE, "..", "ports", "web", "make_worker.py")


def version(page):
    return page.evaluate("document.querySelector('meta[name=valmoro-version]').content")


def caches(page):
    return page.evaluate("caches.keys()")


def wait_kept(page):
    """Waits until the service worker keeps the page's files and serves the tab."""
    wait_for(lambda: page.evaluate("!!navigator.serviceWorker.controller"), 15,
             "the service worker to take the page", lambda: caches(page))
    kept = f"valmoro-{version(page)}"
    wait_for(lambda: caches(page) == [kept], 15, f"only {kept} kept", lambda: caches(page))


class Offline(test_web.PageTestCase):

    def site_copy(self):
        site = web.SiteCopy(test_web.Web.site)
        self.addCleanup(site.close)
        return site

    def test_after_one_visit_the_game_starts_and_plays_with_no_network(self):
        site = self.site_copy()
        page = self.open(site)
        page.wait_ready()
        wait_kept(page)
        self.browser("offline", offline=True)
        site.close()  # and the host gone as well: nothing can come from it
        page.reload()
        start = page.wait_ready()
        self.assertEqual(start.credits, 50)
        rolls, final = watch_rolls(page, lambda: page.key("Enter"), 1)
        self.assertEqual(len(rolls), 1)
        check_account(self, start, rolls, final)
        # The command buttons and the pay table work offline too.
        page.key("F1")
        wait_for(lambda: not page.form(web.SCOREBOARD)["hidden"], 3, "the pay table offline")
        self.assert_quiet_console(page)

    def test_a_new_build_is_taken_at_the_next_visit_and_the_old_files_go(self):
        site = self.site_copy()
        page = self.open(site)
        self.assertEqual(page.wait_ready().credits, 50)
        wait_kept(page)
        old = version(page)
        # The new build: its digit 5 drawn as a 0, so that the machine starts reading 00000.
        with open(os.path.join(site.folder, web.PACK), "rb") as f:
            zero = dict(web.pack_data.unpack(f.read()))["nye_tal/numbers_0.bmp"]
        site.change_data("nye_tal/numbers_5.bmp", lambda data: zero)
        subprocess.run([sys.executable, MAKE_WORKER, site.folder], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(site.folder, "index.html"), encoding="utf-8") as f:
            new = f.read().split('name="valmoro-version" content="')[1].split('"')[0]
        self.assertNotEqual(new, old)
        page.reload()
        self.assertEqual(page.wait_ready().credits, 0, "the old build's data at the next visit")
        self.assertEqual(version(page), new)
        wait_kept(page)  # the new build's files alone
        # And the new build is what plays offline.
        self.browser("offline", offline=True)
        page.reload()
        self.assertEqual(page.wait_ready().credits, 0)
        self.assertEqual(version(page), new)
        self.assert_quiet_console(page)


class Installable(test_web.PageTestCase):

    def test_chromium_finds_nothing_against_installing_the_page(self):
        page = self.open(persistent=True)
        page.wait_ready()
        wait_kept(page)
        errors = self.browser("cdp", method="Page.getInstallabilityErrors")
        self.assertEqual(errors["installabilityErrors"], [])
        manifest = self.browser("cdp", method="Page.getAppManifest")
        self.assertEqual(manifest["errors"], [])
        data = page.evaluate("fetch('manifest.webmanifest').then(r => r.json())")
        self.assertEqual(data["name"], "Valmoro")
        self.assertEqual(data["display"], "standalone")
        self.assertTrue(data["theme_color"])
        sizes = page.evaluate("""Promise.all(%s.map(icon => new Promise((ok, no) => {
            const img = new Image();
            img.onload = () => ok([icon.sizes, img.naturalWidth + 'x' + img.naturalHeight]);
            img.onerror = () => no(new Error(icon.src));
            img.src = icon.src;
        })))""" % "JSON.parse(%r).icons" % __import__("json").dumps(data))
        self.assertEqual({s for s, _ in sizes}, {"192x192", "512x512"})
        for declared, real in sizes:
            self.assertEqual(declared, real)
        description = page.evaluate("document.querySelector('meta[name=description]').content")
        self.assertTrue(description)
        self.assert_quiet_console(page)


if __name__ == "__main__":
    test_web.main()
