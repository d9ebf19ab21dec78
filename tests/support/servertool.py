"""Shared start-up of the test servers: the free port on 127.0.0.1, the port
file the test program waits for, and the stop file (or time limit) that ends
the server."""
import argparse
import os
import threading
import time


def parse_args(extra=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--stop-file", required=True)
    parser.add_argument("--max-seconds", type=float, default=300.0)
    if extra:
        extra(parser)
    return parser.parse_args()


def serve(server, args):
    """Runs a socketserver-style server until the stop file appears."""
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(tmp, args.port_file)
    deadline = time.monotonic() + args.max_seconds
    while not os.path.exists(args.stop_file) and time.monotonic() < deadline:
        time.sleep(0.05)
    server.shutdown()
    server.server_close()


def send_body(handler, status, body, content_type="text/plain"):
    """Answers a BaseHTTPRequestHandler request with a whole body."""
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


class Answering:
    """Mixed into a BaseHTTPRequestHandler: answers with a whole body and
    the given headers; a HEAD request gets the headers only."""

    def answer(self, status, body, headers=(), head=False):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)


def quiet_http_server_class():
    """A threading HTTP server whose request threads end with it and that
    keeps quiet about clients going away early (the tests do that)."""
    import http.server

    class QuietHTTPServer(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass

    return QuietHTTPServer


def run_server(server_class, handler_class, extra=None):
    """The main routine of a server of the given class on a free port of
    127.0.0.1 with the given handler; the handler reaches the arguments as
    self.server.args."""
    args = parse_args(extra)
    server = server_class(("127.0.0.1", 0), handler_class)
    server.args = args
    serve(server, args)


def run_http(handler_class, extra=None):
    """run_server for a threading HTTP server."""
    import http.server
    run_server(http.server.ThreadingHTTPServer, handler_class, extra)
