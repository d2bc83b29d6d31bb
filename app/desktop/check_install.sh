#!/usr/bin/env bash
# Installs the desktop component into a scratch prefix and checks that the
# entry, the scalable icon and each PNG size land where desktops look.
set -euo pipefail
build=$1 prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" --component desktop >/dev/null
share=$prefix/share
fail=0
need() { [ -s "$1" ] || { echo "missing: ${1#$prefix/}"; fail=1; }; }
need "$share/applications/plumtree.desktop"
need "$share/icons/hicolor/scalable/apps/plumtree.svg"
for size in 48 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/plumtree.png
  need "$png"
  [ -s "$png" ] || continue
  # PNG signature, then the IHDR width and height as big-endian words.
  sig=$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')
  w=$(od -An -tu1 -j16 -N4 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  h=$(od -An -tu1 -j20 -N4 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  if [ "$sig" != 89504e470d0a1a0a ] || [ "$w" != "$size" ] || [ "$h" != "$size" ]; then
    echo "bad icon ${size}x${size}: signature $sig, ${w}x${h}"
    fail=1
  fi
done
grep -qx 'Icon=plumtree' "$share/applications/plumtree.desktop" || { echo "entry names another icon"; fail=1; }
rm -rf "$prefix"
exit $fail
