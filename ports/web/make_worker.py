"""make_worker — the page's service worker for a built folder: the version, a hash of every file
the page loads, goes into sw.js (from toolkit/web/sw.js) and into index.html, so that a host
serving a new build hands out a new worker and the old cache goes.

    ports/web/make_worker.py SITE_DIR [FILE...]

FILE names what the page loads, index.html first; without any, the game's page.
The same files give the same bytes everywhere; running it again on its own output changes
nothing, and after a file of the folder has changed it gives the new version.
"""

import hashlib
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, "..", "..", "toolkit", "web", "sw.js")
# Everything the game's page loads, index.html first.
FILES = ["index.html", "valmoro.js", "valmoro.wasm", "Datamappe.pack", "icon.png",
         "manifest.webmanifest", "icon-192.png", "icon-512.png"]
VERSION_META = re.compile(rb'<meta name="valmoro-version" content="[0-9a-f]*">')


def version_of(site, files):
    digest = hashlib.sha256()
    for name in files:
        with open(os.path.join(site, name), "rb") as f:
            data = f.read()
        if name == "index.html":
            data = VERSION_META.sub(b'<meta name="valmoro-version" content="">', data)
        digest.update(f"{name} {len(data)}\n".encode())
        digest.update(data)
    return digest.hexdigest()[:16]


def main():
    site, files = sys.argv[1], sys.argv[2:] or FILES
    if files[0] != "index.html":
        raise SystemExit(f"make_worker: the page, index.html, comes first (got {files[0]})")
    version = version_of(site, files)
    index = os.path.join(site, "index.html")
    with open(index, "rb") as f:
        page = f.read()
    if not VERSION_META.search(page):
        raise SystemExit(f"{index} has no valmoro-version meta")
    page = VERSION_META.sub(f'<meta name="valmoro-version" content="{version}">'.encode(), page)
    with open(TEMPLATE, encoding="utf-8") as f:
        worker = f.read()
    worker = worker.replace("@VERSION@", version).replace("@FILES@", json.dumps(files))
    for path, data in ((index, page), (os.path.join(site, "sw.js"), worker.encode())):
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
    print(f"make_worker: version {version}")


if __name__ == "__main__":
    main()
