#!/usr/bin/env bash
# Converts the named video files, or a sample it generates, with plumtree-cli
# into an output folder, and says where the files are.
#   app/cli/run_sample.sh BUILD_DIR [plumtree-cli options and FILE...]
# The output folder is $PLUMTREE_OUT, default ./plumtree-out.
set -euo pipefail
build=${1:?usage: run_sample.sh BUILD_DIR [FILE...]}
shift
cli=$build/app/cli/plumtree-cli
[ -x "$cli" ] || { echo "run_sample: $cli is not built" >&2; exit 1; }
out=${PLUMTREE_OUT:-$PWD/plumtree-out}
mkdir -p "$out"

has_source=0
for a in "$@"; do [[ $a != -* ]] && has_source=1; done
if ((!has_source)); then
  mkdir -p "$out/sample"
  sample=$out/sample/sample.mp4
  if [ ! -f "$sample" ]; then
    echo "Generating a 20 s sample video with sound: $sample"
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x480:rate=30" \
      -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 -t 20 \
      -c:v libx264 -pix_fmt yuv420p -c:a aac "$sample"
  fi
  set -- "$@" "$sample"
fi
status=0
"$cli" --out "$out" "$@" || status=$?
echo "Output folder: $out"
exit $status
