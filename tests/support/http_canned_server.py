"""An HTTP/1.1 server on 127.0.0.1 with canned answers for the HTTP client
tests, good and bad ones. With --tls it serves HTTPS with a certificate for
127.0.0.1 issued by a CA made with openssl in the server's folder (ca.pem);
other-ca.pem there is an unrelated CA. --cert chooses another certificate:
self-signed (for 127.0.0.1, its own issuer: self-signed.pem), wrong-name
(issued by the CA for other.test) or expired (issued by the CA for
127.0.0.1, valid for one day in 2020). --ca-from takes the CA (ca.pem,
ca.key) from another server's folder instead of making one, so that one
trusted CA serves several servers.

Paths (query arguments in brackets):
  /hello                      200 "hello"
  /peer                       the client's port (which connection asked)
  /echo                       the request's bytes (request line, header lines as
                              received, body) as the body
  /file [size, lm]            size pattern bytes, Last-Modified lm (Unix
                              seconds); honours If-Modified-Since and Range
  /ignore-ims [lm]            200 "fresh" with Last-Modified lm, whatever is asked
  /redirect [n]               n redirects (302 with a body) before 200 "final"
  /gzip                       a gzip-encoded text
  /chunked-trailer            a chunked body followed by a trailer line
  /lower-date                 200 with its Date header named in lower case
  /status [code]              that status with a short body
  /close-early                announces 100 bytes, sends 10, closes
  /short-length               announces 5 bytes, sends 10, closes
  /garbage                    no HTTP answer at all
  /bad-header                 a header line without a colon
  /trickle [n, delay]         n bytes, one every delay seconds
  /hold [ms, until]           answers after ms; with until, as soon as until
                              /hold requests have been served at once (at
                              most ms); /stats gives the largest number of
                              /hold requests served at once and their total
                              ([reset] starts counting afresh)
  /holders [reset]            how many connections have asked /hold ([reset]
                              starts counting afresh)
"""
import gzip
import http.server
import os
import shutil
import ssl
import subprocess
import threading
import time
import urllib.parse
from email.utils import formatdate, parsedate_to_datetime

import servertool

DEFAULT_LM = 1600000000


class Stats:
    lock = threading.Condition()
    current = 0
    peak = 0
    total = 0
    holders = set()  # client ports of the /hold requests


