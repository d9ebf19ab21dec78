"""The game's log service for the bug-report tests, on 127.0.0.1.

Every request line is appended to "requests.log" beside the port file
(percent-encoding kept as sent).
  POST /sl.php?...   the body is saved as "post-<n>.bin" (n from 0). The
                     answer is the n-th line of "answers.txt" when that file
                     has one ("500" answers status 500), else "OK" + " " +
                     the text of "upload-id" for a URL without "&date=" and
                     "OK" for the others.
  GET /cl.php?...    200 with the bytes of "check-answer"; when that file
                     is missing, 500.
"""
import http.server
import os
import threading

import servertool

LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def folder(self):
        return os.path.dirname(self.server.args.port_file)

    def file(self, name):
        return os.path.join(self.folder(), name)

    def log_request_line(self):
        with open(self.file("requests.log"), "a", encoding="utf-8") as f:
            f.write(self.requestline + "\n")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with LOCK:
            self.log_request_line()
            n = 0
            while os.path.exists(self.file("post-%d.bin" % n)):
                n += 1
            with open(self.file("post-%d.bin" % n), "wb") as f:
                f.write(body)
        answers = []
        if os.path.exists(self.file("answers.txt")):
            answers = open(self.file("answers.txt"), encoding="utf-8").read().split("\n")
        if n < len(answers) and answers[n] != "":
            answer = answers[n]
        elif "&date=" in self.path:
            answer = "OK"
        else:
            upload_id = "1"
            if os.path.exists(self.file("upload-id")):
                upload_id = open(self.file("upload-id"), encoding="utf-8").read()
            answer = "OK " + upload_id
        if answer == "500":
            return self.answer(500, b"error")
        self.answer(200, answer.encode("utf-8"))

    def do_GET(self):
        with LOCK:
            self.log_request_line()
        path = self.file("check-answer")
        if self.path.startswith("/cl.php") and os.path.exists(path):
            return self.answer(200, open(path, "rb").read())
        self.answer(500, b"no answer")

    def answer(self, status, body):
        servertool.send_body(self, status, body, "text/plain; charset=utf-8")


if __name__ == "__main__":
    servertool.run_http(Handler)
