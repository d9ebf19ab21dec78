#!/usr/bin/env bash
# Builds the drawing-library benchmark (optimised) with Pixwell.dll and runs
# it under wine; first times Python PIL decoding the same 1920 x 1080 PNG
# and JPEG on the Linux side for comparison.
#   bench/setupui/run-pixwell-bench.sh [runs]
# The optimised build lives in <repo>/build-bench (VEL_BENCH_BUILD_DIR to
# change it).
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${1:-7}
font=/usr/share/fonts/truetype/paratype/PTS55F.ttf

source "$repo/bench/bench-env.sh"
exe=$(vel_bench_build PixwellBench)
vel_bench_banner PixwellBench "$exe"
ninja -C "$build" -j3 Pixwell >/dev/null

pictures=$(mktemp -d "$build/pixwell-bench.XXXXXX")
trap 'rm -rf "$pictures"' EXIT
# A photograph-like picture: smooth gradients with fine noise.
/usr/bin/python3 - "$pictures" "$runs" <<'PY'
import os, sys, time, random
from PIL import Image, ImageFilter
folder, runs = sys.argv[1], int(sys.argv[2])
random.seed(7)
base = Image.radial_gradient("L").resize((1920, 1080))
noise = Image.effect_noise((1920, 1080), 40)
img = Image.merge("RGB", (base, noise.filter(ImageFilter.GaussianBlur(2)), Image.linear_gradient("L").resize((1920, 1080))))
img.save(os.path.join(folder, "picture.png"))
img.save(os.path.join(folder, "picture.jpg"), quality=90)
for name in ("picture.png", "picture.jpg"):
    path = os.path.join(folder, name)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        with Image.open(path) as im:
            im.load()
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    print("%-58s median %9.2f ms" % ("PIL (Linux) decode 1920x1080 %s" % name, times[len(times) // 2]))
PY

echo "PixwellBench ($triplet, $(basename "$build"))"
out=$(mktemp)
trap 'rm -rf "$pictures" "$out"' EXIT
status=0
"$repo/scripts/winewrap" "$exe" "Z:${pictures//\//\\}" "Z:${font//\//\\}" "$runs" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
exit $status
