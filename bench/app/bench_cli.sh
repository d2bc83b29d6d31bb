#!/usr/bin/env bash
# Times a full conversion through plumtree-cli (標準モード) against FFmpeg's
# decode alone of the same source: 60 s, 640x480, 30 frames/s, H.264 with
# sound.
#   bench/app/bench_cli.sh [BUILD_DIR] [SOURCE]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${PLUMTREE_BUILD_DIR:-$root/build}}
cli=$build/app/cli/plumtree-cli
regfilter=$build/tools/regfilter/regfilter
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config HOME=$scratch/home
export SDL_AUDIODRIVER=dummy PLUMTREE_POWEROFF=off QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME" "$HOME"
while IFS= read -r lib; do
  [ -n "$lib" ] && "$regfilter" "$lib" >/dev/null
done < "$build/filter-libraries.txt"

src=${2:-}
if [ -z "$src" ]; then
  src=$scratch/bench.mp4
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x480:rate=30" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
    -ac 2 -t 60 -c:v libx264 -preset medium -pix_fmt yuv420p -c:a aac "$src"
fi

now() { date +%s.%N; }
t0=$(now)
ffmpeg -v error -i "$src" -pix_fmt bgr24 -f null -
t1=$(now)
"$cli" -q --out "$scratch/out" --preset standard "$src" > "$scratch/log" || { cat "$scratch/log"; exit 1; }
t2=$(now)
awk -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
  ff = b - a; ours = c - b;
  printf "ffmpeg decode only:      %.2f s\n", ff;
  printf "plumtree-cli conversion: %.2f s\n", ours;
  printf "ratio:                   %.2f (target 1.5 or less)\n", ours / ff;
}'
ls -l "$scratch/out"
