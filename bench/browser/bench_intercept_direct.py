"""The same Chromium driven directly from python3 over the same protocol.
  bench_intercept_direct.py <chromium> bridge <posts>
    the floor of the bridge round trip: every request paused (Fetch, "*")
    and answered at once from memory: the bridge page, then <posts> posts
    that the page times itself (as InterceptBench bridge does); the page
    hands its median over in a last request. Prints "bridge <median ms>".
  bench_intercept_direct.py <chromium> bridge-domains <posts>
    the same with the domains on that the stand-in enables for every page
    (Page, Network, Runtime): Chromium then also sends each request's
    network events.
  bench_intercept_direct.py <chromium> many <runs> <base url>
    the page of 100 small scripts from that server, fetched by Chromium
    with nothing intercepted: the median time from navigation start to the
    load event as the page measures it. Prints "many <median ms>".
  bench_intercept_direct.py <chromium> many-paused <runs> <base url>
    the same with every request paused (Fetch, "*") and continued at once
    from python3: what the protocol's pause and resume cost by themselves."""
import base64
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_browser_direct import chromium_session, new_page  # noqa: E402

PAGE = """<!DOCTYPE html><html><head><title>Bridge</title></head><body><script>
function post(i) { return new Promise(done => { const x = new XMLHttpRequest();
  x.open('POST', '/client_alert_bridge.htm', true); x.onload = done; x.send('ClientAlert:' + i); }); }
(async () => { const n = +location.search.substring(1); const t = [];
  for (let i = 0; i < n; i++) { const s = performance.now(); await post(i); t.push(performance.now() - s); }
  t.sort((a, b) => a - b); fetch('/done?' + t[t.length >> 1].toFixed(3)); })();
</script></body></html>"""


def bridge(s, sid, posts, domains=False):
    if domains:
        for domain in ("Page", "Network", "Runtime"):
            s.call(domain + ".enable", session=sid)
    s.call("Fetch.enable", {"patterns": [{"urlPattern": "*", "requestStage": "Request"}]}, sid)
    s.send("Page.navigate", {"url": "http://bench.test/bridge?%d" % posts}, sid)
    while True:
        m = s.ws.recv()
        if m.get("method") != "Fetch.requestPaused":
            continue
        p = m["params"]
        url = p["request"]["url"]
        body = PAGE if url.split("?")[0].endswith("/bridge") else "ok"
        s.send("Fetch.fulfillRequest", {
            "requestId": p["requestId"], "responseCode": 200,
            "responseHeaders": [{"name": "Content-Type", "value": "text/html"}],
            "body": base64.b64encode(body.encode()).decode()}, sid)
        if "/done?" in url:
            return "bridge %s" % url.split("/done?")[1]


def many(s, sid, runs, base, paused=False):
    s.call("Page.enable", session=sid)
    if paused:
        s.call("Fetch.enable", {"patterns": [{"urlPattern": "*", "requestStage": "Request"}]}, sid)
    times = []
    for run in range(runs + 1):  # the first run warms up
        s.send("Page.navigate", {"url": "%s/many?d%d" % (base, run)}, sid)
        while True:
            m = s.ws.recv()
            if m.get("method") == "Fetch.requestPaused":
                s.send("Fetch.continueRequest", {"requestId": m["params"]["requestId"]}, sid)
            elif m.get("method") == "Page.loadEventFired":
                break
        title = ""
        while not title.startswith("done:"):
            title = s.call("Runtime.evaluate", {"expression": "document.title"}, sid)["result"].get("value", "")
        if run:
            times.append(float(title.split(":")[1]))
    return "many %.3f" % statistics.median(times)


def main():
    chromium, mode = sys.argv[1], sys.argv[2]
    with chromium_session(chromium) as s:
        sid = new_page(s)
        if mode in ("bridge", "bridge-domains"):
            print(bridge(s, sid, int(sys.argv[3]), mode == "bridge-domains"))
        else:
            print(many(s, sid, int(sys.argv[3]), sys.argv[4], mode == "many-paused"))


if __name__ == "__main__":
    main()
