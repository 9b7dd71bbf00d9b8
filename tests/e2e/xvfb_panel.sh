#!/usr/bin/env bash
# The real program on a real X server with the Tools panel open: opened as
# `seamwright file://localhost/PATH`, then ended by File > Exit (the
# application quitting closes the panel too): the settings file still says
# the panel is shown, and the next start shows it again beside the window.
#   xvfb_panel.sh SEAMWRIGHT
set -euo pipefail
app="$1"
source "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh" panel "$@"

write_source_bmp "$work/source.bmp"
export XDG_CONFIG_HOME="$work/config"
ini="$XDG_CONFIG_HOME/Seamwright/Seamwright.ini"
mkdir -p "$(dirname "$ini")"
printf '[Window]\nToolsPanel=true\n' >"$ini"

QT_QPA_PLATFORM=xcb "$app" "file://localhost$work/source.bmp" &
pid=$!
wid="$(wait_for_window '^Seamwright$')" || fail "the main window did not appear"
wait_for_window '^Tools$' >/dev/null || fail "the remembered panel did not come back"
# The file URL with a host of localhost opened: no error box (a window of
# the application's title beside the main one).
sleep 1.5
boxes="$(xdotool search --onlyvisible --name '^Seamwright$' 2>/dev/null | wc -l)"
[[ "$boxes" == 1 ]] || fail "file://localhost/PATH was refused with a box"
xdotool windowfocus --sync "$wid"
key alt+f
key x
wait_until_gone "$wid" || fail "File > Exit did not end the program"
wait "$pid" || fail "the program did not end cleanly"
pid=""
grep -q '^ToolsPanel=true' "$ini" || fail "Exit forgot the open panel: $(cat "$ini")"

QT_QPA_PLATFORM=xcb "$app" &
pid=$!
wait_for_window '^Seamwright$' >/dev/null || fail "the main window did not appear again"
wait_for_window '^Tools$' >/dev/null || fail "the panel did not come back after Exit"
echo "PASS"
