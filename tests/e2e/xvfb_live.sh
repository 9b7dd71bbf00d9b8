#!/usr/bin/env bash
# Live Update with the real program on a real X server, by keyboard: open a
# picture named on the command line, turn Edit > Live Update on, pick a tile
# size and then a shift from the Size menu, save with File > Save Destination
# As... and File > Save Destination, never pressing Execute: each saved file
# must equal the command-line tool's tile for the settings at that moment.
# The settings live in a scratch folder, so the user's are not touched.
#   xvfb_live.sh SEAMWRIGHT SEAMWRIGHT_CLI
set -euo pipefail
app="$1"
cli="$2"
source "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh" live "$@"
export XDG_CONFIG_HOME="$work/config"

write_source_bmp "$work/source.bmp"

# Waits until the file exists and equals the second one.
wait_equal() {  # file expected
  for _ in $(seq 1 100); do
    [[ -s "$1" ]] && cmp -s "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

# The save dialog starts in the working folder: a bare name is typed there,
# with no path for the dialog's completer to fight over on a busy machine.
cd "$work"
QT_QPA_PLATFORM=xcb "$app" "$work/source.bmp" &
pid=$!
wid="$(wait_for_window '^Seamwright$')" || fail "the main window did not appear"
focus_main
sleep 0.5

# Edit > Live Update (the item's access letter is L).
key alt+e
key l
# Size > "Destination Size = 8/10 Source": 32 x 24, shown without Execute.
key alt+s
key Down Down
key Return
sleep 0.5

dlg="$(open_file_dialog a 'Save|Speichern')" || fail "the save dialog did not appear"
enter_in_dialog "$dlg" "tile" "the save dialog"
focus_main
"$cli" "$work/source.bmp" -o "$work/expected1.bmp" --tile 32,24
wait_equal "$work/tile.bmp" "$work/expected1.bmp" ||
  fail "the tile saved after Live Update differs from the command-line tool's (or Live Update did not run)"

# Size > "Shift = 1/2 x 1/2" (the tenth item; the menu opens on the first
# and Down skips separators), then File > Save Destination to the same file.
key alt+s
for _ in $(seq 1 9); do key Down; done
key Return
sleep 0.5
key alt+f
key s
"$cli" "$work/source.bmp" -o "$work/expected2.bmp" --tile 32,24 --shift 16,12
wait_equal "$work/tile.bmp" "$work/expected2.bmp" ||
  fail "a shift step with Live Update on did not change the saved tile"

grep -rqs "LiveUpdate=true" "$XDG_CONFIG_HOME" ||
  fail "Live Update was not remembered ($(find "$XDG_CONFIG_HOME" -type f 2>/dev/null | head -3))"

key alt+f
key x
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "File > Exit did not end the program"
pid=""
echo "xvfb live update passed"
