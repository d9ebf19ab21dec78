"""Game pages for the tab and bridge tests on 127.0.0.1. The pages post to
the client's bridge ("/client_alert_bridge.htm" of their own origin), which
the client answers itself: a bridge request that reaches this server is
written to requests.log (it must never happen). /protected asks for HTTP
basic authentication (realm "Club") and logs the Authorization header it
gets. Every request line goes to requests.log beside the port file."""
import base64
import http.server
import os

import servertool

POST = """function post(text) {
  var x = new XMLHttpRequest(); x.open("POST", "/client_alert_bridge.htm", false);
  x.send("ClientAlert:" + text); return x.status; }"""

PAGES = {
    # The nick, then a numbered series of plug-in texts; the title tells
    # that the page went through all of them (every answer 200).
    "/game": """<!DOCTYPE html><html><head><title>Game</title><script>%s
var ok = post("Nick:Fox") == 200;
var count = parseInt((location.search.match(/n=(\\d+)/) || [0, 100])[1]);
for (var i = 0; i < count; i++) ok = post("Seq:" + i) == 200 && ok;
document.title = ok ? "posted" : "refused";
</script></head><body><p>The game page with a needle in it.</p></body></html>""" % POST,
    # The benchmark page: burst(n) posts n texts and then "Done:"; ping(n)
    # posts "Ping:k" and waits for the client to call pong(k), n times,
    # then posts the round-trip times in ms.
    "/bench": """<!DOCTYPE html><html><head><title>Bench</title><script>%s
function burst(n) { for (var i = 0; i < n; i++) post("Seq:" + i); post("Done:" + n); }
var times = [], left = 0, t0 = 0;
function ping(n) { times = []; left = n; next(); }
function next() { t0 = performance.now(); post("Ping:" + left); }
function pong(k) { times.push(performance.now() - t0); if (--left > 0) next();
  else post("Times:" + times.join(",")); }
</script></head><body>bench</body></html>""" % POST,
    "/quiet": """<!DOCTYPE html><html><head><title>Quiet</title><script>%s</script></head>
<body><p>Nothing but a needle and some hay.</p></body></html>""" % POST,
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def log(self, line):
        with open(os.path.join(os.path.dirname(self.server.args.port_file), "requests.log"), "a") as f:
            f.write(line + "\n")

    def do_POST(self):
        self.log(self.requestline)
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        servertool.send_body(self, 404, b"not here")

    def do_GET(self):
        self.log(self.requestline)
        path = self.path.split("?")[0]
        if path == "/protected":
            auth = self.headers.get("Authorization", "")
            self.log("Authorization: " + auth)
            if auth == "Basic " + base64.b64encode(b"fox:secret").decode():
                body = b"<html><head><title>Welcome</title></head><body>in</body></html>"
                servertool.send_body(self, 200, body, "text/html; charset=utf-8")
                return
            body = b"<html><head><title>Denied</title></head><body>no</body></html>"
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="Club"')
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        page = PAGES.get(path)
        body = (page if page is not None else "<html><body>missing</body></html>").encode()
        servertool.send_body(self, 200 if page is not None else 404, body, "text/html; charset=utf-8")


if __name__ == "__main__":
    servertool.run_http(Handler)
