#!/usr/bin/env bash
# Builds the XML/JSON benchmark (optimised), generates a settings-like XML
# document and a chat-like JSON document, runs the benchmark under wine and
# times Python's pyexpat, xml.etree and json on the same files.
#   bench/common/run-xml-json-bench.sh [pairs] [xml MB] [json MB] [runs]
# Each pair is one run of our program and one of Python, one after the
# other, each giving the median of `runs` parses (default 3); the ratio of
# our time to Python's is taken pair by pair (below 1: we are faster) and
# printed as its median and spread over the pairs (at least 5).
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it), the documents in its bench-data folder.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pairs=${1:-7}
[ "$pairs" -ge 5 ] || pairs=5
xml_mb=${2:-15}
json_mb=${3:-4}
runs=${4:-3}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build XmlJsonBench)
vel_bench_banner XmlJsonBench "$exe"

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
cat >"$data/python_side.py" <<'EOF'
import json, statistics, sys, time
import xml.etree.ElementTree as ET
import xml.parsers.expat
folder, runs = sys.argv[1], int(sys.argv[2])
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

print("expat %.3f" % median(expat_plain))
print("expat+handlers %.3f" % median(expat_counting))
print("etree %.3f" % median(lambda: ET.fromstring(xml_bytes)))
print("json %.3f" % median(lambda: json.loads(json_bytes)))
EOF

# Our side, then Python's, pair by pair. Ours goes into a file, not a pipe:
# wine's helper processes started by the first run inherit the output
# handles and would keep a pipe open.
: >"$data/pairs.txt"
for ((p = 0; p < pairs; p++)); do
  "$repo/scripts/winewrap" "$exe" "$runs" "$(win "$data/doc.xml")" "$(win "$data/chat.json")" \
    >"$data/ours.txt" </dev/null
  python3 "$data/python_side.py" "$data" "$runs" >"$data/python.txt"
  { tr -d '\r' <"$data/ours.txt" | awk 'NF == 3 { print "ours", $1, $2 }'
    awk 'NF == 2 { print "python", $1, $2 }' "$data/python.txt"
    echo "--"; } >>"$data/pairs.txt"
done

# pair_rows <ours name> <python name>: "<ours> <python>" per pair.
pair_rows() {
  awk -v a="$1" -v b="$2" '
    $1 == "--" { if (x != "" && y != "") print x, y; x = ""; y = ""; next }
    $1 == "ours" && $2 == a { x = $3 }
    $1 == "python" && $2 == b { y = $3 }' "$data/pairs.txt"
}
ours_only() {
  awk -v a="$1" '$1 == "ours" && $2 == a { print $3 }' "$data/pairs.txt"
}
mb() { awk -v f="$1" 'BEGIN { printf "%.1f", f / 1048576 }'; }
echo "XML $(mb "$(stat -c %s "$data/doc.xml")") MB, JSON $(mb "$(stat -c %s "$data/chat.json")") MB;" \
  "$pairs pairs, each side the median of $runs parses; ms: median [min-max]"
pair_rows xml-events expat | vel_bench_pairs "XML reader, counting events vs pyexpat" ms
pair_rows xml-events expat+handlers | vel_bench_pairs "XML reader, counting vs pyexpat+handlers" ms
pair_rows xml-tree etree | vel_bench_pairs "LoadNOMTree vs xml.etree.fromstring" ms
pair_rows json-tree json | vel_bench_pairs "LoadJSON vs json.loads" ms
ours_only json-events | vel_bench_pairs "ParseJSON, counting loader (no tree)" ms
ours_only heap-200k | vel_bench_pairs "heap: 200,000 blocks allocated and freed" ms
