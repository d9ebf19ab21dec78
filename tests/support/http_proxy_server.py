"""A forward HTTP proxy on 127.0.0.1 for the HTTP client tests: GET and
POST requests with an absolute URL are fetched from their server and relayed
with the extra header "Via: vel-test-proxy"; every request line it serves is
appended to proxy.log beside the port file."""
import http.client
import http.server
import os
import urllib.parse

import servertool

HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "te",
              "trailer", "upgrade", "proxy-authorization", "proxy-authenticate"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def relay(self):
        with open(os.path.join(os.path.dirname(self.server.args.port_file), "proxy.log"), "a") as f:
            f.write(self.requestline + "\n")
        target = urllib.parse.urlsplit(self.path)
        if target.scheme != "http" or not target.hostname:
            self.send_error(400, "absolute http URL expected")
            return
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else None
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
        connection = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=30)
        path = target.path + ("?" + target.query if target.query else "")
        connection.request(self.command, path or "/", body=body, headers=headers)
        answer = connection.getresponse()
        data = answer.read()
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            if name.lower() not in HOP_BY_HOP and name.lower() not in ("content-length", "date",
                                                                         "server"):
                self.send_header(name, value)
        self.send_header("Via", "vel-test-proxy")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        connection.close()

    do_GET = relay
    do_POST = relay
    do_HEAD = relay


class Server(servertool.quiet_http_server_class()):
    request_queue_size = 128


def main():
    servertool.run_server(Server, Handler)


if __name__ == "__main__":
    main()
