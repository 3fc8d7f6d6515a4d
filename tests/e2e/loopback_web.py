"""A local http server standing for the web, on 127.0.0.1."""
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import unquote

from page_helpers import png

FONT = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf")
ZIP = b"PK\x05\x06" + bytes(18)  # an empty archive


class Web:
    """A local http server standing for the web: it serves a picture, a font, a page and a zip
    archive (which no webview shows), answers
    everything else with "ok" (readable from anywhere, so a read is not stopped by the server),
    and records every request: [method, path, body]."""

    def __init__(self):
        self.requests = []
        self.lock = threading.Lock()
        web = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
                with web.lock:
                    web.requests.append([self.command, unquote(self.path), body])
                path = self.path.split("?")[0]
                if path == "/web.png":
                    kind, data = "image/png", png(90, 30, (200, 60, 60), (60, 60, 200))
                elif path == "/web.ttf":
                    kind, data = "font/ttf", FONT.read_bytes()
                elif path == "/page.html":
                    kind, data = "text/html; charset=utf-8", "<p id='web-page'>网页</p>".encode()
                elif path == "/report.zip":
                    kind, data = "application/zip", ZIP
                else:
                    kind, data = "text/plain", b"ok"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = answer

            def do_OPTIONS(self):
                self.answer()

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def seen(self, prefix):
        """The requests whose path begins with prefix."""
        with self.lock:
            return [r for r in self.requests if r[1].startswith(prefix)]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

