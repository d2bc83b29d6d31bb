#!/bin/sh
# run_in_tmpfs.sh SIZE COMMAND...: runs COMMAND with a small file system of
# its own (tmpfs of SIZE, e.g. 48k) mounted in a private mount namespace and
# named in PLUMTREE_TMPFS, so a test can fill it without touching the real
# disk. Exits 77 (skipped) where no such namespace can be made.
size=$1
shift
unshare -rm true 2>/dev/null || { echo "run_in_tmpfs: no private mount namespace here" >&2; exit 77; }
dir=$(mktemp -d) || exit 1
unshare -rm sh -c 'mount -t tmpfs -o "size=$1" tmpfs "$2" || exit 77
PLUMTREE_TMPFS=$2
export PLUMTREE_TMPFS
shift 2
"$@"' sh "$size" "$dir" "$@"
rc=$?
rmdir "$dir" 2>/dev/null
exit $rc
