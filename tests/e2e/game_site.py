r"""The local game site of the client's end-to-end test, on 127.0.0.1 with a
free port (written to the port file, tests/support/servertool.py).

One port serves everything, in three ways at once:
  - plain HTTP, and HTTPS (a connection that opens with a TLS handshake is
    answered with TLS; the certificate is made with openssl at start,
    site-cert.pem beside the port file; it names 127.0.0.1 as an address
    and as a DNS name, which is how the engine's Schannel check matches it);
  - as an HTTP proxy: requests with an absolute URL and CONNECT tunnels
    (the tunnel's TLS ends here), so the client reaches the product's fixed
    hosts (update service, web site) through [Config] Proxy.
The host of a request does not matter: the site answers by path.

What it serves (test data of ours, under tests/e2e/site/):
  /chrome4/update.php, /chrome4/debug/update.php
        the update library's manifest. The site offers build --build (a
        copy of --client-exe with a marker appended, and "Build<n>.txt");
        once that program file has been delivered the site answers every
        check with the asking client's own build ("version=" of the query),
        since the copy reports the same build number in its code.
  /chrome4/files/<build>/<path>    the files of that build
  /client/updsvc/settings.xml      the domain list: this site as
                                   "127.0.0.1:<port>" (the default) and two
                                   more domains of the same world,
                                   "game.vel.test" and "vel.test" (reached
                                   through this site as the browser's proxy)
  /client/updsvc/buildver.txt, hashlist.txt       game content package
  /info/client/updsvc/buildver.txt, hashlist.txt  information package
  the package files (site/content/game at "/", site/content/info at "/info/";
                     the game package also holds the item pictures that
                     item_pictures.py makes: single-colour PNG and GIF under
                     "images/data/artifacts/")
  /, /index.php      the login page; POST /login.php -> 302 /main.php
  /main.php          the game page (bridge posts, the coloured block, the
                     chat's page functions and the chat frame, below)
  /cht_data.php      the HTML chat frame (id and name "chat") of the game page
  /main_frame.php    the game page's frame "main_frame": a hidden frame
                     "main_hidden" and a frame "main" (/main_inner.php) that
                     holds the item frame "user_iframe" (/user_iframe.php);
                     the tools' page refresh loads /main_iframe.php into the
                     hidden frame and reloads the item frame
  /popups.php        a page that opens a pop-up of each routed kind
  /user_info.php     player info; /user_conf.php the authorization check
  /echo.php          "OK": the game page's script calls it to show the test
                     (requests.log) what the client's scripts made it do
  /info/client/...   log check, log upload and statistics: "OK"; the query
                     of each statistics report (/info/client/l<id>.php) is
                     also a line of stats-report.log beside the port file
  /client_alert_bridge.htm  never answered by a client: logged as a leak, 404

Every request is appended to requests.log beside the port file as
"<Unix time> <scheme> <host> <method> <path>", and the Cookie line of a
request that has one to cookies.log as "<host> <path> <cookies>". The game
page sets the cookie "kestrelcom". Faults, each a file beside the port file
holding a path prefix: "die-on" (the answer's first half is sent, then the
server process ends: a site that stops answering), "stall" (no answer until
the server stops), "corrupt" (a package file answered one byte short).
Two more files hold orders instead: "log-order" (the order the log check
gets, "l" for a bundle) and "probe-order" (the access probe's answers in
turn, "s" for an answer, "f" for none: a network that blocks the direct
way; without the file the probe is never answered).
Connections that end with an error (the client dropped them) are logged to
errors.log beside it.

The chat's page side (what the client's chat plug-in talks to), steered by
more files beside the port file:
  "chat-queue"   chat texts, one a line (UTF-8, ended by a newline; blank
                 lines are skipped), which the test appends: the game page's
                 clientExchangeGet() hands out the next one not handed out
                 yet on each call (through GET /chat/exchange.php), "" when
                 none waits. A text of the JSON chat is an object such as
                 {"data":{"msg":"Hi","from":"Friend","type":"user",
                 "recipient_list":["Tester"],"ctime":1700000000}}.
  "in-instance"  "true": isInInstance() answers true (through GET
                 /chat/instance.php); anything else, or no file: false.
  "chat-html"    the HTML chat: the frame's chatTextHtml is the file's text
                 with its line breaks removed (chat lines end in
                 "<msg_end>"); no file: "".
  "chat-ignore"  with this file the game page and the chat frame define
                 chatIgnoreRe(), answering the file's first line (nicks
                 separated by "|"); without it neither does.
  "chat-refresh" milliseconds: the chat frame reloads itself after that
                 long, again and again (each load a load end of the frame);
                 no file: it loads once with its page.
What the client makes the chat's page side do is reported to the site: each
call is a GET in requests.log like every request, and a line of
chat-received.log beside the port file (the texts decoded and as they are,
but for line breaks and tabs, written as "\n", "\r" and "\t"):
  clientReceive(text, movie id)       GET /chat/receive.php?movie=&text=
                                      "receive<TAB><movie id><TAB><text>"
  chatRequestData(text, channel)      GET /chat/request.php?channel=&text=
    (of the chat frame)               "request<TAB><channel><TAB><text>"
  the chat frame's input "message"    GET /chat/input.php?value=
    changed (checked every 250 ms)    "input<TAB><value>"
The frame's input starts with the placeholder "Введите сообщение".
The equipment and eating tools' side (the character's items and actions),
steered by files beside the port file:
  "complect-character"  the character's items, one a line, each a list of
                 attr=value fields separated by tabs (id, artikul_id,
                 picture, key, cnt, slot_id, slot_num, boe, dest_slot_id;
                 besides, wear_slot: the slot_id a clothing item gets when
                 put on, "BODY" by default; fill: the cnt a pocket gets from
                 this backpack item, "1" by default). A POST of
                 /user_conf.php?mode=artifacts answers them as <items> with
                 one <item> per line (only to the body <ItemsRequest/>, as
                 the usable items and the uses below); /action_run.php code=PUT_ON / PUT_OFF
                 with artifact_id (and in[slot_num], in[variant_effect])
                 change the file as the game would.
  "complect-action-status"  an HTTP status the action page answers instead
                 of 200, changing nothing.
  "complect-action-delay"  seconds the action page waits before it
                 answers (a slow game, so that a run can be watched).
  "eating-usable"  the usable items in the same line format (id,
                 artikul_id, cnt, filter, picture, action_cnt, title),
                 answered to /user_conf.php?mode=action_artifacts.
  "eating-results" lines "<id>=<result>": the first attribute of the answer
                 to a use of that item (mode=do_action), "1" by default.
  "eating-status"  lines "<id>=<status>": a use of that item is answered
                 with that HTTP status instead of 200 and is not used;
                 the body is that of a use taken (result "1"), so that
                 only the status tells the failure.
  "eating-die-after"  n: the site process ends at the use after the n-th.
Each use of an item is a line "<id><TAB><action_cnt>" of eating-used.log."""
import hashlib
import json
import http.server
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import servertool  # noqa: E402

