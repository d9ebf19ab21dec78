"""Pages for the request interception tests on 127.0.0.1. Each request is
appended to requests.log beside the port file as one line:
"<method> <path> cookie=<Cookie> added=<X-Vel-Added>" (several Cookie
headers joined by " + ").
The pages' scripts report through document.title. /auth asks for HTTP basic
authentication (user "vel", password "secret"); /download.bin is an
attachment of 5000 bytes; /go redirects to /plain; /held answers only
once /release was asked for (or after 30 s); /slow answers after 300 ms,
and /most tells how many /slow requests it held at most at once."""
import base64
import http.server
import os
import threading
import time

import servertool

# FNV-1a (32 bits) over the bytes of /big.bin, with its length.
BIG = """<!DOCTYPE html><html><head><title>Big</title></head><body><script>
fetch('/big.bin').then(r => r.arrayBuffer()).then(b => {
  const a = new Uint8Array(b); let h = 0x811c9dc5;
  for (let i = 0; i < a.length; i++) { h ^= a[i]; h = Math.imul(h, 0x01000193) >>> 0; }
  document.title = 'hash:' + h.toString(16) + ':' + a.length;
}).catch(e => { document.title = 'failed:' + e; });
</script></body></html>"""

BRIDGE = """<!DOCTYPE html><html><head><title>Bridge</title></head><body><script>
function post(text) {
  const x = new XMLHttpRequest();
  x.open('POST', '/client_alert_bridge.htm', true);
  x.onload = () => { document.title = 'bridge:' + x.status + ':' + x.responseText; };
  x.onerror = () => { document.title = 'bridge:error'; };
  x.send(text);
}
post(location.search == '?big' ? 'ClientAlert:' + 'x'.repeat(300000) :
     location.search == '?blob' ? new Blob(['ClientAlert:', new Uint8Array([0, 1, 2, 255]), 'blob']) :
     'ClientAlert:hello \\u00e9t\\u00e9 &=%');
</script></body></html>"""

COOKIE = """<!DOCTYPE html><html><head><title>Cookie</title></head><body><script>
fetch('/set-cookie').then(r => r.text()).then(t =>
  fetch('/echo').then(() => { document.title = 'cookie:' + document.cookie; }));
</script></body></html>"""

# The held request, and requests made while it waits.
PARALLEL = """<!DOCTYPE html><html><head><title>Parallel</title></head><body><script>
const held = fetch('/held').then(r => r.text());
Promise.all([1, 2, 3, 4].map(i => fetch('/echo?' + i).then(r => r.text()))).then(all => {
  document.title = 'parallel:' + all.length;
  return fetch('/release').then(() => held);
}).then(t => { document.title = 'after:' + t; }).catch(e => { document.title = 'failed:' + e; });
</script></body></html>"""

# Twelve slow requests at once, then how many the server held together.
BURST = """<!DOCTYPE html><html><head><title>Burst</title></head><body><script>
Promise.all(Array.from({length: 12}, (_, i) => fetch('/slow?' + i).then(r => r.text())))
  .then(() => fetch('/most')).then(r => r.text()).then(t => { document.title = 'most:' + t; })
  .catch(e => { document.title = 'failed:' + e; });
</script></body></html>"""

# A cookie set just before each of forty requests, a millisecond or so apart.
COOKIE_STEPS = """<!DOCTYPE html><html><head><title>Steps</title></head><body><script>
(async () => {
  const sent = [];
  for (let i = 1; i <= 40; i++) {
    document.cookie = 'step=' + i;
    sent.push(fetch('/echo?step' + i));
    await new Promise(r => setTimeout(r, 1));
  }
  await Promise.all(sent);
  document.title = 'steps:done';
})().catch(e => { document.title = 'failed:' + e; });
</script></body></html>"""

RELEASED = threading.Event()
SLOW_LOCK = threading.Lock()
SLOW = {"now": 0, "most": 0}

PAGES = {
    "/big": BIG,
    "/bridge": BRIDGE,
    "/cookie": COOKIE,
    "/parallel": PARALLEL,
    "/burst": BURST,
    "/cookie-steps": COOKIE_STEPS,
    # A post the handler holds; the page gives it up.
    "/abort": """<!DOCTYPE html><html><head><title>Abort</title></head><body><script>
const x = new XMLHttpRequest(); x.open('POST', '/client_alert_bridge.htm', true); x.send('ClientAlert:hold');
setTimeout(() => { x.abort(); document.title = 'aborted'; }, 500);
</script></body></html>""",
    "/plain": "<!DOCTYPE html><html><head><title>Plain</title></head><body>plain</body></html>",
    "/echo": "echo",
    "/redirected": "<!DOCTYPE html><html><head><title>Redirected</title></head><body></body></html>",
    "/links": """<!DOCTYPE html><html><head><title>Links</title></head><body>
<a id="d" href="/download.bin">download</a>
<script>document.getElementById('d').click();</script></body></html>""",
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def log_request_line(self):
        cookies = " + ".join(self.headers.get_all("Cookie") or [])
        line = "%s %s cookie=%s added=%s\n" % (self.command, self.path, cookies, self.headers.get("X-Vel-Added", ""))
        with open(os.path.join(os.path.dirname(self.server.args.port_file), "requests.log"), "a") as f:
            f.write(line)

    def do_GET(self):
        self.log_request_line()
        path = self.path.split("?")[0]
        if path == "/auth":
            want = "Basic " + base64.b64encode(b"vel:secret").decode()
            if self.headers.get("Authorization", "") != want:
                body = b"<html><head><title>Denied</title></head></html>"
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="Vel realm"')
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            servertool.send_body(self, 200, b"<html><head><title>Authed</title></head></html>", "text/html")
            return
        if path == "/held":
            RELEASED.wait(30)
            servertool.send_body(self, 200, b"held", "text/plain")
            return
        if path == "/release":
            RELEASED.set()
            servertool.send_body(self, 200, b"released", "text/plain")
            return
        if path == "/slow":
            with SLOW_LOCK:
                SLOW["now"] += 1
                SLOW["most"] = max(SLOW["most"], SLOW["now"])
            time.sleep(0.3)
            with SLOW_LOCK:
                SLOW["now"] -= 1
            servertool.send_body(self, 200, b"slow", "text/plain")
            return
        if path == "/most":
            with SLOW_LOCK:
                most = SLOW["most"]
            servertool.send_body(self, 200, str(most).encode(), "text/plain")
            return
        if path == "/go":
            self.send_response(302)
            self.send_header("Location", "/plain")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path == "/download.bin":
            body = bytes(i % 251 for i in range(5000))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="data.bin"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        page = PAGES.get(path)
        body = (page if page is not None else "<html><body>missing</body></html>").encode()
        servertool.send_body(self, 200 if page is not None else 404, body, "text/html; charset=utf-8")

    def do_POST(self):
        self.log_request_line()
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        servertool.send_body(self, 200, b"server", "text/plain")


if __name__ == "__main__":
    servertool.run_http(Handler)
