"""serve.py — serves the page's folder on this machine as a static web host does: each file with
its type, and gzip-compressed wherever the browser takes that (all but the pictures, which are
compressed already).  The standard library's server, with the compression a host adds.

    python3 ports/web/serve.py FOLDER [PORT]      (make serve-web; PORT 8000 by default)
"""

import email.utils
import functools
import gzip
import http.server
import io
import os
import sys

# What a host names each of the page's files; the rest by the standard library's table.
TYPES = {".wasm": "application/wasm", ".js": "text/javascript",
         ".webmanifest": "application/manifest+json", ".pack": "application/octet-stream"}
# Already compressed: gzip would only add to them.
STORED = (".png", ".jpg", ".jpeg", ".gif", ".webp")


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES}
    _compressed = {}  # path -> (mtime, size, gzip bytes), shared by every request

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path) and self.path.split("?")[0].endswith("/"):
            path = os.path.join(path, "index.html")
        if ("gzip" not in self.headers.get("Accept-Encoding", "") or not os.path.isfile(path)
                or path.lower().endswith(STORED)):
            return super().send_head()
        stat = os.stat(path)
        cached = self._compressed.get(path)
        if not cached or cached[:2] != (stat.st_mtime, stat.st_size):
            with open(path, "rb") as f:
                cached = (stat.st_mtime, stat.st_size, gzip.compress(f.read(), 6, mtime=0))
            self._compressed[path] = cached
        body = cached[2]
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", email.utils.formatdate(stat.st_mtime, usegmt=True))
        self.end_headers()
        return io.BytesIO(body)


class QuietHandler(Handler):
    """The same, without a line on the error output for each request (the tests' servers)."""

    def log_message(self, *args):
        pass


def server(folder, port=0, handler=Handler):
    """A threading server of `folder` on 127.0.0.1 at `port` (0: a free one), not yet serving."""
    made = http.server.ThreadingHTTPServer(("127.0.0.1", port),
                                           functools.partial(handler, directory=folder))
    made.daemon_threads = True
    return made


def main():
    if len(sys.argv) not in (2, 3) or not os.path.isdir(sys.argv[1]):
        sys.exit(f"usage: {sys.argv[0]} FOLDER [PORT]")
    with server(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 8000) as s:
        print(f"Serving {sys.argv[1]} at http://127.0.0.1:{s.server_port}/", flush=True)
        try:
            s.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
