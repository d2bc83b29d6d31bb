#!/usr/bin/env bash
# Output safety through real processes and filters: batches at once, names
# already present, faults of the output and settings side, signals, damaged
# and unusual sources.
#   safety_test.sh CLI REGFILTER QVFTOOL FILTER_LIST
set -uo pipefail
cli=$1 regfilter=$2 qvftool=$3 filter_list=$4

scratch=$(mktemp -d)
trap 'chmod -R u+w "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config HOME=$scratch/home
export SDL_AUDIODRIVER=dummy PLUMTREE_POWEROFF=off QT_QPA_PLATFORM=offscreen LANG=C LANGUAGE= LC_ALL= LC_MESSAGES=
mkdir -p "$XDG_CONFIG_HOME" "$HOME" "$scratch/src"
ini=$XDG_CONFIG_HOME/plumtree/Lumetta.ini
src=$scratch/src

passed=0 failed=0
check() {  # check NAME CONDITION-COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"
  else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
contains() { grep -qF -- "$2" "$1"; }
movie_ok() { "$qvftool" info "$1" > /dev/null 2>&1; }

while IFS= read -r lib; do
  [ -n "$lib" ] && "$regfilter" "$lib" >/dev/null
done < "$filter_list"

# Six short sources, each with its own picture and tone.
for i in 1 2 3 4 5 6; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=160x120:rate=15,hue=h=$((i * 50))" \
    -f lavfi -i "sine=frequency=$((300 + i * 100)):sample_rate=22050" -t 3 \
    -c:v mpeg4 -q:v 3 -c:a pcm_s16le "$src/s$i.avi" || { echo "cannot generate sources"; exit 1; }
done
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=30,noise=alls=40:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 120 -c:v mpeg4 -q:v 5 -c:a pcm_s16le "$src/long.avi"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=160x120:rate=15" -t 2 -c:v mpeg4 "$src/silent.avi"
# A download cut off halfway: the index says 10 s, the data holds about 5.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=160x120:rate=15" -f lavfi -i "sine=frequency=500:sample_rate=22050" \
  -t 10 -c:v mpeg4 -c:a aac -movflags +faststart "$scratch/full.mp4"
head -c $(( $(stat -c %s "$scratch/full.mp4") / 2 )) "$scratch/full.mp4" > "$src/cut.mp4"

# What a single run of each source writes.
for i in 1 2 3 4 5 6; do
  "$cli" -q --preset standard --out "$scratch/ref$i" "$src/s$i.avi" > /dev/null 2>&1
done
source_of() {  # source_of MOVIE: the k whose single run wrote the same movie and sound
  local k
  for k in 1 2 3 4 5 6; do
    if cmp -s "$1" "$scratch/ref$k"/*.qvf && cmp -s "${1%.qvf}.qaf" "$scratch/ref$k"/*.qaf; then echo "$k"; return; fi
  done
  echo none
}

# --- Batches at the same time: one output folder, then one folder each.
for layout in shared separate; do
  rm -rf "$scratch/out" "$scratch"/sep*
  pids=()
  for i in 1 2 3 4 5 6; do
    dir=$scratch/out; [ $layout = separate ] && dir=$scratch/sep$i
    "$cli" -q --preset standard --out "$dir" "$src/s$i.avi" > "$scratch/conc$i.log" 2>&1 &
    pids+=($!)
  done
  bad=0
  for p in "${pids[@]}"; do wait "$p" || bad=$((bad + 1)); done
  check "$layout: six batches at once all exit 0" test $bad -eq 0
  movies=$(ls "$scratch"/out/*.qvf "$scratch"/sep*/*.qvf 2>/dev/null)
  check "$layout: six movies with distinct names" test "$(basename -a $movies | sort -u | wc -l)" -eq 6
  found=$(for m in $movies; do source_of "$m"; done | sort | tr '\n' ' ')
  check "$layout: each equals a single run of its own source, picture and sound" test "$found" = "1 2 3 4 5 6 "
done

# --- A lost counter (and one whose file starts with a byte-order mark):
# the names in the output folder are passed over, nothing is replaced.
mkdir -p "$scratch/again"
cp "$scratch"/ref1/M00000.* "$scratch"/ref2/M00001.* "$scratch/again/"
sums_before=$(cd "$scratch/again" && md5sum * | sort)
rm -f "$ini"
"$cli" -q --preset standard --out "$scratch/again" "$src/s3.avi" > "$scratch/restart.log" 2>&1
check "restarted counter: exit 0" test $? -eq 0
sums_after=$(cd "$scratch/again" && md5sum M00000.* M00001.* | sort)
check "restarted counter: every earlier file unchanged" test "$sums_before" = "$sums_after"
check "restarted counter: the next free name taken" test "$(source_of "$scratch/again/M00002.qvf")" = 3
printf '\xEF\xBB\xBF[SaveMovie]\nFileDefault=1\n' > "$ini"
"$cli" -q --preset standard --out "$scratch/bom" "$src/s2.avi" > "$scratch/bom.log" 2>&1
check "byte-order mark and FileDefault=1: M00001 written" test -s "$scratch/bom/M00001.qvf"

# --- Faults before converting: clear message, exit 1, nothing anywhere else.
: > "$scratch/plainfile"
long=$scratch/$(printf 'x%.0s' $(seq 120))/$(printf 'y%.0s' $(seq 120))
mkdir -p "$long"
fault() {  # fault NAME EXPECTED-TEXT CLI-ARGS...
  local name=$1 text=$2; shift 2
  timeout 60 "$cli" -q --preset standard "$@" > "$scratch/fault.log" 2>&1
  local status=$?
  check "$name: exit 1" test $status -eq 1
  check "$name: says $text" contains "$scratch/fault.log" "$text"
  check "$name: nothing written to the home folder" test -z "$(ls -A "$HOME")"
}
fault "output folder is a file" "cannot use output folder $scratch/plainfile" --out "$scratch/plainfile" "$src/s1.avi"
fault "over-long output path" "too long for the settings file" --out "$long" "$src/s1.avi"
check "over-long output path: nothing written there" test -z "$(ls -A "$long")"
if [ "$(id -u)" -ne 0 ]; then
  mkdir -p "$scratch/ro"; chmod 555 "$scratch/ro"
  fault "read-only output folder" "cannot write into the output folder $scratch/ro" --out "$scratch/ro" "$src/s1.avi"
  chmod 555 "$XDG_CONFIG_HOME/plumtree"
  fault "read-only settings folder" "cannot write the settings file in" --out "$scratch/o5" "$src/s1.avi"
  chmod 755 "$XDG_CONFIG_HOME/plumtree"
else
  echo "skipped: read-only folders (root writes into them)"
fi

# --- Signals: SIGTERM and SIGHUP complete the current part's files.
stop_with() {  # stop_with SIGNAL DIR
  "$cli" -q --preset standard --out "$2" "$src/long.avi" > "$scratch/sig.log" 2>&1 &
  local pid=$! k f
  for k in $(seq 300); do
    f=$(ls "$2"/*.qvf 2>/dev/null | head -1)
    [ -n "$f" ] && [ "$(stat -c %s "$f")" -gt 100000 ] && break
    sleep 0.1
  done
  kill -"$1" "$pid"
  wait "$pid" 2>/dev/null
}
for sig in TERM HUP; do
  stop_with $sig "$scratch/sig$sig"
  status=$?
  check "SIG$sig: exit 1, cancelled" test $status -eq 1
  check "SIG$sig: movie complete" movie_ok "$scratch/sig$sig"/M*.qvf
  check "SIG$sig: sound readable" ffprobe -v error "$scratch/sig$sig"/M*.qaf
done
stop_with KILL "$scratch/sigKILL"
"$qvftool" info "$scratch/sigKILL"/M*.qvf > "$scratch/killed.log" 2>&1
check "after kill -9 qvftool info says the header was never written" contains "$scratch/killed.log" "movie header never written"

# --- Sources people have.
timeout 60 "$cli" -q --out "$scratch/o6" "$src/cut.mp4" > "$scratch/cut.log" 2>&1
status=$?
check "cut-off source: exit 1" test $status -eq 1
check "cut-off source: says how far it got" grep -qE "cut.mp4: the source ends early .*converted 00:0[3-5] of 00:10" "$scratch/cut.log"
check "cut-off source: what is there converted" movie_ok "$scratch/o6"/M*.qvf

mkfifo "$src/pipe.avi"
timeout 60 "$cli" -q --out "$scratch/o7" "$src/pipe.avi" "$src/missing.avi" > "$scratch/pipe.log" 2>&1
status=$?
check "named pipe and missing file: exit 1 without blocking" test $status -eq 1
check "named pipe: not a regular file" contains "$scratch/pipe.log" "pipe.avi: not a regular file"
check "missing file: no such file" contains "$scratch/pipe.log" "missing.avi: no such file"

"$cli" -q --out "$scratch/o8" "$src/silent.avi" > "$scratch/silent.log" 2>&1
status=$?
check "silent source: exit 0" test $status -eq 0
check "silent source: said once" test "$(grep -c 'no sound track' "$scratch/silent.log")" -eq 1

LANG=ja_JP.UTF-8 "$cli" -q --out "$scratch/o9" "$src/missing.avi" > "$scratch/ja.log" 2>&1
check "Japanese locale: Japanese messages" contains "$scratch/ja.log" "ファイルがありません"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
