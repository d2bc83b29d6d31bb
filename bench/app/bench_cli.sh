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

# Wall time and CPU time (user + system) of each; on a shared machine the
# CPU time is the steadier figure.
measure() {  # measure OUTFILE COMMAND...
  local out=$1; shift
  /usr/bin/time -f "%e %U %S" -o "$out" "$@"
}
measure "$scratch/t_ffmpeg" ffmpeg -v error -i "$src" -pix_fmt bgr24 -f null -
measure "$scratch/t_ours" "$cli" -q --out "$scratch/out" --preset standard "$src" > "$scratch/log" || {
  cat "$scratch/log"
  exit 1
}
read -r fw fu fs < "$scratch/t_ffmpeg"
read -r ow ou os < "$scratch/t_ours"
awk -v fw="$fw" -v fc="$(awk -v u="$fu" -v s="$fs" 'BEGIN { print u + s }')" \
    -v ow="$ow" -v oc="$(awk -v u="$ou" -v s="$os" 'BEGIN { print u + s }')" 'BEGIN {
  printf "                          wall      cpu\n";
  printf "ffmpeg decode only:      %6.2f s %6.2f s\n", fw, fc;
  printf "plumtree-cli conversion: %6.2f s %6.2f s\n", ow, oc;
  printf "ratio:                   %6.2f   %6.2f   (target: wall 1.5 or less)\n", ow / fw, oc / fc;
}'
ls -l "$scratch/out"
