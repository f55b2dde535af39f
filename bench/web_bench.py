"""web_bench — the game's page in headless Chromium: a roll against the sum of its waits, the
first complete frame against a bare page of ours, and the weight of everything the page loads.

    bench/web_bench.py SITE BARE_SITE NODE_MODULES [pairs] [rolls]
"""

import gzip
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import browser as web  # noqa: E402
from harness import install_signal_cleanup, wait_for  # noqa: E402
from machine import Pictures  # noqa: E402


def weights(site):
    """Each file the page loads, raw and gzip-compressed as a host sends it (level 6)."""
    names = ["index.html", "valmoro.js", "valmoro.wasm", "icon.png", web.PACK]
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
    install_signal_cleanup()
    parts = weights(site_dir)
    total = sum(g for _, _, g in parts)
    browser = web.Browser(node_modules)
    site, bare = web.Site(site_dir), web.Site(bare_dir)
    try:
        game_ms, bare_ms = [], []
        for _ in range(pairs):
            game_ms.append(first_frame(browser, site, "window.ValmoroPage && ValmoroPage.firstFrame"))
            bare_ms.append(first_frame(browser, bare, "window.bareFirstFrame"))
        page = web.Page(browser, site, Pictures(web.unpacked_data(site_dir)))
        page.load()
        page.wait_ready()
        per_roll = roll_ratio(page, rolls)
    finally:
        browser.close()
        site.close()
        bare.close()
    ratios = [w / s for w, s in per_roll]
    wall, slept = sum(w for w, _ in per_roll), sum(s for _, s in per_roll)
    print("| Figure | Value |")
    print("|---|---|")
    print(f"| a roll in the browser against the sum of its waits ({rolls} rolls) | "
          f"{wall / slept:.3f} × (rolls {min(ratios):.3f} to {max(ratios):.3f}) |")
    gm, bm = statistics.median(game_ms), statistics.median(bare_ms)
    print(f"| navigation to the first complete frame against the bare page (medians of {pairs} "
          f"alternating pairs) | {gm / bm:.2f} × ({gm:.0f} ms against {bm:.0f} ms) |")
    print(f"| everything the page loads, gzip-compressed | {total / 1024:.1f} KiB |")
    for name, raw, packed in parts:
        print(f"|   {name} | {packed / 1024:.1f} KiB ({raw / 1024:.1f} KiB raw) |")


if __name__ == "__main__":
    main()
