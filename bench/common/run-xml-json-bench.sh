#!/usr/bin/env bash
# Builds the XML/JSON benchmark (optimised), generates a settings-like XML
# document and a chat-like JSON document, runs the benchmark under wine and
# times Python's pyexpat, xml.etree and json on the same files.
#   bench/common/run-xml-json-bench.sh [runs] [xml MB] [json MB]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it), the documents in its bench-data folder.
# Ratios are our median time divided by Python's (below 1: we are faster).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-7}
xml_mb=${2:-15}
json_mb=${3:-4}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build XmlJsonBench)

data=$build/bench-data
mkdir -p "$data"
python3 - "$data" "$xml_mb" "$json_mb" <<'EOF'
import json, random, sys
folder, xml_mb, json_mb = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
rnd = random.Random(7)
words = ["Пример", "game", "server", "Домен", "proxy", "example", "Сервер", "node",
         "&amp;", "&lt;x&gt;", "&#x263A;", "ñandú"]
parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<!-- generated -->\n<Settings version="3">\n']
size, i = 0, 0
while size < xml_mb * 1048576:
    i += 1
    name = " ".join(rnd.choice(words) for _ in range(3))
    note = " ".join(rnd.choice(words) for _ in range(8))
    s = ('  <Domain id="%d" host="h%d.example.test" port="%d" name="%s">\n'
         '    <Url key="login">https://h%d.example.test/login?a=1&amp;b=%d</Url>\n'
         '    <Note>%s</Note>\n    <Flag/>\n  </Domain>\n'
         % (i, i, rnd.randint(1, 65535), name, i, i, note))
    parts.append(s)
    size += len(s.encode("utf-8"))
parts.append("</Settings>\n")
with open(folder + "/doc.xml", "w", encoding="utf-8") as f:
    f.write("".join(parts))

texts = ["Привет всем!", "hello \"world\"", "Кто идёт в подземелье?", "lol \u263a",
         "\U0001F600 ok", "line\nbreak\ttab", "торговля: меч +5, щит"]
messages, size, i = [], 0, 0
while size < json_mb * 1048576:
    i += 1
    m = {"id": 100000 + i, "time": 1702380000 + i * 3, "from": "Странник%d" % (i % 97),
         "to": "" if i % 5 else "Guard", "text": rnd.choice(texts) + " #%d" % i,
         "private": i % 5 == 0, "color": "#C0C0C0", "level": 12.5 + i % 7}
    messages.append(m)
    size += len(json.dumps(m, ensure_ascii=i % 2 == 0).encode("utf-8")) + 1
text = '{"type":"chat","room":7,"messages":[' + ",".join(
    json.dumps(m, ensure_ascii=k % 2 == 0) for k, m in enumerate(messages)) + "]}"
with open(folder + "/chat.json", "w", encoding="utf-8") as f:
    f.write(text)
EOF

win() { printf 'Z:%s' "${1//\//\\}"; }
# Into a file, not a pipe: wine's helper processes started by the first run
# inherit the output handles and would keep a pipe open.
"$repo/scripts/winewrap" "$exe" "$runs" "$(win "$data/doc.xml")" "$(win "$data/chat.json")" \
  >"$data/ours.txt" </dev/null

python3 - "$data" "$runs" "$triplet" <<'EOF'
import json, statistics, sys, time
import xml.etree.ElementTree as ET
import xml.parsers.expat
folder, runs, triplet = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ours = open(folder + "/ours.txt").read()
xml_bytes = open(folder + "/doc.xml", "rb").read()
json_bytes = open(folder + "/chat.json", "rb").read()

def median(body):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        body()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)

def expat_plain():
    xml.parsers.expat.ParserCreate().Parse(xml_bytes, True)

def expat_counting():
    counts = [0, 0]
    def start(name, attrs):
        counts[0] += 1
    def chars(data):
        counts[1] += len(data)
    p = xml.parsers.expat.ParserCreate()
    p.StartElementHandler = start
    p.CharacterDataHandler = chars
    p.Parse(xml_bytes, True)

python = {
    "expat": median(expat_plain),
    "expat+handlers": median(expat_counting),
    "etree": median(lambda: ET.fromstring(xml_bytes)),
    "json": median(lambda: json.loads(json_bytes)),
}
mine = {}
for line in ours.splitlines():
    fields = line.split()
    if len(fields) == 3:
        mine[fields[0]] = float(fields[1])

mb = lambda n: n / 1048576.0
print("XmlJsonBench (%s), %d runs; XML %.1f MB, JSON %.1f MB; median ms"
      % (triplet, runs, mb(len(xml_bytes)), mb(len(json_bytes))))
print("%-50s %10s %10s %8s" % ("", "ours", "python", "ratio"))
for label, a, b in [
        ("XML reader, counting events vs pyexpat", "xml-events", "expat"),
        ("XML reader, counting events vs pyexpat+handlers", "xml-events", "expat+handlers"),
        ("LoadNOMTree vs xml.etree.fromstring", "xml-tree", "etree"),
        ("LoadJSON vs json.loads", "json-tree", "json")]:
    print("%-50s %10.1f %10.1f %8.2f" % (label, mine[a], python[b], mine[a] / python[b]))
print("%-50s %10.1f" % ("ParseJSON, counting loader (no tree)", mine["json-events"]))
print("%-50s %10.1f" % ("heap: 200,000 blocks allocated and freed", mine["heap-200k"]))
EOF
