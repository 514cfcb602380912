#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins of dpkg-query and apt-get: apt is told to wait for
# the package manager's lock, a failing index update is tried again, and one that keeps failing
# ends the script with a message rather than an install from a stale index.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "deinstall ok config-files"\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$WORK/apt.log"
case " $* " in
  *" update "*)
    n=$(cat "$WORK/updates" 2>/dev/null || echo 0); echo $((n + 1)) >"$WORK/updates"
    [ $((n + 1)) -gt "$FAILING_UPDATES" ] ;;
  *) exit 0 ;;
esac
STUB
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH WORK=$work LUMETRA_APT_RETRY_PAUSE=0 LUMETRA_APT_LOCK_TIMEOUT=0
failed=0
check() { if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; cat "$work/apt.log" 2>/dev/null; failed=1; fi; }

FAILING_UPDATES=2 bash "$script" >/dev/null 2>&1 && status=0 || status=$?
check "two failed updates are tried again and the install runs" test $status = 0
check "the install ran once" test "$(grep -c ' install ' "$work/apt.log")" = 1
check "every apt call waits for the lock" test "$(grep -vc 'DPkg::Lock::Timeout=' "$work/apt.log")" = 0

rm -f "$work/apt.log" "$work/updates"
FAILING_UPDATES=99 bash "$script" >/dev/null 2>"$work/err" && status=0 || status=$?
check "updates that keep failing end the script" test $status != 0
check "with a message" grep -q "cannot update the package index" "$work/err"
check "and no install" test "$(grep -c ' install ' "$work/apt.log" || true)" = 0

[ $failed = 0 ] && echo "all passed"
exit $failed
