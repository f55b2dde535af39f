"""browser — the game as a web page: the built folder served from 127.0.0.1, Debian's chromium
driven through playwright-core (browser/driver.js), the machine read off the page's canvas."""

import base64
import importlib
import io
import json
import os
import shutil
import subprocess
import sys
import threading

import numpy as np
from PIL import Image

from harness import STARTING, make_temp_dir, remove_temp_dir, spawn, stop_process, wait_for
from machine import CLIENT_SIZE, MachineView, centre

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ports", "web"))
import pack_data  # noqa: E402  the page's data pack, as the build makes it
# The page's server, as make serve-web serves it.
serve = importlib.import_module("serve")

MAIN, SCOREBOARD = "Form_Rullamo", "Form_Scoreboard"
PACK = "Datamappe.pack"


def unpacked_data(site):
    """The bitmaps a built page ships, unpacked into a folder of their own (removed with the
    run), for reading the machine against."""
    folder = os.path.join(make_temp_dir("valmoro-data-"), "Datamappe")
    with open(os.path.join(site, PACK), "rb") as f:
        files = pack_data.unpack(f.read())
    for name, data in files:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return folder


class Site:
    """A folder of the page's files served on 127.0.0.1 at a free port, until close(), as
    make serve-web serves it (compressed, each file with its type)."""

    def __init__(self, folder):
        self.folder = folder
        self._server = serve.server(folder, handler=serve.QuietHandler)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        self.url = f"http://127.0.0.1:{self._server.server_port}/"

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class SiteAt:
    """A page's folder served elsewhere, at `url` (ending in /)."""

    def __init__(self, url, folder):
        self.url = url
        self.folder = folder


class SiteCopy(Site):
    """A private copy of the built page, to be damaged by a test; removed on close()."""

    def __init__(self, built):
        self._tmp = make_temp_dir("valmoro-site-")
        folder = os.path.join(self._tmp, "site")
        shutil.copytree(built, folder)
        super().__init__(folder)

    def change_data(self, name, change):
        """Packs the data again with the file `name` changed: change(bytes) gives its new bytes,
        or None to leave it out."""
        path = os.path.join(self.folder, PACK)
        with open(path, "rb") as f:
            files = pack_data.unpack(f.read())
        changed = [(n, change(d) if n == name else d) for n, d in files]
        if [n for n, _ in files].count(name) != 1:
            raise AssertionError(f"the pack holds no {name}")
        with open(path, "wb") as f:
            f.write(pack_data.pack([(n, d) for n, d in changed if d is not None]))

    def close(self):
        super().close()
        remove_temp_dir(self._tmp)


