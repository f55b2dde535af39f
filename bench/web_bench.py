"""web_bench — the game's page in headless Chromium: a roll against the sum of its waits, the
first complete frame against a bare page of ours, the weight of everything the page loads.

    bench/web_bench.py SITE BARE_SITE NODE_MODULES [pairs] [rolls]

The bare page is built as the game's is and registers the same service worker; the barest page
(bench-barest/, beside BARE_SITE) is the same module of a few lines built with emcc's plain
options, without either: the first visit is held against both.  Where the game's first visit
spends its time comes from the browser's timing of each file and of the first frame.

Also a roll in the phone's view with the CPU slowed four times, the first frame of a visit served
by the service worker (the bare page registers the same worker for its own files), the bare page's
second visit from the browser's cache alone, and Lighthouse's scores (bench/lighthouse, installed
beside NODE_MODULES's folder from its lock).
"""

import gzip
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import browser as web  # noqa: E402
from harness import install_signal_cleanup, wait_for  # noqa: E402
from machine import Pictures  # noqa: E402


def weights(site):
    """Each file the page loads, raw and gzip-compressed as a host sends it (level 6): the
    service worker keeps every one of them at the first visit."""
    names = ["index.html", "valmoro.js", "valmoro.wasm", "icon.png", web.PACK, "sw.js",
             "manifest.webmanifest", "icon-192.png", "icon-512.png"]
    out = []
    for name in names:
        with open(os.path.join(site, name), "rb") as f:
            data = f.read()
        out.append((name, len(data), len(gzip.compress(data, 6, mtime=0))))
    return out


def first_frame(browser, site, expression):
    """ms from navigation to the first complete frame, in a fresh tab without a cache."""
    browser("open", width=800, height=600)
    browser("goto", url=site.url + "index.html")
    return wait_for(lambda: browser("evaluate", expression=expression).get("value"), 30,
                    "the first frame")


# When each of the game's files had come, in ms from navigation (the browser's resource timing).
ARRIVALS = """(() => {
  const at = {};
  for (const e of performance.getEntriesByType('resource')) {
    at[e.name.split('/').pop()] = e.responseEnd;
  }
  const nav = performance.getEntriesByType('navigation')[0];
  return [nav ? nav.responseEnd : 0, at['valmoro.js'] || 0, at['valmoro.wasm'] || 0,
          at['Datamappe.pack'] || 0];
})()"""


def kept_frame(browser, site, expression, workers=True):
    """ms from navigation to the first complete frame at a second visit: the page's files from
    its service worker, or without `workers` from the browser's cache."""
    browser("open", width=800, height=600, noWorkers=not workers)
    browser("goto", url=site.url + "index.html")
    wait_for(lambda: browser("evaluate", expression=expression).get("value"), 30,
             "the first frame")
    if workers:
        wait_for(lambda: browser("evaluate", expression="!!navigator.serviceWorker.controller")
                 .get("value"), 30, "the service worker")
    browser("reload")
    return wait_for(lambda: browser("evaluate", expression=expression).get("value"), 30,
                    "the first frame")


