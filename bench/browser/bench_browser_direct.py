"""Drives the same Chromium directly over the DevTools protocol, with the
same switches the stand-in uses: navigate → load event, and a script round
trip (Runtime.evaluate that sets the title, until its reply). Standard
library only, with a tiny WebSocket client and the start of a headless
Chromium that the other direct references share.
  bench_browser_direct.py <chromium> <page url> <runs>
Prints "navigate <median ms>" and "script <median ms>"."""
import base64
import contextlib
import json
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time


class WebSocket:
    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (path, port, key)).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.sock.recv(4096)
        self.buf = self.buf.split(b"\r\n\r\n", 1)[1]

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i & 3] for i, b in enumerate(data)))

    def _read(self, n):
        while len(self.buf) < n:
            self.buf += self.sock.recv(1 << 16)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            if b0 & 0x0F in (9, 10):
                continue
            message += payload
            if b0 & 0x80:
                return json.loads(message)


class Session:
    def __init__(self, ws):
        self.ws, self.next_id = ws, 0

    def send(self, method, params=None, session=None):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        self.ws.send(json.dumps(msg))
        return self.next_id

    def call(self, method, params=None, session=None):
        want = self.send(method, params, session)
        while True:
            m = self.ws.recv()
            if m.get("id") == want:
                return m.get("result", {})

    def wait_event(self, name):
        while True:
            m = self.ws.recv()
            if m.get("method") == name:
                return m


PLAIN_SWITCHES = ("--no-first-run", "--no-sandbox", "--disable-gpu", "--log-level=3")


@contextlib.contextmanager
def chromium_session(chromium, switches=PLAIN_SWITCHES, poll=0.02):
    """Starts Chromium headless with a fresh profile and its DevTools on a
    free loopback port, with the switches given; yields the browser's
    Session once connected (the port file is polled every poll seconds).
    Closes the browser when the block ends, kills it if it was left running
    or the block failed, and removes the profile."""
    profile = tempfile.mkdtemp()
    proc = subprocess.Popen([chromium, "--headless=new", "--remote-debugging-address=127.0.0.1",
                             "--remote-debugging-port=0", "--user-data-dir=" + profile]
                            + list(switches) + ["about:blank"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        while not os.path.exists(port_file) or len(open(port_file).read().split("\n")) < 2:
            time.sleep(poll)
        port, path = open(port_file).read().split("\n")[:2]
        s = Session(WebSocket(int(port), path))
        yield s
        s.send("Browser.close")
        proc.wait(timeout=10)
    finally:
        if proc.poll() is None:
            proc.kill()
        shutil.rmtree(profile, ignore_errors=True)


def new_page(s):
    """A new blank page attached in flat mode; its session id."""
    target = s.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    return s.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]


def main():
    chromium, url, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with chromium_session(chromium) as s:
        sid = new_page(s)
        s.call("Page.enable", session=sid)
        s.call("Page.startScreencast", {"format": "jpeg", "quality": 90}, session=sid)
        navigate, script = [], []
        for i in range(runs):
            t0 = time.perf_counter()
            s.send("Page.navigate", {"url": "%s?%d" % (url, i)}, sid)
            s.wait_event("Page.loadEventFired")
            navigate.append((time.perf_counter() - t0) * 1000)
        for i in range(runs):
            t0 = time.perf_counter()
            s.call("Runtime.evaluate", {"expression": "document.title='r%d'" % i}, sid)
            script.append((time.perf_counter() - t0) * 1000)
        print("navigate %.3f" % statistics.median(navigate))
        print("script %.3f" % statistics.median(script))


if __name__ == "__main__":
    main()
