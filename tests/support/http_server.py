"""A small HTTP/1.1 server on 127.0.0.1 for the tests: GET /hello answers
"hello"; every request line is appended to requests.log beside the port file."""
import http.server
import os

import servertool


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(os.path.dirname(self.server.args.port_file), "requests.log"), "a") as f:
            f.write(self.requestline + "\n")
        body = b"hello" if self.path == "/hello" else b"not found"
        servertool.send_body(self, 200 if self.path == "/hello" else 404, body)


if __name__ == "__main__":
    servertool.run_http(Handler)