def pattern(size):
    block = bytes(i % 251 for i in range(251))
    return (block * (size // 251 + 1))[:size]


class RecordingReader:
    """Keeps the raw lines the request parser reads."""

    def __init__(self, stream):
        self.stream = stream
        self.lines = []

    def readline(self, *args):
        line = self.stream.readline(*args)
        self.lines.append(line)
        return line

    def __getattr__(self, name):
        return getattr(self.stream, name)


class Handler(servertool.Answering, http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def parse_request(self):
        stream = self.rfile
        self.rfile = RecordingReader(stream)
        try:
            return super().parse_request()
        finally:
            self.raw_headers = b"".join(self.rfile.lines)
            self.rfile = stream

    def args(self):
        query = urllib.parse.urlsplit(self.path).query
        return {k: v[0] for k, v in urllib.parse.parse_qs(query).items()}

    def route(self):
        return urllib.parse.urlsplit(self.path).path

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def raw(self, data, close=True):
        self.wfile.write(data)
        self.wfile.flush()
        if close:
            self.close_connection = True

    def do_GET(self):
        self.dispatch(head=False)

    def do_HEAD(self):
        self.dispatch(head=True)

    def do_POST(self):
        self.dispatch(head=False)

    def dispatch(self, head):
        body = self.read_body()
        handler = getattr(self, "route_" + self.route().strip("/").replace("-", "_"), None)
        if handler is None:
            self.answer(404, b"not found", head=head)
        else:
            handler(head, body)

    def route_hello(self, head, body):
        self.answer(200, b"hello", [("Content-Type", "text/plain")], head)

    def route_peer(self, head, body):
        self.answer(200, str(self.client_address[1]).encode(), [("Content-Type", "text/plain")], head)

    def route_echo(self, head, body):
        text = self.requestline.encode("latin-1") + b"\r\n" + self.raw_headers + body
        self.answer(200, text, [("Content-Type", "text/plain")], head)

    def route_file(self, head, body):
        args = self.args()
        data = pattern(int(args.get("size", "1000")))
        lm = int(args.get("lm", DEFAULT_LM))
        headers = [("Last-Modified", formatdate(lm, usegmt=True)), ("Accept-Ranges", "bytes")]
        ims = self.headers.get("If-Modified-Since")
        if ims and parsedate_to_datetime(ims).timestamp() >= lm:
            self.send_response(304)
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            return
        ranges = self.headers.get("Range")
        if ranges and ranges.startswith("bytes="):
            first, last = ranges[6:].split("-")
            first, last = int(first), min(int(last), len(data) - 1)
            headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, len(data))))
            self.answer(206, data[first:last + 1], headers, head)
            return
        self.answer(200, data, headers, head)

    def route_ignore_ims(self, head, body):
        lm = int(self.args().get("lm", DEFAULT_LM))
        self.answer(200, b"fresh", [("Last-Modified", formatdate(lm, usegmt=True))], head)

    def route_redirect(self, head, body):
        n = int(self.args().get("n", "1"))
        if n > 0:
            self.answer(302, b"moved", [("Location", "/redirect?n=%d" % (n - 1)),
                                        ("X-Hop", str(n))], head)
        else:
            self.answer(200, b"final", [("X-Final", "yes")], head)

    def route_gzip(self, head, body):
        text = b"gzip body " * 100
        self.answer(200, gzip.compress(text), [("Content-Encoding", "gzip")], head)

    def route_chunked_trailer(self, head, body):
        self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Checksum\r\n"
                 b"X-Before: 1\r\n\r\n6\r\nhello \r\n5\r\nworld\r\n0\r\nX-Checksum: abc\r\n\r\n",
                 close=False)

    def route_lower_date(self, head, body):
        self.raw(b"HTTP/1.1 200 OK\r\ndate: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
                 b"Content-Length: 2\r\n\r\nok", close=False)

    def route_status(self, head, body):
        self.answer(int(self.args().get("code", "500")), b"server error", [], head)

    def route_close_early(self, head, body):
        self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")

    def route_short_length(self, head, body):
        self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n0123456789")

    def route_garbage(self, head, body):
        self.raw(b"garbage\r\n\r\n")

    def route_bad_header(self, head, body):
        self.raw(b"HTTP/1.1 200 OK\r\nthis is not a header\r\nContent-Length: 2\r\n\r\nok")

    def route_trickle(self, head, body):
        args = self.args()
        n, delay = int(args.get("n", "10")), float(args.get("delay", "0.5"))
        self.raw(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n, close=False)
        try:
            for _ in range(n):
                time.sleep(delay)
                self.raw(b"x", close=False)
        except OSError:
            pass
        self.close_connection = True

    def route_hold(self, head, body):
        # With until, the requests wait for each other (a barrier), so the
        # number served at once does not depend on how fast the machine is.
        args = self.args()
        limit = int(args.get("ms", "500")) / 1000.0
        until = int(args.get("until", "0"))
        with Stats.lock:
            Stats.current += 1
            Stats.total += 1
            Stats.peak = max(Stats.peak, Stats.current)
            Stats.holders.add(self.client_address[1])
            Stats.lock.notify_all()
            if until:
                Stats.lock.wait_for(lambda: Stats.peak >= until, timeout=limit)
        if not until:
            time.sleep(limit)
        with Stats.lock:
            Stats.current -= 1
        self.answer(200, b"held", [], head)

    def route_stats(self, head, body):
        with Stats.lock:
            text = "peak=%d total=%d" % (Stats.peak, Stats.total)
            if "reset" in self.args():
                Stats.peak = Stats.total = 0
        self.answer(200, text.encode(), [], head)

    def route_holders(self, head, body):
        with Stats.lock:
            text = str(len(Stats.holders))
            if "reset" in self.args():
                Stats.holders.clear()
        self.answer(200, text.encode(), [], head)


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 128
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that go away early are part of the tests


def make_certificates(folder, kind, ca_from=None):
    """A CA (or the one of ca_from), an unrelated CA and the server
    certificate of that kind (server.pem, server.key)."""
    def run(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for name in ("ca", "other-ca"):
        if name == "ca" and ca_from:
            for part in ("ca.pem", "ca.key"):
                shutil.copy(os.path.join(ca_from, part), os.path.join(folder, part))
            continue
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=Vel Test %s" % name, "-keyout", name + ".key", "-out", name + ".pem",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    host = "other.test" if kind == "wrong-name" else "127.0.0.1"
    names = "DNS:other.test" if kind == "wrong-name" else "IP:127.0.0.1,DNS:127.0.0.1"
    if kind == "self-signed":
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + host,
            "-keyout", "server.key", "-out", "server.pem", "-addext", "subjectAltName=" + names,
            "-addext", "extendedKeyUsage=serverAuth")
        shutil.copy(os.path.join(folder, "server.pem"), os.path.join(folder, "self-signed.pem"))
        return
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + host,
        "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=%s\n"
                "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" % names)
    if kind != "expired":
        run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem")
        return
    # x509 cannot date a certificate back: openssl's small CA can.
    with open(os.path.join(folder, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nserial = serial.txt\n"
                "new_certs_dir = .\ndefault_md = sha256\npolicy = any\n[any]\n"
                "commonName = supplied\n")
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "serial.txt"), "w") as f:
        f.write("01\n")
    run("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key",
        "-in", "server.csr", "-out", "server.pem", "-startdate", "20200101000000Z",
        "-enddate", "20200102000000Z", "-extfile", "server.ext", "-notext")


def main():
    def options(parser):
        parser.add_argument("--tls", action="store_true")
        parser.add_argument("--cert", default="issued",
                            choices=("issued", "self-signed", "wrong-name", "expired"))
        parser.add_argument("--ca-from")
    args = servertool.parse_args(options)
    server = Server(("127.0.0.1", 0), Handler)
    if args.tls:
        folder = os.path.dirname(args.port_file)
        make_certificates(folder, args.cert, args.ca_from)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "server.pem"),
                                os.path.join(folder, "server.key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    servertool.serve(server, args)


if __name__ == "__main__":
    main()
