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


def run_http(handler_class, extra=None):
    """The main routine of a threading HTTP server on a free port of
    127.0.0.1 with the given handler; the handler reaches the arguments as
    self.server.args."""
    import http.server
    args = parse_args(extra)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_class)
    server.args = args
    serve(server, args)
