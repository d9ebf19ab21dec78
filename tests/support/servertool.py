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
