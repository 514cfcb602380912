#!/usr/bin/env bash
# Eight copies of the lumetra command, each under a name of its own, start at once on a fresh
# platform root: each registration succeeds and the host list ends up naming all eight.
set -euo pipefail
lumetra=$1
module=$(dirname "$lumetra")/../lib/Lumetra.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/temp
mkdir -p "$TMPDIR" "$work/bin"
for n in 1 2 3 4 5 6 7 8; do cp "$lumetra" "$work/bin/host$n"; done

failed=0
for round in register run; do
  export LUMETRA_PLATFORM_ROOT=$work/platform-$round
  pids=()
  for n in 1 2 3 4 5 6 7 8; do
    if [ $round = register ]; then
      "$work/bin/host$n" register --module "$module" >"$work/$round-$n.log" 2>&1 &
    else
      "$work/bin/host$n" run --module "$module" --out "$work/out-$n" --frames 2 --size 320x240 >"$work/$round-$n.log" 2>&1 &
    fi
    pids+=($!)
  done
  for n in 1 2 3 4 5 6 7 8; do
    if ! wait "${pids[$((n - 1))]}"; then
      echo "FAILED: $round of host$n:"; cat "$work/$round-$n.log"; failed=1
    fi
  done
  hive=$LUMETRA_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE.hive
  # Values are stored in hex: each name is followed by a comma (2c) or the terminating zero.
  list=$(grep -P '\tDesktopApps\t' "$hive" | cut -f5)
  for n in 1 2 3 4 5 6 7 8; do
    name=$(printf "host$n" | od -An -tx1 | tr -d ' \n')
    [[ $list =~ (^|2c)${name}(2c|00) ]] || { echo "FAILED: $round: host$n is missing from the host list"; failed=1; }
  done
done
[ $failed = 0 ] && echo "all passed"
exit $failed
