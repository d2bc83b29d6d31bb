#!/usr/bin/env bash
# End to end through real graphs: generated sources (video with sound) are
# converted by plumtree-cli with the registered filters, then checked.
#   e2e_test.sh CLI REGFILTER QVFTOOL FILTER_LIST
set -uo pipefail
cli=$1 regfilter=$2 qvftool=$3 filter_list=$4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config HOME=$scratch/home
export SDL_AUDIODRIVER=dummy PLUMTREE_POWEROFF=off QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$scratch/src"
ini=$XDG_CONFIG_HOME/plumtree/Lumetta.ini

passed=0 failed=0
check() {  # check NAME CONDITION-COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }
seconds_of_movie() { "$qvftool" info "$1" | awk '/^duration:/ { print $2 }'; }
seconds_of_sound() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
size_of() { stat -c %s "$1"; }

while IFS= read -r lib; do
  [ -n "$lib" ] && "$regfilter" "$lib" >/dev/null
done < "$filter_list"

# Sources: moving pictures with noise (so frames fill their budget) and a tone.
gen() {  # gen NAME SECONDS
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=30,noise=alls=40:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 -t "$2" \
    -c:v mpeg4 -q:v 3 -c:a pcm_s16le "$scratch/src/$1"
}
gen a.avi 12 && gen b.avi 8 && gen long.avi 100 && gen range.avi 30 || { echo "cannot generate sources"; exit 1; }
# c.avi holds its pictures uncompressed as BGR24, so that the frames the
# encoder receives are exactly those FFmpeg decodes for the comparison.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=30,noise=alls=40:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 -t 6 \
  -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "$scratch/src/c.avi" || { echo "cannot generate c.avi"; exit 1; }

# A batch of three sources.
out=$scratch/out1
"$cli" -q --out "$out" --preset standard "$scratch/src/a.avi" "$scratch/src/b.avi" "$scratch/src/c.avi" > "$scratch/log1" 2>&1
status=$?
cat "$scratch/log1"
check "batch of three exits 0" test $status -eq 0
for n in 00000 00001 00002; do
  check "M$n.qvf and M$n.qaf written" test -s "$out/M$n.qvf" -a -s "$out/M$n.qaf"
done
check "name counter moved on" grep -q '^FileDefault=00003' "$ini"
check "a.avi converted whole" near "$(seconds_of_movie "$out/M00000.qvf")" 12 0.15
check "b.avi sound as long as its movie" near "$(seconds_of_sound "$out/M00001.qaf")" 8 0.15

# The movie equals qvftool's encoding of the same frames with the settings
# the batch wrote for c.avi (the last part).
ffmpeg -v error -i "$scratch/src/c.avi" -f rawvideo -pix_fmt bgr24 - |
  "$qvftool" encode --size 320x240 --fps 30/1 --ini "$ini" - "$scratch/ref.qvf" 2>/dev/null
check "movie equals qvftool encode of the same frames" cmp -s "$out/M00002.qvf" "$scratch/ref.qvf"

# A long source cut at a 4 MB limit.
out=$scratch/out2
"$cli" -q --out "$out" --preset standard --limit 4 "$scratch/src/long.avi" > "$scratch/log2" 2>&1
status=$?
cat "$scratch/log2"
check "long source exits 0" test $status -eq 0
total=0 cuts=-1 over=0
for q in "$out"/M00003*.qvf; do
  s=${q%.qvf}.qaf
  bytes=$(( $(size_of "$q") + $(size_of "$s") ))
  [ "$bytes" -le 4194304 ] || { over=1; echo "  $q + sound: $bytes bytes"; }
  total=$(awk -v t="$total" -v d="$(seconds_of_movie "$q")" 'BEGIN { print t + d }')
  cuts=$((cuts + 1))
done
echo "  $((cuts + 1)) parts, $total s in all"
check "long source cut into parts" test $cuts -ge 2
check "every part at or below 4 MB" test $over -eq 0
check "parts add up to the source" near "$total" 100 "$(awk -v c=$cuts 'BEGIN { print 0.15 + c }')"

# A range of 10-20 s.
out=$scratch/out3
"$cli" -q --out "$out" --range 10-20 "$scratch/src/range.avi" > "$scratch/log3" 2>&1
check "range exits 0" test $? -eq 0
check "range gives a 10 s movie" near "$(seconds_of_movie "$out/M00004.qvf")" 10 0.1
check "range gives a 10 s sound file" near "$(seconds_of_sound "$out/M00004.qaf")" 10 0.1

# Ctrl-C cancels like the stop button: exit 1, the part's movie stays valid.
out=$scratch/out4
"$cli" -q --out "$out" "$scratch/src/long.avi" > "$scratch/log4" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -s "$out/M00005.qvf" ] && break; sleep 0.1; done
sleep 1
kill -INT $pid
wait $pid
check "Ctrl-C exits 1" test $? -eq 1
check "cancelled movie keeps a valid header" "$qvftool" info "$out/M00005.qvf"
grep -q cancelled "$scratch/log4"
check "cancel is reported" test $? -eq 0

# Usage errors.
"$cli" --range 5 x.avi > /dev/null 2>&1
check "usage error exits 2" test $? -eq 2

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
