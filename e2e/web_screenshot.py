"""web_screenshot — the README's picture of the page on a phone held upright (390 × 844 CSS
pixels at a density of 3), the pay table shown by its button, drawn to CSS pixels.

    e2e/web_screenshot.py SITE NODE_MODULES [OUT]      OUT: docs/web-phone.png
"""

import base64
import io
import os
import sys

from PIL import Image

import browser as web
from harness import install_signal_cleanup, wait_for
from machine import Pictures

WIDTH, HEIGHT, DENSITY = 390, 844, 3


def main():
    site_dir, node_modules = sys.argv[1:3]
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[3] if len(sys.argv) > 3 else os.path.join(here, "..", "docs", "web-phone.png")
    install_signal_cleanup()
    browser = web.Browser(node_modules)
    site = web.Site(site_dir)
    try:
        page = web.Page(browser, site, Pictures(web.unpacked_data(site_dir)), scale=DENSITY,
                        width=WIDTH, height=HEIGHT, touch=True, mobile=True)
        page.load()
        page.wait_ready()
        x, y = page.evaluate("""(() => {
            const r = document.querySelectorAll('button.valmoro-command')[1]
                          .getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];
        })()""")
        browser("tap", x=x, y=y)
        wait_for(lambda: not page.form(web.SCOREBOARD)["hidden"], 5, "the pay table")
        page.rest(quiet=0.3)
        got = browser("screenshot", clip={"x": 0, "y": 0, "width": WIDTH, "height": HEIGHT})
    finally:
        browser.close()
        site.close()
    shot = Image.open(io.BytesIO(base64.b64decode(got["png"]))).convert("RGB")
    small = shot.resize((WIDTH, HEIGHT), Image.LANCZOS)
    # A palette keeps the picture a fraction of its size; the page is mostly flat colour.
    small.quantize(colors=256, method=Image.Quantize.MEDIANCUT).save(out, optimize=True)
    print(f"web_screenshot: {out}")


if __name__ == "__main__":
    main()