class Browser:
    """One headless chromium, driven line by line through driver.js."""

    def __init__(self, node_modules):
        here = os.path.dirname(os.path.abspath(__file__))
        if not shutil.which("node"):
            raise RuntimeError("node is missing: run scripts/install-deps.sh check")
        if not os.path.isdir(os.path.join(node_modules, "playwright-core")):
            raise RuntimeError(f"playwright-core is not installed in {node_modules} (npm ci)")
        env = dict(os.environ, NODE_PATH=node_modules)
        self._proc = spawn(["node", os.path.join(here, "browser", "driver.js")], env=env,
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def __call__(self, command, **args):
        self._proc.stdin.write(json.dumps({"command": command, "args": args}) + "\n")
        self._proc.stdin.flush()
        line = self._proc.stdout.readline()
        if not line:
            raise RuntimeError(f"the browser driver ended ({self._proc.poll()}) during {command}")
        answer = json.loads(line)
        if not answer["ok"]:
            raise RuntimeError(f"{command} {args}: {answer['error']}")
        return answer["result"]

    def close(self):
        if self._proc.poll() is None:
            self._proc.stdin.close()
            try:
                self._proc.wait(10)
            except subprocess.TimeoutExpired:
                pass
        stop_process(self._proc)


class Page(MachineView):
    """The game in one browser tab, seen through its machine's canvas."""

    def __init__(self, browser, site, pictures, scale=1, width=800, height=600, touch=False,
                 mobile=False, persistent=False, init_script=None):
        self.browser = browser
        self.site = site
        self.pictures = pictures
        self.scale = scale
        browser("open", scale=scale, width=width, height=height, touch=touch, mobile=mobile,
                persistent=persistent, initScript=init_script)

    def load(self):
        self.browser("goto", url=self.site.url + "index.html")

    def reload(self):
        self.browser("reload")

    def wait_ready(self, timeout=STARTING):
        """Waits for the machine drawn in full and staying so; returns its reading."""
        wait_for(lambda: (m := self.machine()) is not None and m.settled, timeout,
                 "the machine to be drawn", lambda: (self.last, self.console()))
        return self.rest(quiet=0.15, timeout=timeout)

    def canvas(self, form=MAIN, blocks=False):
        """A form's client area as its canvas holds it, h × w × 3 RGB, one pixel of the form
        each (the top-left device pixel of its block); None before it exists.  With blocks, the
        canvas's device pixels as they are, and the scale."""
        got = self.browser("canvas", id=form, formPixels=not blocks)
        if got is None:
            return None
        rgba = np.frombuffer(base64.b64decode(got["data"]), np.uint8)
        pixels = rgba.reshape(got["height"], got["width"], 4)[:, :, :3].copy()
        if blocks:
            return pixels, got["scale"]
        return pixels

    def pixels(self):
        pixels = self.canvas()
        if pixels is None or pixels.shape[:2] != (CLIENT_SIZE[1], CLIENT_SIZE[0]):
            return None
        return pixels

    def form(self, form=MAIN):
        """Where a form's canvas stands in CSS pixels, and how it is shown (see driver.js)."""
        return self.browser("form", id=form)

    def evaluate(self, expression):
        return self.browser("evaluate", expression=expression).get("value")

    def look(self, expression):
        """What `expression` gives in the page, asked through the DevTools protocol as no user
        gesture: unlike evaluate, it does not let the page sound."""
        got = self.browser("cdp", method="Runtime.evaluate",
                           params={"expression": expression, "returnByValue": True,
                                   "userGesture": False, "awaitPromise": True})
        if "exceptionDetails" in got:
            raise RuntimeError(f"{expression[:80]}: {got['exceptionDetails']}")
        return got["result"].get("value")

    def console(self):
        return self.browser("console")["messages"]

    def ax_tree(self):
        """The page's accessibility tree, as a screen reader gets it (see driver.js)."""
        return self.browser("axtree")

    def ax_click(self, node):
        """Activates a node of that tree as a screen reader does."""
        self.browser("axclick", dom=node["dom"])

    def screenshot(self, clip):
        """The page as the screen shows it, in device pixels: clip is x, y, w, h in CSS pixels."""
        x, y, w, h = clip
        got = self.browser("screenshot", clip={"x": x, "y": y, "width": w, "height": h})
        return np.asarray(Image.open(io.BytesIO(base64.b64decode(got["png"]))).convert("RGB"))

    # Input ----------------------------------------------------------------------------------------

    def key(self, *names, delay=12):
        for name in names:
            self.browser("key", key=name, delay=delay)

    def key_down(self, name):
        self.browser("key", key=name, action="down")

    def key_up(self, name):
        self.browser("key", key=name, action="up")

    def at(self, x, y, form=MAIN):
        """The CSS point of the place x, y of a form, in the form's own pixels (x + 0.5 is the
        middle of pixel x)."""
        f = self.form(form)
        per = f["scale"] / f["dpr"]  # CSS pixels per pixel of the form
        return f["left"] + x * per, f["top"] + y * per

    def dialog(self):
        """The message dialog the page shows: caption, text and buttons; None when none is."""
        return self.evaluate("""(() => {
            const box = document.querySelector('.valmoro-dialog');
            if (!box) return null;
            return {caption: box.querySelector('.valmoro-caption').textContent,
                    text: box.querySelector('.valmoro-message').textContent,
                    buttons: [...box.querySelectorAll('button')].map(b => b.textContent),
                    focused: document.activeElement && document.activeElement.textContent};
        })()""")

    def click(self, rect, button="left", count=1, form=MAIN):
        cx, cy = centre(rect)
        x, y = self.at(cx + 0.5, cy + 0.5, form)
        self.browser("mouse", action="click", x=x, y=y, button=button, count=count)

    def double_click(self, rect, form=MAIN):
        cx, cy = centre(rect)
        x, y = self.at(cx + 0.5, cy + 0.5, form)
        self.browser("mouse", action="dblclick", x=x, y=y)

    def click_at(self, x, y, button="left"):
        """A click at CSS point x, y of the page."""
        self.browser("mouse", action="click", x=x, y=y, button=button)

    def tap(self, rect):
        cx, cy = centre(rect)
        x, y = self.at(cx + 0.5, cy + 0.5)
        self.browser("tap", x=x, y=y)
