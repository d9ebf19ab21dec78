"""The partner launcher's download site for the launcher tests, on
127.0.0.1, over plain HTTP. It is its own proxy too: a request whose
target is an absolute URL came through the system's proxy setting and must
carry the proxy credentials "vel:secret" (407 with a Basic challenge
otherwise).

Paths (query arguments in brackets):
  /installer [size, ms, trickle]
                          size pattern bytes (after ms milliseconds),
                          spread in ten pieces over trickle milliseconds
  /gzip                   a gzip-encoded pattern of 5000 bytes
  /bad-gzip               "gzip" encoding over bytes that are not gzip
  /status [code]          that status with a short body
  /cut                    announces 100000 bytes, sends 1000, closes
  /stats                  "installer=<n> proxy-asked=<n>": the /installer
                          requests answered and the 407 answers given
  /program [path]         the bytes of that file (a Unix path): a program
                          built with the tests, served as the installer
"""
import base64
import gzip
import http.server
import threading
import time
import urllib.parse

import servertool

CREDENTIALS = "Basic " + base64.b64encode(b"vel:secret").decode()


def pattern(size):
    block = bytes(i % 251 for i in range(251))
    return (block * (size // 251 + 1))[:size]


class Stats:
    lock = threading.Lock()
    installer = 0
    proxy_asked = 0


class Handler(servertool.Answering, http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.dispatch(False)

    def do_HEAD(self):
        self.dispatch(True)

    def dispatch(self, head):
        target = self.path
        if target.startswith("http://"):
            if self.headers.get("Proxy-Authorization") != CREDENTIALS:
                with Stats.lock:
                    Stats.proxy_asked += 1
                self.answer(407, b"proxy credentials wanted",
                            [("Proxy-Authenticate", 'Basic realm="vel"')], head)
                return
            target = urllib.parse.urlsplit(target)._replace(scheme="", netloc="").geturl()
        url = urllib.parse.urlsplit(target)
        args = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/installer":
            time.sleep(int(args.get("ms", "0")) / 1000.0)
            with Stats.lock:
                Stats.installer += 1
            body = pattern(int(args.get("size", "1000")))
            trickle = int(args.get("trickle", "0")) / 1000.0
            if not trickle or head:
                self.answer(200, body, [("Content-Type", "application/octet-stream")], head)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            piece = len(body) // 10 + 1
            for at in range(0, len(body), piece):
                self.wfile.write(body[at:at + piece])
                self.wfile.flush()
                time.sleep(trickle / 10)
        elif url.path == "/gzip":
            self.answer(200, gzip.compress(pattern(5000)), [("Content-Encoding", "gzip")], head)
        elif url.path == "/bad-gzip":
            self.answer(200, b"these bytes are not gzip", [("Content-Encoding", "gzip")], head)
        elif url.path == "/status":
            self.answer(int(args.get("code", "500")), b"status page", [], head)
        elif url.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(pattern(1000))
            self.wfile.flush()
            self.close_connection = True
        elif url.path == "/program":
            with open(args["path"], "rb") as f:
                self.answer(200, f.read(), [("Content-Type", "application/octet-stream")], head)
        elif url.path == "/stats":
            with Stats.lock:
                text = "installer=%d proxy-asked=%d" % (Stats.installer, Stats.proxy_asked)
            self.answer(200, text.encode(), [], head)
        else:
            self.answer(404, b"not found", [], head)


def main():
    servertool.run_server(servertool.quiet_http_server_class(), Handler)


if __name__ == "__main__":
    main()