def lighthouse(site_dir, lighthouse_dir):
    """Lighthouse's four scores for the desktop and the mobile presets, the page served
    compressed; Debian's chromium, headless."""
    server = web.serve.server(site_dir, handler=web.serve.QuietHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    cli = os.path.join(lighthouse_dir, "node_modules", "lighthouse", "cli", "index.js")
    url = f"http://127.0.0.1:{server.server_port}/index.html"
    out = {}
    try:
        with tempfile.TemporaryDirectory(prefix="valmoro-lighthouse-") as tmp:
            for preset in ("desktop", "mobile"):
                report = os.path.join(tmp, preset + ".json")
                args = ["node", cli, url, "--output=json", f"--output-path={report}", "--quiet",
                        "--chrome-flags=--headless=new --no-sandbox --disable-gpu "
                        "--disable-dev-shm-usage"]
                if preset == "desktop":
                    args.append("--preset=desktop")
                env = dict(os.environ, CHROME_PATH=os.environ.get("VALMORO_CHROMIUM",
                                                                  "/usr/bin/chromium"))
                subprocess.run(args, check=True, env=env, timeout=300)
                with open(report, encoding="utf-8") as f:
                    data = json.load(f)
                scores = {k: round(v["score"] * 100) for k, v in data["categories"].items()}
                lcp = data["audits"]["largest-contentful-paint"].get("displayValue", "")
                out[preset] = (scores, lcp)
    finally:
        server.shutdown()
        server.server_close()
    return out


def roll_ratio(page, rolls):
    """Per roll: (wall time from the Enter press until the game is idle again, its waits)."""
    page.evaluate("window.addEventListener('keydown', () => { window.pressed = "
                  "performance.now(); }, true)")
    out = []
    for _ in range(rolls):
        page.rest(quiet=0.1)
        asleep = page.evaluate("ValmoroPage.asleep")
        page.key("Enter")
        wait_for(lambda: page.evaluate("window.pressed && ValmoroPage.idleSince > window.pressed "
                                       "&& ValmoroPage.asleep > " + repr(asleep)), 10,
                 "the roll to end")
        wall, after = page.evaluate("[ValmoroPage.idleSince - window.pressed, ValmoroPage.asleep]")
        out.append((wall, after - asleep))
    return out


def main():
    site_dir, bare_dir, node_modules = sys.argv[1:4]
    pairs = int(sys.argv[4]) if len(sys.argv) > 4 else 15
    rolls = int(sys.argv[5]) if len(sys.argv) > 5 else 20
    # Lighthouse beside the browser tests' driver, from its own lock.
    lighthouse_dir = os.path.join(os.path.dirname(os.path.abspath(node_modules)), "..",
                                  "bench-lighthouse")
    install_signal_cleanup()
    parts = weights(site_dir)
    total = sum(g for _, _, g in parts)
    browser = web.Browser(node_modules)
    site, bare = web.Site(site_dir), web.Site(bare_dir)
    barest = web.Site(os.path.join(os.path.dirname(os.path.abspath(bare_dir)), "bench-barest"))
    game = "window.ValmoroPage && ValmoroPage.firstFrame"
    try:
        game_ms, bare_ms, kept_ms, bare_kept_ms, cached_ms = [], [], [], [], []
        barest_ms, arrivals = [], []
        for _ in range(pairs):
            game_ms.append(first_frame(browser, site, game))
            arrivals.append(browser("evaluate", expression=ARRIVALS)["value"])
            bare_ms.append(first_frame(browser, bare, "window.bareFirstFrame"))
            barest_ms.append(first_frame(browser, barest, "window.bareFirstFrame"))
            kept_ms.append(kept_frame(browser, site, game))
            bare_kept_ms.append(kept_frame(browser, bare, "window.bareFirstFrame"))
            cached_ms.append(kept_frame(browser, bare, "window.bareFirstFrame", workers=False))
        pictures = Pictures(web.unpacked_data(site_dir))
        page = web.Page(browser, site, pictures)
        page.load()
        page.wait_ready()
        per_roll = roll_ratio(page, rolls)
        # A slow phone: the phone's view, its CPU slowed four times.
        phone = web.Page(browser, site, pictures, scale=3, width=390, height=844, touch=True,
                         mobile=True)
        phone.load()
        phone.wait_ready()
        browser("cdp", method="Emulation.setCPUThrottlingRate", params={"rate": 4})
        slow_roll = roll_ratio(phone, rolls)
    finally:
        browser.close()
        site.close()
        bare.close()
        barest.close()
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run(["bash", os.path.join(here, "..", "scripts", "npm-ci.sh"),
                    os.path.join(here, "lighthouse"), lighthouse_dir], check=True)
    scores = lighthouse(site_dir, lighthouse_dir)
    print("| Figure | Value |")
    print("|---|---|")
    for what, timed in (("", per_roll), (" in the phone's view, the CPU slowed 4 ×", slow_roll)):
        ratios = [w / s for w, s in timed]
        wall, slept = sum(w for w, _ in timed), sum(s for _, s in timed)
        print(f"| a roll in the browser against the sum of its waits{what} ({rolls} rolls) | "
              f"{wall / slept:.3f} × (median {statistics.median(ratios):.3f}, rolls "
              f"{min(ratios):.3f} to {max(ratios):.3f}) |")
    for target, what, ours, theirs in (
            ("the bare page", "a first visit", game_ms, bare_ms),
            ("the barest page (the module alone: no Asyncify, no worker)", "a first visit",
             game_ms, barest_ms),
            ("the bare page", "a second visit, each from its service worker", kept_ms,
             bare_kept_ms),
            ("the bare page", "a second visit, from the service worker, the bare page's from "
             "the browser's cache alone", kept_ms, cached_ms)):
        gm, bm = statistics.median(ours), statistics.median(theirs)
        print(f"| navigation to the first complete frame against {target}, {what} (medians "
              f"of {pairs} alternating pairs) | {gm / bm:.2f} × ({gm:.0f} ms against "
              f"{bm:.0f} ms) |")
    page, js, wasm, pack = (statistics.median(a[i] for a in arrivals) for i in range(4))
    print(f"| where the first visit's time goes (medians) | the page by {page:.0f} ms, "
          f"valmoro.js by {js:.0f}, valmoro.wasm by {wasm:.0f}, Datamappe.pack by {pack:.0f}; "
          f"then {statistics.median(game_ms) - max(wasm, pack):.0f} ms to the first complete "
          f"frame: compiling and starting the module, reading the pictures, the layout and "
          f"the first paint |")
    print(f"| everything the page loads, gzip-compressed | {total / 1024:.1f} KiB |")
    for name, raw, packed in parts:
        print(f"|   {name} | {packed / 1024:.1f} KiB ({raw / 1024:.1f} KiB raw) |")
    for preset, (got, lcp) in scores.items():
        shown = ", ".join(f"{k} {v}" for k, v in got.items())
        print(f"| Lighthouse, {preset} preset | {shown} (Largest Contentful Paint {lcp}) |")


if __name__ == "__main__":
    main()
