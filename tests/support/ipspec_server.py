"""An HTTP/1.1 server on 127.0.0.1 for the IP rules refresh: GET
/torrents/ipspec.xml answers the file "ipspec.xml" beside the port file
(404 while it is missing); every request line is appended to requests.log
there."""
import http.server
import os

import servertool


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        folder = os.path.dirname(self.server.args.port_file)
        with open(os.path.join(folder, "requests.log"), "a") as f:
            f.write(self.requestline + "\n")
        path = os.path.join(folder, "ipspec.xml")
        if self.path.split("?")[0] == "/torrents/ipspec.xml" and os.path.exists(path):
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
        else:
            body = b"not found"
            self.send_response(404)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    servertool.run_http(Handler)


if __name__ == "__main__":
    main()
