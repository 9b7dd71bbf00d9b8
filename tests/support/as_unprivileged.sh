#!/usr/bin/env bash
# Runs a test program as an unprivileged user (nobody) when the tests run as
# root, so that the tests of what an ordinary user may not do (unreadable
# files, write-protected files, read-only folders), which skip as root, run
# in CI too. Not root: exits 77 (CTest's skip), as the ordinary run ran them.
#   as_unprivileged.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
if [[ "$(id -u)" != 0 ]]; then
  echo "not root: these tests ran as this user in the ordinary run"
  exit 77
fi
as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
if ! "${as[@]}" test -x "$1"; then
  echo "as_unprivileged.sh: nobody cannot run $1 (build where every user may enter)" >&2
  exit 1
fi
tmp="${TMPDIR:-/tmp}"
if ! "${as[@]}" test -w "$tmp"; then tmp=/tmp; fi
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
status=0
TMPDIR="$tmp" HOME=/ "${as[@]}" -- "$@" >"$out" 2>&1 || status=$?
cat "$out"
# A test that skips or a filter that selects nothing would pass unseen.
if grep -q '^\[  SKIPPED \]' "$out"; then
  echo "as_unprivileged.sh: a test skipped as nobody" >&2
  exit 1
fi
if ! grep -q '^\[  PASSED  \] [1-9]' "$out" && ((status == 0)); then
  echo "as_unprivileged.sh: no test ran" >&2
  exit 1
fi
exit "$status"
