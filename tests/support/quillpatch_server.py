"""The update server of the QuillPatch.dll tests, on 127.0.0.1.

Serves from the folder of its port file:
  GET /update/manifest?...   the file "manifest.txt"
  GET /update/files/<path>   the file "files/<path>" (path percent-decoded)
Every request line is appended to "requests.log". When the file "die-on"
holds a path (as requested, e.g. /update/files/big.bin), the server answers
that request with its full Content-Length, sends half of the body and then
ends its own process: a server that dies in the middle of a download.
When the file "bad-once" holds a path, the first request of that path gets
the file with its last byte changed (the entry is then removed).
  GET /settings.xml          the file "settings.xml"; while the file
                             "settings-stall" exists the request gets no
                             answer at all (the server holds it)."""
import http.server
import os
import time
import urllib.parse

import servertool


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def folder(self):
        return os.path.dirname(self.server.args.port_file)

    def do_GET(self):
        folder = self.folder()
        with open(os.path.join(folder, "requests.log"), "a", encoding="utf-8") as f:
            f.write(urllib.parse.unquote(self.requestline) + "\n")
        path = self.path.split("?", 1)[0]
        if path == "/settings.xml":
            if os.path.exists(os.path.join(folder, "settings-stall")):
                time.sleep(60)
                return
            local = os.path.join(folder, "settings.xml")
        elif path == "/update/manifest":
            local = os.path.join(folder, "manifest.txt")
        elif path.startswith("/update/files/"):
            relative = urllib.parse.unquote(path[len("/update/files/"):])
            local = os.path.normpath(os.path.join(folder, "files", relative))
            if not local.startswith(os.path.join(folder, "files") + os.sep):
                local = None
        else:
            local = None
        if not local or not os.path.isfile(local):
            return self.answer(404, b"not found")
        with open(local, "rb") as f:
            body = f.read()
        bad_once = os.path.join(folder, "bad-once")
        if body and os.path.exists(bad_once) and open(bad_once).read().strip() == path:
            os.remove(bad_once)
            body = body[:-1] + bytes([body[-1] ^ 0xFF])
        die_on = os.path.join(folder, "die-on")
        if os.path.exists(die_on) and open(die_on).read().strip() == path:
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            os._exit(0)
        self.answer(200, body)

    def answer(self, status, body):
        servertool.send_body(self, status, body, "application/octet-stream")


if __name__ == "__main__":
    servertool.run_http(Handler)
