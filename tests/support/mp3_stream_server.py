"""An internet-radio server on 127.0.0.1 for the audio library's tests:
an HTTP/1.0 MP3 stream that repeats a file without end. Every connection is
logged to connections.log beside the port file: "open PATH" when it comes,
"closed PATH" when the client went away or the answer ended.

Paths:
  /AD       the file (--mp3) repeated without end, as "audio/mpeg"
  /short    the file once, then the connection closes
  /hang     the file once, then nothing while the connection stays open
            (until the client closes it or the server stops)
  /text     a plain text page answered with 200
  anything else answers 404

A file named "down" beside the port file takes the station off the air:
streams end at their next 4 KiB with a reset ("cut PATH <time>" logged), and every request
is answered 503 and logged as "refused PATH <time>" (time: Unix seconds)
until the file is gone.
"""
import os
import socket
import socketserver
import struct
import threading
import time

import servertool

log_lock = threading.Lock()


class Handler(socketserver.StreamRequestHandler):
    def log(self, what):
        folder = os.path.dirname(self.server.args.port_file)
        with log_lock, open(os.path.join(folder, "connections.log"), "a") as f:
            f.write(what + "\n")

    def down(self):
        return os.path.exists(os.path.join(os.path.dirname(self.server.args.port_file), "down"))

    def handle(self):
        line = self.rfile.readline(4096).decode("latin-1").split()
        while self.rfile.readline(4096) not in (b"\r\n", b"\n", b""):
            pass
        path = line[1] if len(line) > 1 else "/"
        if self.down():
            self.log("refused %s %.3f" % (path, time.time()))
            try:
                self.wfile.write(b"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n")
            except OSError:
                pass
            return
        self.log("open " + path)
        try:
            if path in ("/AD", "/short", "/hang"):
                with open(self.server.args.mp3, "rb") as f:
                    data = f.read()
                # A small send buffer: the server writes at the client's pace
                # and notices going off the air soon.
                self.request.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8192)
                self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")
                while True:
                    for i in range(0, len(data), 4096):
                        if self.down():
                            # A reset, not an end: what waits in the buffers is dropped.
                            self.log("cut %s %.3f" % (path, time.time()))
                            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                    struct.pack("ii", 1, 0))
                            self.request.close()
                            raise OSError("off the air")
                        self.wfile.write(data[i:i + 4096])
                    if path == "/short":
                        break
                    if path == "/hang":
                        self.request.settimeout(60)
                        self.request.recv(1)  # returns when the client closes
                        break
            elif path == "/text":
                self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                                 + b"no audio here\n" * 2000)
            else:
                self.wfile.write(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass
        self.log("closed " + path)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    servertool.run_server(Server, Handler, lambda p: p.add_argument("--mp3", required=True))


if __name__ == "__main__":
    main()
