"""A small WebSocket server (RFC 6455) on 127.0.0.1 for the client's tests.
Every text message is answered: "fragmented" in three fragments, "big" with
200000 bytes, "ping" with a ping that must come back as a pong before the
answer "pong:<payload>", "close" with a close frame; anything else is echoed.
An unmasked client frame ends the connection (clients must mask). The
upgrade request is appended to requests.log beside the port file."""
import base64
import hashlib
import os
import socketserver
import struct

import servertool

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_exact(rfile, n):
    data = rfile.read(n)
    if len(data) != n:
        raise EOFError
    return data


def read_frame(rfile):
    b0, b1 = read_exact(rfile, 2)
    opcode = b0 & 0x0F
    masked = b1 & 0x80
    length = b1 & 0x7F
    if length == 126:
        length = struct.unpack(">H", read_exact(rfile, 2))[0]
    elif length == 127:
        length = struct.unpack(">Q", read_exact(rfile, 8))[0]
    if not masked:
        raise EOFError
    mask = read_exact(rfile, 4)
    payload = bytearray(read_exact(rfile, length))
    for i in range(length):
        payload[i] ^= mask[i & 3]
    return b0 & 0x80, opcode, bytes(payload)


def frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        lines = []
        while True:
            line = self.rfile.readline()
            if not line or line in (b"\r\n", b"\n"):
                break
            lines.append(line.decode("latin-1").rstrip("\r\n"))
        with open(os.path.join(os.path.dirname(self.server.args.port_file), "requests.log"), "a") as f:
            f.write("\n".join(lines) + "\n\n")
        key = ""
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "sec-websocket-key":
                key = value.strip()
        if not key:
            self.wfile.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        self.wfile.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
        try:
            self.serve_messages()
        except (EOFError, ConnectionError, ValueError):
            pass

    def serve_messages(self):
        while True:
            fin, opcode, payload = read_frame(self.rfile)
            if opcode == 8:
                self.wfile.write(frame(8, payload[:2]))
                return
            if opcode != 1:
                continue
            text = payload.decode()
            if text == "fragmented":
                self.wfile.write(frame(1, b"one-", fin=False) + frame(0, b"two-", fin=False) +
                                 frame(0, b"three"))
            elif text == "big":
                self.wfile.write(frame(1, b"x" * 200000))
            elif text == "ping":
                self.wfile.write(frame(9, b"p1"))
                _, op, data = read_frame(self.rfile)
                self.wfile.write(frame(1, b"pong:" + data if op == 10 else b"no pong"))
            elif text == "close":
                self.wfile.write(frame(8, struct.pack(">H", 1000)))
            else:
                self.wfile.write(frame(1, payload))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    servertool.run_server(Server, Handler)


if __name__ == "__main__":
    main()
