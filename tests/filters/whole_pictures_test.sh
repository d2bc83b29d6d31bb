#!/usr/bin/env bash
# The conversion's shortcuts (pictures the encoder drops left unconverted,
# pixels it does not read left unwritten) change no byte of the output:
# generated sources converted by plumtree-cli as usual and with
# PLUMTREE_WHOLE_PICTURES=1 (everything decoded and converted whole) give
# the same movie and sound files.
#   whole_pictures_test.sh CLI REGFILTER FILTER_LIST
set -uo pipefail
cli=$1 regfilter=$2 filter_list=$3

scratch=$(mktemp -d)
trap '[ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config HOME=$scratch/home
export SDL_AUDIODRIVER=dummy PLUMTREE_POWEROFF=off QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$scratch/src"
while IFS= read -r lib; do
  [ -n "$lib" ] && "$regfilter" "$lib" >/dev/null
done < "$filter_list"

passed=0 failed=0
check() {  # check NAME CONDITION-COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}

# gen NAME SIZE RATE SECONDS BFRAMES: moving detail with grain, and a tone.
gen() {
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$2:rate=$3,noise=alls=40:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 -t "$4" \
    -c:v libx264 -preset ultrafast -bf "$5" -g "$3" -c:a aac "$scratch/src/$1"
}
# genv NAME SIZE RATE SECONDS VIDEO-OPTIONS...: as gen, with other video.
genv() {
  local name=$1 size=$2 rate=$3 secs=$4; shift 4
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=$rate,noise=alls=40:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 -t "$secs" "$@" "$scratch/src/$name"
}
# The large pictures are where pixels go unconverted; 640x480 is read by
# fields, 352x288 blended both ways. Pictures with B-frames are where
# decoding is left out: 60 frames/s with a pyramid, 24 and 25 frames/s in
# other containers and codecs.
gen b30.mp4 1280x720 30 3 3 && gen p25.mp4 640x480 25 3 0 && gen b10.mp4 352x288 10 3 2 &&
  gen cut.mp4 320x240 25 40 3 &&
  genv b60.mp4 640x360 60 3 -c:v libx264 -preset ultrafast -bf 3 -x264-params b-pyramid=normal -c:a aac &&
  genv b24.mkv 480x272 24 3 -c:v libx264 -preset ultrafast -bf 3 -c:a ac3 &&
  genv b25.ts 352x288 25 3 -c:v mpeg2video -q:v 4 -bf 2 -g 12 -c:a mp2 || { echo "cannot generate sources"; exit 1; }
# MPEG-2 with B-frames whose every seventh packet was lost: a decoder that
# misses a reference lets later pictures out before the one it holds back.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=25,noise=alls=30:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 -t 3 \
  -c:v mpeg2video -bf 2 -g 12 -q:v 4 -c:a mp2 "$scratch/src/whole.ts" &&
  ffmpeg -v error -y -i "$scratch/src/whole.ts" -c copy -bsf:v "noise=drop=not(mod(n\,7))" "$scratch/src/lost.ts" ||
  { echo "cannot generate sources"; exit 1; }
# H.264 with B-frames whose every seventeenth packet was lost: the decoder
# conceals by frame numbers, which the pictures it decoded last set.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=30,noise=alls=20" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 -t 3 \
  -c:v libx264 -preset veryfast -bf 3 -g 30 -c:a aac "$scratch/src/whole.mp4" &&
  ffmpeg -v error -y -i "$scratch/src/whole.mp4" -c copy -bsf:v "noise=drop=not(mod(n\,17))" "$scratch/src/lost.mkv" ||
  { echo "cannot generate sources"; exit 1; }

# convert OUT [WHOLE] CLI-ARGUMENTS...: each output folder gets its own counter.
convert() {
  local out=$1 whole=$2; shift 2
  rm -rf "$XDG_CONFIG_HOME/plumtree"
  while IFS= read -r lib; do
    [ -n "$lib" ] && "$regfilter" "$lib" >/dev/null
  done < "$filter_list"
  PLUMTREE_AV_LOG=verbose PLUMTREE_WHOLE_PICTURES=$whole "$cli" -q --out "$out" "$@" > "$scratch/log" 2>&1 ||
    { cat "$scratch/log"; return 1; }
}
# Pictures left undecoded in the last conversion's runs, and those of them
# the encoder would have kept (damaged or disordered sources only).
left_out() { sed -n 's/.*video run: \([0-9]*\) pictures left undecoded.*/\1/p' "$scratch/log" | awk '{ n += $1 } END { print n + 0 }'; }
left_out_kept() { sed -n 's/.*undecoded, \([0-9]*\) of them kept.*/\1/p' "$scratch/log" | awk '{ n += $1 } END { print n + 0 }'; }

same_files() {  # same_files DIR1 DIR2: every file equal, and the same names
  local a=$1 b=$2 f
  [ "$(ls "$a")" = "$(ls "$b")" ] || { echo "  files differ: $(ls "$a") / $(ls "$b")"; return 1; }
  for f in "$a"/*; do cmp "$f" "$b/$(basename "$f")" || return 1; done
}

for c in "b30:b30.mp4" "p25:p25.mp4" "b10:b10.mp4" "range:--range 1-2 b30.mp4" "b60:b60.mp4" "b24:b24.mkv" \
  "b25:b25.ts" "range60:--range 1-2 b60.mp4" "lost:lost.ts" "lost264:lost.mkv"; do
  name=${c%%:*} args=${c#*:}
  set -- $args
  last=$#
  src=$scratch/src/${!last}
  opts=("${@:1:$((last - 1))}")
  convert "$scratch/fast_$name" 0 --preset standard "${opts[@]}" "$src" &&
    left=$(left_out) kept=$(left_out_kept) &&
    convert "$scratch/whole_$name" 1 --preset standard "${opts[@]}" "$src"
  check "$name: conversions ran" test $? -eq 0
  # B-frames faster than the movie's 10 a second leave pictures undecoded.
  case $name in
    b10 | p25) check "$name: every picture decoded" test "$left" -eq 0 ;;
    lost*) ;;  # damaged: as many as the losses allow
    *) check "$name: pictures left undecoded ($left)" test "$left" -gt 0 ;;
  esac
  check "$name: none of them wanted" test "$kept" -eq 0
  check "$name: same movie and sound as whole pictures" same_files "$scratch/fast_$name" "$scratch/whole_$name"
done

# A source cut at the size limit. Where the first part stops depends on
# when the size is seen, so its files must agree as far as the shorter
# goes; a later part that starts at the same second (equal sound) must be
# equal.
convert "$scratch/fast_cut" 0 --preset standard --limit 4 --compression high --frame-size 32767 "$scratch/src/cut.mp4" &&
  convert "$scratch/whole_cut" 1 --preset standard --limit 4 --compression high --frame-size 32767 "$scratch/src/cut.mp4"
check "cut: conversions ran" test $? -eq 0
# The sound's last block is closed off when the part stops, so it is left out.
prefix_equal() {  # prefix_equal FILE1 FILE2 HEADER_BYTES [TAIL_BYTES]
  local n1 n2 n
  n1=$(stat -c %s "$1") n2=$(stat -c %s "$2")
  n=$((n1 < n2 ? n1 : n2))
  n=$((n - ${4:-0}))
  [ $n -gt $(($3 + 4096)) ] || { echo "  too short to compare"; return 1; }
  cmp -s <(tail -c +$(($3 + 1)) "$1" | head -c $((n - $3))) <(tail -c +$(($3 + 1)) "$2" | head -c $((n - $3)))
}
check "cut: more than one part" test "$(ls "$scratch/fast_cut" | wc -l)" -ge 4
check "cut: first movie parts agree" prefix_equal "$scratch/fast_cut/M00000.qvf" "$scratch/whole_cut/M00000.qvf" 512
check "cut: first sound parts agree" prefix_equal "$scratch/fast_cut/M00000.qaf" "$scratch/whole_cut/M00000.qaf" 60 512
compared=0
for s in "$scratch"/fast_cut/M00000??.qaf; do
  [ -e "$s" ] || continue
  w=$scratch/whole_cut/$(basename "$s")
  [ -e "$w" ] && cmp -s "$s" "$w" || continue
  compared=$((compared + 1))
  check "cut: $(basename "${s%.qaf}") equal" cmp "${s%.qaf}.qvf" "${w%.qaf}.qvf"
done
echo "  later parts compared: $compared"

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
