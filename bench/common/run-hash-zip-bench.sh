#!/usr/bin/env bash
# Benchmark of the hashers and the gzip/tar writers against the command-line
# tools on the same data:
#   MD5 and SHA-256 of a 256 MB file      vs  openssl dgst (SHA-256 with and
#                                              without the CPU's SHA
#                                              instructions)
#   CRC-32 of the same data in memory     vs  zlib's crc32 (zlib1.dll, in
#                                              the same program)
#   gzip -9 of 100 MB of log-like text    vs  gzip -9
#   tar + gzip of 100 files of 1 MB       vs  tar -czf (gzip -6) and
#                                              tar -I 'gzip -9'
# Our program and the tools run in turn, pair by pair (one warm-up run of
# each first, so the files are in the page cache for both sides); each ratio
# is taken pair by pair and printed as its median and spread (min-max).
#   bench/common/run-hash-zip-bench.sh [pairs] [all|hash]
# "hash" runs the hash rows only.
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it); the data in <build>/hash-zip-data (VEL_BENCH_DATA_DIR).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
pairs=${1:-5}
[ "$pairs" -ge 5 ] || pairs=5
what=${2:-all}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build HashZipBench)
vel_bench_banner HashZipBench "$exe"
data=${VEL_BENCH_DATA_DIR:-$build/hash-zip-data}

# ---------------------------------------------------------------- data
mkdir -p "$data/out"
if [ ! -f "$data/hash.bin" ]; then
  head -c $((256 * 1024 * 1024)) /dev/urandom > "$data/hash.bin"
fi
if [ ! -f "$data/text.bin" ]; then
  python3 - "$data/text.bin" <<'PY'
import random, sys
rnd = random.Random(1)
words = ["login", "item", "shield", "sword", "potion", "request", "GET", "POST",
         "cache", "update", "chat", "world", "player", "Error:", "Message:", "200",
         "304", "404", "timeout", "/game/main.php", "/info/pers.php", "ok"]
lines = []
size = 0
while size < 100 * 1024 * 1024:
    line = "%02d.%02d.2024 %02d:%02d:%02d.%03d %d %s\r\n" % (
        rnd.randint(1, 28), rnd.randint(1, 12), rnd.randint(0, 23), rnd.randint(0, 59),
        rnd.randint(0, 59), rnd.randint(0, 999), rnd.randint(1000, 9999),
        " ".join(rnd.choice(words) for _ in range(rnd.randint(3, 12))))
    lines.append(line)
    size += len(line)
open(sys.argv[1], "w", newline="").write("".join(lines)[:100 * 1024 * 1024])
PY
fi
if [ ! -d "$data/tree" ]; then
  mkdir -p "$data/tree/logs"
  (cd "$data/tree/logs" && split -b 1048576 -d -a 3 "$data/text.bin" part)
fi

# ---------------------------------------------------------------- pairs
# ms <command...>: the wall time of one run in ms.
ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v d=$((end - start)) 'BEGIN { printf "%.1f", d / 1e6 }'
}
nosha() { OPENSSL_ia32cap=":~0x20000000" "$@"; }
winpath() { echo "Z:${1//\//\\}"; }
levels=(9 6)
[ "$what" = hash ] && levels=()
ours() {
  "$repo/scripts/winewrap" "$exe" 1 "$(winpath "$data/hash.bin")" \
    "$(winpath "$data/text.bin")" "$(winpath "$data/tree")" "$(winpath "$data/out")" \
    "$(winpath "/usr/$triplet/lib")" "${levels[@]}" </dev/null | tr -d '\r'
}
references() {
  echo "md5 $(ms openssl dgst -md5 "$data/hash.bin")"
  echo "sha256 $(ms openssl dgst -sha256 "$data/hash.bin")"
  echo "sha256_nosha $(ms nosha openssl dgst -sha256 "$data/hash.bin")"
  [ "$what" = hash ] && return
  echo "gzip9 $(ms sh -c "gzip -9 -c '$data/text.bin' > '$data/out/gnu.gz'")"
  echo "targz6 $(ms tar -czf "$data/out/gnu6.tar.gz" -C "$data/tree" .)"
  echo "targz9 $(ms tar -I "gzip -9" -cf "$data/out/gnu9.tar.gz" -C "$data/tree" .)"
}

ours >/dev/null   # warm-up: the files into the page cache
references >/dev/null
: >"$data/pairs.txt"
for ((p = 0; p < pairs; p++)); do
  { ours | awk '!/^#/ && NF == 2 { print "ours", $1, $2 }'
    references | awk '{ print "ref", $1, $2 }'
    echo "--"; } >>"$data/pairs.txt"
done
ours | grep '^#' || true

# The archives of both sides must be valid.
if [ "$what" != hash ]; then
  gzip -t "$data/out/ours.gz"
  tar -tzf "$data/out/ours.tar.gz" >/dev/null
fi

row() {  # label, our key, reference key ("ours:<key>" for one of ours)
  awk -v a="$2" -v b="$3" '
    $1 == "--" { if (x != "" && y != "") print x, y; x = ""; y = ""; next }
    $1 == "ours" && $2 == a { x = $3 }
    (("ours:" $2) == b && $1 == "ours") || ($1 == "ref" && $2 == b) { y = $3 }' \
    "$data/pairs.txt" | vel_bench_pairs "$1" ms
}
echo "$pairs pairs; ms: median [min-max]"
row "MD5 software vs openssl dgst -md5" md5_soft_file md5
row "MD5 chosen (CNG) vs openssl dgst -md5" md5_chosen_file md5
row "SHA-256 software vs openssl (SHA-NI)" sha256_soft_file sha256
row "SHA-256 software vs openssl, SHA-NI off" sha256_soft_file sha256_nosha
row "SHA-256 chosen (CNG) vs openssl, SHA-NI off" sha256_chosen_file sha256_nosha
row "CRC-32 software vs zlib crc32 (memory)" crc32_soft_memory ours:crc32_zlib_memory
row "SHA-256 software, memory vs file" sha256_soft_memory ours:sha256_soft_file
if [ "$what" != hash ]; then
  row "gzip -9 ours vs gzip -9, 100 MB" gzip9_file gzip9
  row "tar+gzip 6 ours vs tar -czf" targz6_folder targz6
  row "tar+gzip 9 ours vs tar -I 'gzip -9'" targz9_folder targz9
fi
