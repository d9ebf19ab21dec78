"""python3's http.server on 127.0.0.1 serving a folder for the content cache
tests (--root, the server's own folder when not given). Every request line
is appended to requests.log beside the port file."""
import functools
import http.server
import os

import servertool


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(os.path.dirname(self.server.args.port_file), "requests.log"), "a") as f:
            f.write(self.requestline + "\n")
        super().do_GET()


def main():
    args = servertool.parse_args(lambda p: p.add_argument("--root", default=None))
    root = args.root or os.path.dirname(args.port_file)
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=root))
    server.args = args
    servertool.serve(server, args)


if __name__ == "__main__":
    main()
