"""The benchmark's page of 100 small scripts from a server on 127.0.0.1:
/many?<run> and /r/<run>-<i>.js (each script counts itself)."""
import http.server
import sys
import os

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "support"))
import servertool  # noqa: E402


def answer(handler, status, body, content_type):
    """Status line, headers and body in one write (no small second packet
    waiting for the first one's acknowledgement)."""
    head = ("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
            % (status, "OK" if status == 200 else "Not Found", content_type, len(body)))
    handler.wfile.write(head.encode() + body)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/many":
            run = query or "0"
            scripts = "".join('<script src="/r/%s-%d.js"></script>' % (run, i) for i in range(100))
            body = ("<!DOCTYPE html><html><head><title>Many</title>" + scripts +
                    "</head><body><script>window.onload = () => { document.title = 'done:' + "
                    "performance.now().toFixed(3) + ':' + window.c; };</script></body></html>").encode()
            answer(self, 200, body, "text/html")
        elif path.startswith("/r/"):
            answer(self, 200, b"window.c=(window.c||0)+1;", "text/javascript")
        else:
            answer(self, 404, b"", "text/plain")


if __name__ == "__main__":
    servertool.run_http(Handler)
