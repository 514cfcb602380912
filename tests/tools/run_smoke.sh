#!/usr/bin/env bash
# lumetra register, then lumetra run, on a machine of its own: frames go through the module and
# the outputs appear.
set -euo pipefail
lumetra=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LUMETRA_PLATFORM_ROOT=$work/platform TMPDIR=$work/temp
mkdir -p "$TMPDIR"
"$lumetra" register
# No OpenCL platform of the engine's name here: the frames go through the Direct3D 11 engine on
# the Vulkan software device.
VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json \
  "$lumetra" run --out "$work/out" --frames 6 --size 320x240 | tee "$work/log"
grep -q "frames processed: 6 (dropped 0)" "$work/log"
grep -q "^engine: ExpoFusionDX11CS" "$work/log"
test "$(stat -c %s "$work/out/enhanced.yuy2")" -eq $((6 * 320 * 240 * 2))
test -s "$work/out/before_after.png"
# The camera's MJPG type: decoded by the module in its MJPG mode, the same whole YUY2 frames.
"$lumetra" run --out "$work/mjpg" --frames 6 --size 640x480 --subtype mjpg | tee "$work/log"
grep -q "frames processed: 6 (dropped 0)" "$work/log"
test "$(stat -c %s "$work/mjpg/enhanced.yuy2")" -eq $((6 * 640 * 480 * 2))
test -s "$work/mjpg/before_after.png"
grep -q "frames of 640x480 MJPG" "$work/log"
if "$lumetra" run --subtype h264 2>/dev/null; then exit 1; fi
# Bad arguments are refused with the usage text, not a crash.
if "$lumetra" run --size 0x0 2>/dev/null; then exit 1; fi
if "$lumetra" run --raw "$work/missing.yuy2" --size 320x240 2>/dev/null; then exit 1; fi
# A host list that cannot be written fails the run with a message that says so.
hive=$LUMETRA_PLATFORM_ROOT/registry/HKEY_LOCAL_MACHINE.hive
mv "$hive" "$work/hive"
mkdir "$hive"
if "$lumetra" run --out "$work/out" --frames 1 --size 320x240 >/dev/null 2>"$work/err"; then exit 1; fi
grep -q "cannot write the host list: registry error" "$work/err"
rmdir "$hive"
mv "$work/hive" "$hive"
"$lumetra" unregister
echo "1 passed, 0 failed"
