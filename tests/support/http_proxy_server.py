"""A forward HTTP proxy on 127.0.0.1 for the HTTP client tests: GET and
POST requests with an absolute URL are fetched from their server and relayed
with the extra header "Via: vel-test-proxy"; CONNECT opens a tunnel (for
TLS) to a port of 127.0.0.1, and only there (403 for any other host); every
request line it serves is appended to proxy.log beside the port file."""
import http.client
import http.server
import os
import select
import socket
import urllib.parse

import servertool

HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "te",
              "trailer", "upgrade", "proxy-authorization", "proxy-authenticate"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def note(self):
        with open(os.path.join(os.path.dirname(self.server.args.port_file), "proxy.log"), "a") as f:
            f.write(self.requestline + "\n")

    def relay(self):
        self.note()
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

    def do_CONNECT(self):
        self.note()
        host, _, port = self.path.rpartition(":")
        if host not in ("127.0.0.1", "localhost") or not port.isdigit():
            self.send_error(403, "tunnels lead to 127.0.0.1 only")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=30)
        except OSError:
            self.send_error(502, "no server there")
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.tunnel(self.connection, upstream)
        upstream.close()
        self.close_connection = True

    @staticmethod
    def tunnel(client, upstream):
        """Copies bytes both ways until one side closes or both are quiet
        for a minute."""
        ends = [client, upstream]
        while True:
            ready, _, broken = select.select(ends, [], ends, 60)
            if broken or not ready:
                return
            for end in ready:
                try:
                    data = end.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                (upstream if end is client else client).sendall(data)

    do_GET = relay
    do_POST = relay
    do_HEAD = relay


class Server(servertool.quiet_http_server_class()):
    request_queue_size = 128


def main():
    servertool.run_server(Server, Handler)


if __name__ == "__main__":
    main()
