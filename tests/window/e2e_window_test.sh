#!/usr/bin/env bash
# The window end to end under Xvfb: the real program and the registered
# filters convert two generated sources with sound into a folder, driven
# through the window's own controls (PLUMTREE_WINDOW_AUTOMATE), then the
# files and the window's report are checked.
#   e2e_window_test.sh PLUMTREE REGFILTER QVFTOOL FILTER_LIST
set -uo pipefail
app=$1 regfilter=$2 qvftool=$3 filter_list=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config HOME=$scratch/home
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy PLUMTREE_POWEROFF=off
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$scratch/src" "$scratch/out"
ini=$XDG_CONFIG_HOME/plumtree/Lumetta.ini
out=$scratch/out

passed=0 failed=0
check() {  # check NAME CONDITION-COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
report() { awk -v k="$1" '$1 == k { print $2 }' "$out/window-report.txt"; }
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }
seconds_of_movie() { "$qvftool" info "$1" | awk '/^duration:/ { print $2 }'; }

while IFS= read -r lib; do
  [ -n "$lib" ] && "$regfilter" register "$lib" >/dev/null
done < "$filter_list"

# a.avi: compressed pictures; b.avi: raw BGR24 pictures, so that the frames
# the encoder receives are exactly those FFmpeg decodes for the comparison.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=30,noise=alls=40:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 -t 60 \
  -c:v mpeg4 -q:v 3 -c:a pcm_s16le "$scratch/src/a.avi" &&
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=30,noise=alls=40:allf=t" \
  -f lavfi -i "sine=frequency=660:sample_rate=44100" -ac 2 -t 4 \
  -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "$scratch/src/b.avi" || { echo "cannot generate sources"; exit 1; }

PLUMTREE_WINDOW_AUTOMATE=$out timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$app" "$scratch/src/a.avi" "$scratch/src/b.avi" > "$scratch/log" 2>&1
status=$?
cat "$scratch/log"
check "window exits 0" test $status -eq 0
check "window wrote its report" test -s "$out/window-report.txt"
cat "$out/window-report.txt" 2>/dev/null
for n in 00000 00001; do
  check "M$n.qvf and M$n.qaf written" test -s "$out/M$n.qvf" -a -s "$out/M$n.qaf"
done
check "a.avi converted whole" near "$(seconds_of_movie "$out/M00000.qvf")" 60 0.15
check "the output folder was chosen in frmDir" test "$(report output_folder)" = "$out"
check "progress shown while converting" test "$(report progress_shown)" = 1 -a "$(report progress_max)" -gt 0
check "current size shown while converting" test "$(report size_shown)" = 1
check "エンコード disabled during the batch" test "$(report run_disabled_during_batch)" = 1
check "window given back: lists, buttons and size limit enabled" test "$(report window_given_back)" = 1
check "window given back: ストップ hidden" test "$(report cancel_visible_after)" = 0
check "both movies listed" test "$(report movies_listed)" = 2
check "no message boxes" test -z "$(report message)"
check "標準モード written for the filters" grep -q '^Preset=1' "$ini"

# The movie equals qvftool's encoding of the same frames with the settings
# the batch wrote for b.avi (the last part).
ffmpeg -v error -i "$scratch/src/b.avi" -f rawvideo -pix_fmt bgr24 - |
  "$qvftool" encode --size 320x240 --fps 30/1 --ini "$ini" - "$scratch/ref.qvf" 2>/dev/null
check "movie equals qvftool encode of the same frames" cmp -s "$out/M00001.qvf" "$scratch/ref.qvf"

echo "longest gap between handled events during the batch: $(report longest_gap_ms) ms ($(report longest_gap_phase))"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
