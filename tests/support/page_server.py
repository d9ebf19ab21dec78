"""Test pages for the browser tests on 127.0.0.1: GET /<name> answers the
page of that name (HTML, 200), /missing answers 404; every request line is
appended to requests.log beside the port file, and the path with the
request's User-Agent and Accept-Language to headers.log ("path|agent|
languages"). The pages under /cacheable may be kept for an hour."""
import http.server
import os

import servertool

PAGES = {
    # A red block at the top left, text and a form; the button turns the
    # block blue and sets the title to what the field holds.
    "/block": """<!DOCTYPE html><html><head><title>Block</title>
<style>body{margin:0;background:#fff;font:16px sans-serif}
#block{position:absolute;left:0;top:0;width:120px;height:120px;background:rgb(255,0,0)}
#text{position:absolute;left:10px;top:140px}
#form{position:absolute;left:10px;top:180px}
#field{width:150px;height:24px}
#btn{position:absolute;left:200px;top:20px;width:120px;height:60px}</style></head>
<body><div id="block"></div><p id="text">Hello from the page</p>
<form id="form" onsubmit="return false"><input id="field" autocomplete="off"></form>
<button id="btn" onclick="document.getElementById('block').style.background='rgb(0,0,255)';
document.title='clicked:'+document.getElementById('field').value">Press</button>
</body></html>""",
    "/plain": "<!DOCTYPE html><html><head><title>Plain</title></head><body>plain</body></html>",
    # confirm() when the button is pressed; the answer becomes the title.
    "/confirm": """<!DOCTYPE html><html><head><title>Confirm</title></head><body style="margin:0">
<button id="b" style="width:200px;height:100px"
onclick="document.title='answer:'+confirm('Proceed?')">Ask</button></body></html>""",
    # window.open when the button is pressed.
    "/opener": """<!DOCTYPE html><html><head><title>Opener</title></head><body style="margin:0">
<button id="b" style="width:200px;height:100px"
onclick="window.open('/plain','second','width=300,height=200')">Open</button></body></html>""",
    # A link, a field and some text, for the context menu.
    "/menu": """<!DOCTYPE html><html><head><title>Menu</title></head><body style="margin:0">
<a id="l" href="/plain" style="position:absolute;left:0;top:0;width:200px;height:50px;display:block">Link</a>
<input id="f" style="position:absolute;left:0;top:100px;width:200px;height:30px">
<p id="t" style="position:absolute;left:0;top:200px;margin:0">Some words</p></body></html>""",
    # Links for the engine's callbacks (a page, a mail address, a page the
    # program cancels), a field that shows the code of a key it gets, and a
    # console warning.
    "/callbacks": """<!DOCTYPE html><html><head><title>Callbacks</title></head><body style="margin:0">
<a id="l" href="/plain" style="position:absolute;left:0;top:0;width:200px;height:40px;display:block">Page</a>
<a id="m" href="mailto:someone@example.test" style="position:absolute;left:0;top:60px;width:200px;height:40px;display:block">Mail</a>
<a id="c" href="/plain?cancelme=1" style="position:absolute;left:0;top:120px;width:200px;height:40px;display:block">Cancelled</a>
<input id="f" style="position:absolute;left:0;top:180px;width:200px;height:30px"
onkeydown="document.title='code:'+event.keyCode">
<script>console.warn('callbacks ready', 42)</script></body></html>""",
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        folder = os.path.dirname(self.server.args.port_file)
        with open(os.path.join(folder, "requests.log"), "a") as f:
            f.write(self.requestline + "\n")
        with open(os.path.join(folder, "headers.log"), "a") as f:
            f.write("%s|%s|%s\n" % (self.path, self.headers.get("User-Agent", ""),
                                    self.headers.get("Accept-Language", "")))
        path = self.path.split("?")[0]
        if path.startswith("/cacheable"):
            body = b"<!DOCTYPE html><html><head><title>Kept</title></head><body>kept</body></html>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Cache-Control", "public, max-age=3600")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        page = PAGES.get(path)
        body = (page if page is not None else "<html><body>missing</body></html>").encode()
        servertool.send_body(self, 200 if page is not None else 404, body, "text/html; charset=utf-8")


if __name__ == "__main__":
    servertool.run_http(Handler)
