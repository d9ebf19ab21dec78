"""An HTTP/1.1 server on 127.0.0.1 that captures POST requests for the
statistics sender tests. Every request is written to req-<n>.txt in the
server's folder (the folder of the port file): the request line, the header
lines as received, an empty line and the raw body. Paths starting with
/fail are answered with status 500, all others with 200 "ok"."""
import http.server
import os
import threading

import servertool


def main():
    args = servertool.parse_args()
    folder = os.path.dirname(os.path.abspath(args.port_file))
    lock = threading.Lock()
    counter = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length else b""
            with lock:
                counter[0] += 1
                n = counter[0]
            head = self.requestline + "\r\n" + "".join(
                "%s: %s\r\n" % (k, v) for k, v in self.headers.items())
            tmp = os.path.join(folder, "req-%d.tmp" % n)
            with open(tmp, "wb") as f:
                f.write(head.encode("latin-1") + b"\r\n" + body)
            os.replace(tmp, os.path.join(folder, "req-%d.txt" % n))
            status = 500 if self.path.startswith("/fail") else 200
            answer = b"ok"
            self.send_response(status)
            self.send_header("Content-Length", str(len(answer)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(answer)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    servertool.serve(server, args)


if __name__ == "__main__":
    main()
