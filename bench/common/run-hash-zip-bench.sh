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
# Every figure is the median of several runs (one warm-up run first, so the
# files are in the page cache for both sides).
#   bench/common/run-hash-zip-bench.sh [runs]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it); the data in <build>/hash-zip-data (VEL_BENCH_DATA_DIR).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-5}

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build HashZipBench)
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

# ---------------------------------------------------------------- reference tools
# median_ms <command...>: one warm-up run, then the median of $runs runs.
median_ms() {
  "$@" >/dev/null 2>&1
  local times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1000 }'
}

declare -A ref
ref[md5]=$(median_ms openssl dgst -md5 "$data/hash.bin")
ref[sha256]=$(median_ms openssl dgst -sha256 "$data/hash.bin")
ref[sha256_nosha]=$(OPENSSL_ia32cap=":~0x20000000" median_ms openssl dgst -sha256 "$data/hash.bin")
ref[gzip9]=$(median_ms sh -c "gzip -9 -c '$data/text.bin' > '$data/out/gnu.gz'")
ref[targz6]=$(median_ms tar -czf "$data/out/gnu6.tar.gz" -C "$data/tree" .)
ref[targz9]=$(median_ms tar -I "gzip -9" -cf "$data/out/gnu9.tar.gz" -C "$data/tree" .)

# ---------------------------------------------------------------- our code
winpath() { echo "Z:${1//\//\\}"; }
ours=$("$repo/scripts/winewrap" "$exe" "$runs" "$(winpath "$data/hash.bin")" \
  "$(winpath "$data/text.bin")" "$(winpath "$data/tree")" "$(winpath "$data/out")" \
  "$(winpath "/usr/$triplet/lib")" 9 6 | tr -d '\r')
echo "$ours" | grep '^#' || true
get() { echo "$ours" | awk -v k="$1" '$1 == k { print $2 }'; }

# The archives of both sides must be valid.
gzip -t "$data/out/ours.gz"
tar -tzf "$data/out/ours.tar.gz" >/dev/null

row() {  # label, our ms, reference label, reference ms
  awk -v l="$1" -v o="$2" -v r="$3" -v t="$4" \
    'BEGIN { printf "%-34s %9.1f ms   %-34s %9.1f ms   ratio %.2f\n", l, o, r, t, o / t }'
}
echo "HashZipBench ($triplet, $(basename "$build")), medians of $runs runs"
row "MD5 software, 256 MB file" "$(get md5_soft_file)" "openssl dgst -md5" "${ref[md5]}"
row "MD5 chosen (CNG), 256 MB file" "$(get md5_chosen_file)" "openssl dgst -md5" "${ref[md5]}"
row "SHA-256 software, 256 MB file" "$(get sha256_soft_file)" "openssl dgst -sha256 (SHA-NI)" "${ref[sha256]}"
row "SHA-256 software, 256 MB file" "$(get sha256_soft_file)" "openssl, SHA-NI off" "${ref[sha256_nosha]}"
row "SHA-256 chosen (CNG), 256 MB file" "$(get sha256_chosen_file)" "openssl, SHA-NI off" "${ref[sha256_nosha]}"
row "CRC-32 software, 256 MB memory" "$(get crc32_soft_memory)" "zlib crc32, 256 MB memory" "$(get crc32_zlib_memory)"
row "gzip -9 ours, 100 MB" "$(get gzip9_file)" "gzip -9" "${ref[gzip9]}"
row "tar+gzip level 6 ours, 100 MB" "$(get targz6_folder)" "tar -czf" "${ref[targz6]}"
row "tar+gzip level 9 ours, 100 MB" "$(get targz9_folder)" "tar -I 'gzip -9' -cf" "${ref[targz9]}"
echo "in memory: MD5 $(get md5_soft_memory) ms, SHA-256 $(get sha256_soft_memory) ms (software, 256 MB)"
