#!/usr/bin/env bash
# The real program under a file size limit, as `ulimit -f` leaves a shell's
# children (with SIGXFSZ at its default action, whatever started the test):
# a save past the limit must give the write error in a box, keep the old file
# whole, leave no temporary file, and the window must stay usable.
#   xvfb_size_limit.sh SEAMWRIGHT
set -euo pipefail
app="$1"
source "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh" size_limit "$@"

# Its tile (32 x 24) is a 2358-byte file.
write_source_bmp "$work/source.bmp"
printf 'old tile' >"$work/tile.bmp"

wait_for_windows() {  # name pattern, count
  for _ in $(seq 1 300); do
    [[ "$(xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l)" -ge "$2" ]] && return 0
    sleep 0.1
  done
  return 1
}

# The limit (2000 bytes) is set and SIGXFSZ put back to its default just
# before the program starts; the picture files are the only large writes.
QT_QPA_PLATFORM=xcb /usr/bin/python3 - "$app" <<'PY' &
import os, resource, signal, sys
signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
resource.setrlimit(resource.RLIMIT_FSIZE, (2000, 2000))
os.execv(sys.argv[1], [sys.argv[1]])
PY
pid=$!
wait_for_windows '^Seamwright$' 1 || fail "the main window did not appear"
wid="$(xdotool search --onlyvisible --name '^Seamwright$' | head -1)"

focus_main
file_dialog o 'Open|Datei|Source' "$work/source.bmp"
key alt+s
key Down Down
key Return
key Return  # Execute
sleep 0.5
# The save dialog closes only once the replace box is answered, so the name
# is typed once and the box awaited.
dlg="$(open_file_dialog a 'Save|Speichern')" || fail "the dialog for File > a did not appear"
xdotool windowfocus --sync "$dlg" || true
sleep 0.5
key ctrl+a
xdotool type --delay 10 "$work/tile.bmp"
key Return
# The dialog asks before replacing the old tile, in a box of its own title.
wait_for_windows 'Save|Speichern' 2 || fail "the dialog did not ask before replacing tile.bmp"
key alt+y

# The error box: a second window titled with the program's name.
wait_for_windows '^Seamwright$' 2 || fail "no error box appeared after the save past the limit"
kill -0 "$pid" 2>/dev/null || fail "the program ended (SIGXFSZ) instead of reporting the write error"
[[ "$(cat "$work/tile.bmp")" == "old tile" ]] || fail "the old tile.bmp was not kept whole"
left="$(ls -A "$work" | grep -v -x -e source.bmp -e tile.bmp || true)"
[[ -z "$left" ]] || fail "files left behind: $left"

# The box closes and the window goes on: File > Exit ends it with status 0.
key Return
sleep 0.5
focus_main
key alt+f
key x
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "File > Exit did not end the program"
status=0
wait "$pid" || status=$?
pid=""
[[ "$status" == 0 ]] || fail "exit status $status"
echo "xvfb size limit passed"
