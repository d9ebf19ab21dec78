"""An HTTP/1.1 server on 127.0.0.1 for the engine's cookie and URL request
tests. Every request appends "<path>\t<Cookie header>" to requests.log beside
the port file.

Paths (query arguments in brackets):
  /set [c...]          200 "set" with one Set-Cookie line per c
  /cookie              200 with the request's Cookie header as the body
  /hop-set [c]         302 to /cookie with the Set-Cookie line c
  /page                an HTML page titled "page" (its Cookie header logged)
  /missing             404 "missing"
"""
import http.server
import os
import urllib.parse

import servertool


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=(), content_type="text/plain"):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        args = urllib.parse.parse_qs(parts.query)
        cookie = self.headers.get("Cookie", "")
        with open(os.path.join(os.path.dirname(self.server.args.port_file), "requests.log"), "a") as f:
            f.write("%s\t%s\n" % (parts.path, cookie))
        if parts.path == "/set":
            self.answer(200, b"set", [("Set-Cookie", c) for c in args.get("c", [])])
        elif parts.path == "/cookie":
            self.answer(200, cookie.encode())
        elif parts.path == "/hop-set":
            self.answer(302, b"moved", [("Location", "/cookie")] +
                        [("Set-Cookie", c) for c in args.get("c", [])])
        elif parts.path == "/page":
            self.answer(200, b"<html><head><title>page</title></head><body>page</body></html>",
                        content_type="text/html")
        else:
            self.answer(404, b"missing")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    servertool.run_server(Server, Handler)


if __name__ == "__main__":
    main()
