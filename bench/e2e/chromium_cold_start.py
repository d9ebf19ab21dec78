"""The reference of the client's cold start: the same Chromium, started
cold with a fresh profile and the switches the engine stand-in gives it,
driven directly over the DevTools protocol to the same game page; timed from
its start to the page's "/echo.php?loaded=1" request in the site's request
log (the client's mark); the page's own load, from its request to that mark,
is timed as well. The site's certificate is not in this browser's
store, so its errors are ignored. Standard library only (the browser start
and WebSocket client of bench/browser/bench_browser_direct.py).
  chromium_cold_start.py <chromium> <page url> <site request log>
Prints "cold <ms>" and "page <ms>" (or "n/a" after 60 s without the mark)."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "browser"))
from bench_browser_direct import chromium_session  # noqa: E402


def request_at(log, text):
    """The Unix time of the first request whose line holds the text, or None."""
    try:
        with open(log) as f:
            for line in f:
                if text in line:
                    return float(line.split()[0])
    except OSError:
        pass
    return None


# The switches the engine stand-in starts the browser with.
STAND_IN_SWITCHES = ("--no-sandbox", "--no-first-run", "--disable-gpu", "--no-default-browser-check",
                     "--hide-scrollbars", "--mute-audio", "--disable-background-timer-throttling",
                     "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
                     "--ignore-certificate-errors", "--log-level=3")


def main():
    chromium, url, log = sys.argv[1], sys.argv[2], sys.argv[3]
    start = time.time()
    with chromium_session(chromium, STAND_IN_SWITCHES, poll=0.005) as s:
        targets = s.call("Target.getTargets")["targetInfos"]
        pages = [t["targetId"] for t in targets if t["type"] == "page"]
        target = pages[0] if pages else s.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        sid = s.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        s.send("Page.navigate", {"url": url}, sid)
        at = None
        while at is None and time.time() - start < 60:
            time.sleep(0.005)
            at = request_at(log, "GET /echo.php?loaded=1")
        print("cold %.2f" % ((at - start) * 1000) if at else "cold n/a")
        page = request_at(log, "GET /main.php")
        print("page %.2f" % ((at - page) * 1000) if at and page else "page n/a")


if __name__ == "__main__":
    main()
