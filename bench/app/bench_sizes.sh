#!/usr/bin/env bash
# Conversion speed and memory against FFmpeg's decode alone, at three
# picture sizes: 640x480 (60 s), 1920x1080 (20 s) and 3840x2160 (8 s), all
# 30 frames/s H.264 with B-frames and AAC sound, made here from a detailed
# still that is panned across with grain on top, as a handheld camera
# records it.
#   bench/app/bench_sizes.sh [BUILD_DIR] [SOURCE_DIR] [RUNS]
# SOURCE_DIR keeps the generated sources between runs (default
# /tmp/plumtree-bench-sources). Each size runs ours and FFmpeg's decode in
# turn, RUNS times each (default 3); the best wall time of each is shown,
# with that run's CPU share, and the largest peak memory of all runs. The
# machine may be busy with other work: alternating keeps the two fair.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${PLUMTREE_BUILD_DIR:-$root/build}}
sources=${2:-/tmp/plumtree-bench-sources}
runs=${3:-3}
cli=$build/app/cli/plumtree-cli
regfilter=$build/tools/regfilter/regfilter
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config HOME=$scratch/home
export SDL_AUDIODRIVER=dummy PLUMTREE_POWEROFF=off QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$sources"
while IFS= read -r lib; do
  [ -n "$lib" ] && "$regfilter" "$lib" >/dev/null
done < "$build/filter-libraries.txt"

# make_source WIDTH HEIGHT SECONDS FILE
make_source() {
  local w=$1 h=$2 secs=$3 file=$4
  local sw=$((w * 3 / 2)) sh=$((h * 3 / 2))
  local still=$scratch/still_${w}.png
  # A fractal coastline with smooth colour fields: fine detail next to
  # gradients, as in a photograph.
  ffmpeg -v error -y -f lavfi \
    -i "mandelbrot=s=${sw}x${sh}:maxiter=300:start_x=-0.7435669:start_y=0.1314023:start_scale=0.002:inner=mincol" \
    -frames:v 1 -vf "noise=alls=12,gblur=sigma=0.8" "$still"
  ffmpeg -v error -y -loop 1 -framerate 30 -i "$still" \
    -f lavfi -i "aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*331*t)+0.05*(random(0)*2-1)|0.3*sin(2*PI*277*t)+0.05*(random(1)*2-1):s=48000" \
    -filter_complex "[0:v]crop=${w}:${h}:x='(iw-ow)*(0.5+0.5*sin(t*0.35))':y='(ih-oh)*(0.5+0.5*sin(t*0.23+1))',noise=alls=6:allf=t,format=yuv420p[v]" \
    -map "[v]" -map 1:a -t "$secs" -c:v libx264 -preset fast -bf 3 -g 60 -c:a aac -b:a 128k "$file.part.mp4"
  mv "$file.part.mp4" "$file"
}

sizes=("640 480 60" "1920 1080 20" "3840 2160 8")
for s in "${sizes[@]}"; do
  read -r w h secs <<< "$s"
  f=$sources/pan_${w}x${h}_${secs}s.mp4
  if [ ! -s "$f" ]; then
    echo "making $f" >&2
    make_source "$w" "$h" "$secs" "$f"
  fi
done

# run_timed OUT COMMAND...: /usr/bin/time -v figures into OUT.
run_timed() {
  local out=$1; shift
  /usr/bin/time -v -o "$out" "$@" > "$scratch/log" 2>&1 || {
    cat "$scratch/log" >&2
    echo "failed: $*" >&2
    exit 1
  }
}
wall_of() {  # elapsed "h:mm:ss" or "m:ss.xx" in seconds
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$1"
}
cpu_of() { awk -F': ' '/Percent of CPU/ { sub("%", "", $2); print $2 }' "$1"; }
peak_of() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

printf "%-10s %9s %9s %6s %6s %6s %9s %9s\n" size ours_s ffmpeg_s ratio cpu% ff_cpu% ours_MB ffmpeg_MB
for s in "${sizes[@]}"; do
  read -r w h secs <<< "$s"
  f=$sources/pan_${w}x${h}_${secs}s.mp4
  best_o= best_f= cpu_o= cpu_f= peak_o=0 peak_f=0
  for ((i = 0; i < runs; ++i)); do
    rm -rf "$scratch/out"
    run_timed "$scratch/t_ours" "$cli" -q --out "$scratch/out" --preset standard "$f"
    run_timed "$scratch/t_ff" ffmpeg -v error -i "$f" -pix_fmt bgr24 -f null -
    for who in o f; do
      t=$scratch/t_ours
      [ $who = f ] && t=$scratch/t_ff
      wall=$(wall_of "$t") cpu=$(cpu_of "$t") peak=$(peak_of "$t")
      eval "best=\${best_$who}"
      if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
        eval "best_$who=$wall cpu_$who=$cpu"
      fi
      eval "[ $peak -gt \$peak_$who ] && peak_$who=$peak || true"
    done
  done
  awk -v n="${w}x${h}" -v o="$best_o" -v f="$best_f" -v co="$cpu_o" -v cf="$cpu_f" -v po="$peak_o" -v pf="$peak_f" \
    'BEGIN { printf "%-10s %9.2f %9.2f %6.2f %6d %6d %9.0f %9.0f\n", n, o, f, o / f, co, cf, po / 1024, pf / 1024 }'
done
echo "(best of $runs wall times, ours and FFmpeg's alternating; cpu% of that run; largest peak memory of all runs)"
