#!/usr/bin/env bash
# The real program started as `seamwright MAP...` on a real X server: the
# maps open as one material (the height map named first, the base colour the
# guide), Enter executes the set, Save Destination As writes the guide's
# tile and Save Material As every tile into a folder, each the command-line
# tool's material tile byte for byte.
#   xvfb_material.sh SEAMWRIGHT SEAMWRIGHT_CLI
set -euo pipefail
app="$1"
cli="$2"
source "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh" material "$@"

export XDG_CONFIG_HOME="$work/config"
/usr/bin/python3 - "$work" <<'PY'
import sys
from PIL import Image
work = sys.argv[1]
colour = Image.new("RGB", (40, 30))
height = Image.new("L", (40, 30))
for y in range(30):
    for x in range(40):
        colour.putpixel((x, y), ((x * 6) % 256, (y * 8) % 256, ((x * y) * 3) % 256))
        height.putpixel((x, y), (x * 37 + y * 11) % 256)
colour.save(work + "/rock_basecolor.png")
height.save(work + "/rock_height.png")
PY
mkdir -p "$work/set"

QT_QPA_PLATFORM=xcb "$app" "$work/rock_height.png" "$work/rock_basecolor.png" &
pid=$!
wid="$(wait_for_window '^Seamwright$')" || fail "the main window did not appear"
sleep 1
boxes="$(xdotool search --onlyvisible --name '^Seamwright$' 2>/dev/null | wc -l)"
[[ "$boxes" == 1 ]] || fail "the maps were refused with a box"
focus_main
# Size > "Destination Size = 8/10 Source" (32 x 24), then Enter: Execute.
key alt+s
key Down Down
key Return
key Return
sleep 0.5

file_dialog a 'Save|Speichern' "$work/tile.png"
wait_for_file "$work/tile.png" "no tile.png was saved"

# File > Save Material As...: the folder.
file_dialog m 'Directory|Verzeichnis|Folder|Open' "$work/set"
for _ in $(seq 1 100); do
  [[ -s "$work/set/rock_basecolor.png" && -s "$work/set/rock_height.png" ]] && break
  sleep 0.1
done

"$cli" material "$work/rock_height.png" "$work/rock_basecolor.png" -o "$work/cli" --tile 32,24
cmp "$work/tile.png" "$work/cli/rock_basecolor.png" ||
  fail "the guide's tile is not the command line's base colour tile (the maps did not open as one material)"
for map in rock_basecolor.png rock_height.png; do
  [[ -s "$work/set/$map" ]] || fail "Save Material As wrote no $map"
  cmp "$work/set/$map" "$work/cli/$map" || fail "the saved $map differs from the command line's"
done

key alt+f
key x
wait_until_gone "$wid" || fail "File > Exit did not end the program"
wait "$pid" || fail "the program did not end cleanly"
pid=""
echo "xvfb material passed"
