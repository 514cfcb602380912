#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the main job need; does nothing when
# every one of them is already there.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libopencv-core-dev libopencv-imgproc-dev libopencv-objdetect-dev libopencv-imgcodecs-dev libopencv-videoio-dev
  opencv-data
  libtbb-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
  libmfx-dev
  libvulkan-dev mesa-vulkan-drivers glslang-tools vulkan-validationlayers
  libturbojpeg0-dev libjpeg62-turbo-dev
  libfreetype-dev fonts-dejavu-core
  fonts-liberation fonts-wqy-microhei
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# On a fresh machine another process (the unattended upgrades, a first-boot setup) often holds
# the package manager's lock: apt waits for it up to a bounded time instead of failing at once,
# and the index update, which also fails while the lock is held or a mirror is mid-sync, is
# tried again until that time has passed.
lock_wait=${LUMETRA_APT_LOCK_TIMEOUT:-600}
pause=${LUMETRA_APT_RETRY_PAUSE:-10}
apt=($sudo apt-get -o DPkg::Lock::Timeout="$lock_wait")
deadline=$((SECONDS + lock_wait))
attempt=1
until "${apt[@]}" update -qq; do
  if [ $SECONDS -ge $deadline ] && [ $attempt -ge 3 ]; then
    echo "install-deps: cannot update the package index after $attempt attempts" >&2
    exit 1
  fi
  echo "install-deps: the package index update failed (attempt $attempt); trying again" >&2
  attempt=$((attempt + 1))
  sleep "$pause"
done
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