import item_pictures  # noqa: E402

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")
NICK = "Tester"
USER_ID = "4242"
CONTENT_BUILD = {"game": 7, "info": 3}
MARKER = b"\r\nVEL-SITE-BUILD-%d\r\n"
# Fixed file times of the package lists (Unix seconds).
CONTENT_TIME = 1700000000


def make_certificate(folder):
    cert, key = os.path.join(folder, "site-cert.pem"), os.path.join(folder, "site-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=vel-local-site", "-keyout", key, "-out", cert,
                    "-addext",
                    "subjectAltName=DNS:*.vel.example,DNS:*.vel.test,DNS:vel.test,IP:127.0.0.1,"
                    "DNS:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def package_files(kind):
    """(list path, bytes) of a package's files, sorted by path; the game
    package also holds the item pictures made at start (item_pictures.py)."""
    root = os.path.join(SITE, "content", kind)
    files = list(item_pictures.PICTURES.items()) if kind == "game" else []
    for folder, _, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                files.append((os.path.relpath(full, root).replace(os.sep, "/"), f.read()))
    return sorted(files)


def hash_list(kind):
    files = package_files(kind)
    lines = ["%d" % len(files)]
    for path, body in files:
        lines.append("%s\t%d\t%d\t%s" % (path, CONTENT_TIME, len(body), hashlib.md5(body).hexdigest()))
    return ("\r\n".join(lines) + "\r\n").encode()


class Site:
    """The data of one run: the newer client build and the port."""

    def __init__(self, args):
        self.args = args
        self.folder = os.path.dirname(args.port_file)
        self.port = 0
        self.build = args.build
        self.lock = threading.Lock()
        self.build_files = {}
        if args.client_exe:
            with open(args.client_exe, "rb") as f:
                self.build_files["VelClient.exe"] = f.read() + MARKER % self.build
        self.build_files["Build%d.txt" % self.build] = b"build %d of the local site\r\n" % self.build
        self.probes = 0  # access probes answered so far
        self.exchanged = 0  # lines of "chat-queue" handed out so far
        # The file offered for saving, for the test to compare with.
        with open(os.path.join(self.folder, "download.bin"), "wb") as f:
            f.write(DOWNLOAD_BODY)

    def control(self, name):
        """The path prefix of a fault file, or None."""
        try:
            with open(os.path.join(self.folder, name), encoding="utf-8") as f:
                return f.read().strip() or None
        except OSError:
            return None

    def control_text(self, name):
        """The whole text of a control file, or None."""
        try:
            with open(os.path.join(self.folder, name), encoding="utf-8") as f:
                return f.read()
        except OSError:
            return None

    def next_exchange(self):
        """The next queued chat text not handed out yet, "" when none."""
        with self.lock:
            text = self.control_text("chat-queue") or ""
            lines = [line for line in text.split("\n")[:-1] if line.strip()]
            if self.exchanged >= len(lines):
                return ""
            self.exchanged += 1
            return lines[self.exchanged - 1].rstrip("\r")

    def chat_ignore_script(self):
        text = self.control_text("chat-ignore")
        if text is None:
            return ""
        nicks = (text.splitlines() or [""])[0]
        return "function chatIgnoreRe() { return %s; }" % script_string(nicks)

    def chat_frame(self):
        html = (self.control_text("chat-html") or "").replace("\r", "").replace("\n", "")
        try:
            refresh = int(self.control("chat-refresh") or 0)
        except ValueError:
            refresh = 0
        return page("cht_data.html", CHATHTML=script_string(html), CHATIGNORE=self.chat_ignore_script(),
                    CHATREFRESH=str(max(refresh, 0)))

    def chat_report(self, path, query):
        """A call of the chat's page side, as a line of chat-received.log."""
        values = urllib.parse.parse_qs(query, keep_blank_values=True)

        def value(key):
            text = values.get(key, [""])[0]
            return text.replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")
        fields = {"/chat/receive.php": ["receive", value("movie"), value("text")],
                  "/chat/request.php": ["request", value("channel"), value("text")],
                  "/chat/input.php": ["input", value("value")]}[path]
        with self.lock:
            with open(os.path.join(self.folder, "chat-received.log"), "a", encoding="utf-8") as f:
                f.write("\t".join(fields) + "\n")

    def stats_report(self, query):
        """A statistics report's query, as a line of stats-report.log."""
        with self.lock:
            with open(os.path.join(self.folder, "stats-report.log"), "a", encoding="utf-8") as f:
                f.write(query + "\n")

    def delivered(self):
        return os.path.exists(os.path.join(self.folder, "delivered"))

    def manifest(self, query):
        version = urllib.parse.parse_qs(query).get("version", ["0"])[0]
        if self.delivered() or not self.args.client_exe:
            return ("quillpatch 1\nbuild %d\n" % max(int(version), 0)).encode()
        lines = ["quillpatch 1", "build %d" % self.build, "base files/%d/" % self.build]
        for path, body in sorted(self.build_files.items()):
            lines.append("file %d %s %s" % (len(body), hashlib.sha256(body).hexdigest(), path))
        return ("\n".join(lines) + "\n").encode()

    def settings_xml(self):
        return ('<?xml version="1.0" encoding="UTF-8"?>\r\n<Settings>\r\n'
                '  <Domains DefaultTechWorldId="1">\r\n'
                '    <Domain Host="127.0.0.1:%d" Caption="Local world" ShortName="LW" '
                'GameWorldId="1" TechWorldId="1"/>\r\n'
                '    <Domain Host="game.vel.test" Caption="Local world 2" ShortName="LW2" '
                'GameWorldId="1" TechWorldId="2"/>\r\n'
                '    <Domain Host="vel.test" Caption="Local world 3" ShortName="LW3" '
                'GameWorldId="1" TechWorldId="2"/>\r\n'
                '  </Domains>\r\n</Settings>\r\n' % self.port).encode()


def script_string(text):
    """text as a script string literal that may stand inside a <script>."""
    return json.dumps(text).replace("</", "<\\/")


def page(name, **values):
    with open(os.path.join(SITE, "pages", name), encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("@%s@" % key, value)
    return text.encode()


DOWNLOAD_BODY = b"PK\x05\x06" + b"\x00" * 18 + b"map of the world " * 4000


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scheme = "http"

    def log_message(self, *args):
        pass

    def setup(self):
        # A connection that opens with a TLS handshake record is served
        # with TLS (direct HTTPS, or the inside of a CONNECT tunnel).
        self.connection = self.request
        try:
            # Headers and body leave in two writes: with Nagle's algorithm on,
            # the body would wait for the client's delayed acknowledgement
            # (40 ms on Linux) on every reused connection. Web servers turn
            # it off on their connections, as this one does.
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.connection.settimeout(60)
            first = self.connection.recv(1, socket.MSG_PEEK)
            if first == b"\x16":
                self.connection = self.server.tls.wrap_socket(self.connection, server_side=True)
                self.scheme = "https"
        except (OSError, ssl.SSLError):
            pass
        self.rfile = self.connection.makefile("rb", self.rbufsize)
        self.wfile = socketserver._SocketWriter(self.connection)

    def target(self):
        """(host, path, query) of the request, absolute or relative."""
        parts = urllib.parse.urlsplit(self.path)
        host = parts.netloc or self.headers.get("Host", "")
        return host, parts.path or "/", parts.query

    def note(self, host, path):
        with self.server.site.lock:
            with open(os.path.join(self.server.site.folder, "requests.log"), "a", encoding="utf-8") as f:
                f.write("%.3f %s %s %s %s\n" % (time.time(), self.scheme, host, self.command, self.path
                                                 if not urllib.parse.urlsplit(self.path).netloc else path))

    def do_CONNECT(self):
        self.note(self.path, "")
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        Handler(self.connection, self.client_address, self.server)

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        self.body = self.rfile.read(length) if length else b""
        self.dispatch()

    def dispatch(self):
        host, path, query = self.target()
        self.note(host, path)
        with self.server.site.lock:
            with open(os.path.join(self.server.site.folder, "agents.log"), "a", encoding="utf-8") as f:
                f.write("%s %s\n" % (path, self.headers.get("User-Agent", "")))
        cookie = self.headers.get("Cookie")
        if cookie:
            with self.server.site.lock:
                with open(os.path.join(self.server.site.folder, "cookies.log"), "a", encoding="utf-8") as f:
                    f.write("%s %s %s\n" % (host, path, cookie))
        site = self.server.site
        stall = site.control("stall")
        if stall and path.startswith(stall):
            while not os.path.exists(site.args.stop_file):
                time.sleep(0.1)
            self.close_connection = True
            return
        status, body, kind, headers = self.route(path, query)
        die_on = site.control("die-on")
        if die_on and path.startswith(die_on):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            os._exit(0)
        self.send_response(status)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        if path.startswith("/chrome4/files/") and path.endswith("/VelClient.exe") and status == 200:
            open(os.path.join(site.folder, "delivered"), "w").close()

    def route(self, path, query):
        site = self.server.site
        html, text = "text/html; charset=utf-8", "text/plain"
        if path in ("/chrome4/update.php", "/chrome4/debug/update.php"):
            return 200, site.manifest(query), text, []
        if path.startswith("/chrome4/files/"):
            build, _, name = urllib.parse.unquote(path[len("/chrome4/files/"):]).partition("/")
            body = site.build_files.get(name) if build == str(site.build) else None
            return (200, body, "application/octet-stream", []) if body is not None else self.missing()
        if path == "/client/updsvc/settings.xml":
            return 200, site.settings_xml(), "text/xml", []
        for prefix, kind in (("/info/client/updsvc/", "info"), ("/client/updsvc/", "game")):
            if path == prefix + "buildver.txt":
                return 200, b"%d\r\n" % CONTENT_BUILD[kind], text, []
            if path == prefix + "hashlist.txt":
                return 200, hash_list(kind), text, []
        if path in ("/", "/index.php"):
            return 200, page("login.html"), html, []
        if path == "/login.php":
            return 302, b"", html, [("Location", "/main.php"), ("Set-Cookie", "vel_session=1; Path=/")]
        if path == "/main.php":
            # The game's own cookie, which the client keeps across its runs
            # (Chromium's jar of a run is gone with it).
            return 200, page("main.html", NICK=NICK, USERID=USER_ID, CHATIGNORE=site.chat_ignore_script()), html, [
                ("Set-Cookie", "kestrelcom=Kept42; Path=/; Max-Age=86400; Secure; HttpOnly")]
        if path == "/cht_data.php":
            return 200, site.chat_frame(), html, [("Cache-Control", "no-store")]
        if path == "/chat/exchange.php":
            return 200, site.next_exchange().encode(), "text/plain; charset=utf-8", [("Cache-Control", "no-store")]
        if path == "/chat/instance.php":
            answer = b"true" if site.control("in-instance") == "true" else b"false"
            return 200, answer, text, [("Cache-Control", "no-store")]
        if path in ("/chat/receive.php", "/chat/request.php", "/chat/input.php"):
            site.chat_report(path, query)
            return 200, b"OK", text, [("Cache-Control", "no-store")]
        if path == "/main_frame.php":
            return 200, (b'<!DOCTYPE html><iframe name="main_hidden" src="about:blank"></iframe>'
                         b'<iframe name="main" src="/main_inner.php"></iframe>'), html, []
        if path == "/main_inner.php":
            return 200, b'<!DOCTYPE html><iframe name="user_iframe" src="/user_iframe.php"></iframe>', html, []
        if path in ("/user_iframe.php", "/main_iframe.php"):
            return 200, b"<!DOCTYPE html><p>items</p>", html, [("Cache-Control", "no-store")]
        if path == "/popups.php":
            return 200, page("popups.html"), html, []
        if path == "/user_info.php":
            nick = urllib.parse.parse_qs(query).get("nick", [NICK])[0]
            return 200, page("user_info.html", NICK=nick), html, []
        if path == "/action_run.php":
            return complect_action(site, query) + ("text/plain", [("Cache-Control", "no-store")])
        if path == "/user_conf.php" and (answer := complect_user_conf(site, query, self)) is not None:
            return answer + ("text/xml", [("Cache-Control", "no-store")])
        if path == "/user_conf.php":
            return 200, b"<html><body>authorized</body></html>", html, []
        if path == "/news.php":
            return 200, b"<html><head><title>News</title></head><body>news</body></html>", html, []
        if path == "/echo.php":
            return 200, b"OK", text, []
        if path == "/files/map.zip":
            # A file the page offers for saving (the client's downloads).
            return 200, DOWNLOAD_BODY, "application/zip", [
                ("Content-Disposition", 'attachment; filename="map.zip"')]
        if path == "/torrents/settings.xml" and site.control("probe-order"):
            # The access probe's answers in turn ("s" an answer, else none).
            with site.lock:
                turn, site.probes = site.probes, site.probes + 1
            order = site.control("probe-order")
            if turn < len(order) and order[turn] == "s":
                return 200, b"<Settings/>\r\n", "text/xml", []
            return self.missing()
        if path == "/info/client/cl.php" and site.control("log-order"):
            # The log check's answer: a new hash, then the order.
            return 200, ("H1\r\n%s\r\n" % site.control("log-order")).encode(), text, []
        if path.startswith("/info/client/l") and path.endswith(".php") and path[14:-4].isdigit():
            site.stats_report(query)
        if path.startswith("/info/client/"):
            return 200, b"OK", text, []
        if path == "/client_alert_bridge.htm":
            return self.missing()
        return self.package_file(path)

    def package_file(self, path):
        kind, relative = ("info", path[len("/info/"):]) if path.startswith("/info/") else ("game", path[1:])
        for name, body in package_files(kind):
            if name.upper() == urllib.parse.unquote(relative).upper():
                corrupt = self.server.site.control("corrupt")
                if corrupt and path.startswith(corrupt):
                    body = body[:-1]
                kinds = {".JS": "application/javascript", ".CSS": "text/css"}
                return 200, body, kinds.get(os.path.splitext(name)[1].upper(), "application/octet-stream"), [
                    ("Last-Modified", time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(CONTENT_TIME)))]
        return self.missing()

    def missing(self):
        return 404, b"<html><body>not found</body></html>", "text/html", []



# ---------------------------------------------------------------- equipment and eating tools

def read_item_lines(text):
    """Items of the tools' line format: a list of attribute dicts."""
    items = []
    for line in (text or "").splitlines():
        if line.strip():
            items.append(dict(field.split("=", 1) for field in line.split("\t") if "=" in field))
    return items


def write_item_lines(items):
    return "".join("\t".join("%s=%s" % pair for pair in item.items()) + "\n" for item in items)


def items_xml(items, keys, root_attrs=""):
    from xml.sax.saxutils import quoteattr
    rows = []
    for item in items:
        rows.append("<item %s/>" % " ".join("%s=%s" % (key, quoteattr(item[key])) for key in keys if key in item))
    return ('<?xml version="1.0" encoding="utf-8"?><items%s>%s</items>' % (root_attrs, "".join(rows))).encode()


CHARACTER_KEYS = ("id", "artikul_id", "picture", "key", "cnt", "slot_id", "slot_num", "boe", "dest_slot_id")
USABLE_KEYS = ("id", "artikul_id", "cnt", "filter", "picture", "action_cnt", "title")


def complect_action(site, query):
    """PUT_ON / PUT_OFF of /action_run.php on the character file."""
    values = urllib.parse.parse_qs(query, keep_blank_values=True)
    delay = site.control("complect-action-delay")
    if delay:
        time.sleep(float(delay))
    status = site.control("complect-action-status")
    if status:
        return int(status), b"refused"
    code, item_id = values.get("code", [""])[0], values.get("artifact_id", [""])[0]
    with site.lock:
        path = os.path.join(site.folder, "complect-character")
        items = read_item_lines(site.control_text("complect-character"))
        item = next((i for i in items if i.get("id") == item_id), None)
        if item is None:
            return 200, b"no such item"
        if code == "PUT_OFF":
            if item.get("slot_id") in ("EFFECT", "VARIANT_EFFECT"):
                items.remove(item)
            else:
                item["slot_id"] = ""
        elif code == "PUT_ON":
            slot = values.get("in[slot_num]", [""])[0]
            if not slot:
                item["slot_id"] = item.get("wear_slot", "BODY")
            else:
                kind = "VARIANT_EFFECT" if values.get("in[variant_effect]", [""])[0] == "1" else "EFFECT"
                pocket = next((i for i in items if i.get("slot_id") == kind and i.get("slot_num") == slot), None)
                if pocket is None:
                    pocket = {"id": "%s-p%s" % (item_id, slot), "artikul_id": item.get("artikul_id", ""),
                              "picture": item.get("picture", ""), "slot_id": kind, "slot_num": slot}
                    items.append(pocket)
                pocket["cnt"] = item.get("fill", "1")
        with open(path, "w", encoding="utf-8") as f:
            f.write(write_item_lines(items))
    return 200, b"OK"


ITEMS_REQUEST = b'<?xml version="1.0" encoding="utf-8"?><ItemsRequest/>'


def complect_user_conf(site, query, handler):
    """(status, body) of the item list, the usable items and an item's use;
    None: not ours. Each is answered only to a POST of the items request, as
    the game does (anything else gets the plain page, which holds no items)."""
    mode = urllib.parse.parse_qs(query).get("mode", [""])[0]
    if handler.command != "POST" or getattr(handler, "body", b"") != ITEMS_REQUEST:
        return None
    if mode == "artifacts":
        return 200, items_xml(read_item_lines(site.control_text("complect-character")), CHARACTER_KEYS)
    if mode == "action_artifacts":
        return 200, items_xml(read_item_lines(site.control_text("eating-usable")), USABLE_KEYS)
    if mode == "do_action":
        values = urllib.parse.parse_qs(query, keep_blank_values=True)
        item_id = values.get("artifact_id", [""])[0]
        statuses = dict(line.split("=", 1) for line in (site.control_text("eating-status") or "").splitlines()
                        if "=" in line)
        if item_id in statuses:
            return int(statuses[item_id]), items_xml([], (), ' result="1"')
        with site.lock:
            used = len(read_item_lines(site.control_text("eating-used.log")))
            die_after = site.control("eating-die-after")
            if die_after is not None and used >= int(die_after):
                handler.connection.close()
                os._exit(0)
            with open(os.path.join(site.folder, "eating-used.log"), "a", encoding="utf-8") as f:
                f.write("id=%s\taction_cnt=%s\n" % (item_id, values.get("action_cnt", [""])[0]))
        results = dict(line.split("=", 1) for line in (site.control_text("eating-results") or "").splitlines()
                       if "=" in line)
        return 200, items_xml([], (), ' result="%s"' % results.get(item_id, "1"))
    return None


class SiteServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A connection that the client or its engine dropped (a closed tab,
        # an ended program) is ordinary here: its trace goes to errors.log
        # beside the request log instead of the terminal.
        with open(os.path.join(self.site.folder, "errors.log"), "a", encoding="utf-8") as f:
            f.write("%s %s:%d\n%s\n" % (time.strftime("%H:%M:%S"), client_address[0],
                                         client_address[1], traceback.format_exc()))


def main():
    def extra(parser):
        parser.add_argument("--client-exe", default="", help="VelClient.exe of the newer build")
        parser.add_argument("--build", type=int, default=14)
    args = servertool.parse_args(extra)
    site = Site(args)
    server = SiteServer(("127.0.0.1", 0), Handler)
    server.site = site
    server.tls = make_certificate(site.folder)
    site.port = server.server_address[1]
    servertool.serve(server, args)


if __name__ == "__main__":
    main()
