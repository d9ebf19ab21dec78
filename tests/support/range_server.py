"""An HTTP/1.1 server on 127.0.0.1 for the ranged-download tests: serves a
pattern file and misbehaves on request. Every request is appended to
requests.log beside the port file as "METHOD path range".

Paths (query arguments in brackets):
  /file [size, mode]  size pattern bytes (byte i = i * 7 % 251). HEAD answers
                      Content-Length; GET honours one "bytes=a-b" range with
                      206 and Content-Range. Modes:
                        full-after-first  a range that does not start at 0
                                          answers 200 with the whole file
                        full-always       every range answers 200 with the whole file
                        empty-206         every range answers 206 with no body
                        short-first       the range from byte 0 answers only its
                                          first half
                        no-length         HEAD answers without Content-Length
                        404               every GET answers 404
"""
import os
import re
import urllib.parse
import http.server

import servertool


def pattern(size):
    return bytes((i * 7) % 251 for i in range(size))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        folder = os.path.dirname(self.server.args.port_file)
        with open(os.path.join(folder, "requests.log"), "a") as f:
            f.write("%s %s %s\n" % (self.command, self.path, self.headers.get("Range", "-")))

    def query(self):
        url = urllib.parse.urlparse(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        return url.path, int(q.get("size", "0")), q.get("mode", "")

    def answer(self, code, body, extra=(), length=True, send_body=True):
        self.send_response(code)
        for name, value in extra:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def do_HEAD(self):
        self.record()
        path, size, mode = self.query()
        if mode == "no-length":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return
        self.answer(200, pattern(size), send_body=False)

    def do_GET(self):
        self.record()
        path, size, mode = self.query()
        data = pattern(size)
        if mode == "404":
            self.answer(404, b"not found")
            return
        m = re.match(r"bytes=(\d+)-(\d+)$", self.headers.get("Range", ""))
        if not m:
            self.answer(200, data)
            return
        first, last = int(m.group(1)), min(int(m.group(2)), size - 1)
        if mode == "full-always" or (mode == "full-after-first" and first > 0):
            self.answer(200, data)
            return
        if mode == "short-first" and first == 0:
            last = first + (last - first + 1) // 2 - 1
        block = b"" if mode == "empty-206" else data[first:last + 1]
        self.answer(206, block, [("Content-Range", "bytes %d-%d/%d" % (first, last, size))])


if __name__ == "__main__":
    servertool.run_http(Handler)
