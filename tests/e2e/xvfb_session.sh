#!/usr/bin/env bash
# A user's whole session with the real program on a real X server, by
# keyboard only: open a picture through the menu and the file dialog, pick a
# tile size from the Size menu, execute with Enter, save through "Save
# Destination As...", and check the saved file against the command-line tool's
# tile for the same settings; then the same with a 16-bit RGBA PNG, saved as
# PNG at 16 bits with its alpha.
#   xvfb_session.sh SEAMWRIGHT SEAMWRIGHT_CLI
set -euo pipefail
app="$1"
cli="$2"
source "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh" session "$@"

write_source_bmp "$work/source.bmp"

# The same picture at 16 bits a channel with alpha falling across it, as a
# PNG written byte by byte (values no 8-bit picture holds).
/usr/bin/python3 - "$work/source16.png" <<'PY'
import struct, sys, zlib
w, h = 40, 30
rows = b""
for y in range(h):
    rows += b"\0"
    for x in range(w):
        rows += struct.pack(">4H", (x * 1601 + 3) % 65536, (y * 2111 + 5) % 65536,
                            (x * y * 301) % 65536, 65535 - x * 1500)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY




QT_QPA_PLATFORM=xcb "$app" &
pid=$!
wid="$(wait_for_window '^Seamwright$')" || fail "the main window did not appear"
focus_main
# File > Open Source...
file_dialog o 'Open|Datei|Source' "$work/source.bmp"

# Size > "Destination Size = 8/10 Source": the menu opens on its first item;
# the separator is skipped.
key alt+s
key Down Down
key Return
# Enter anywhere runs Execute.
key Return
sleep 0.5

# File > Save Destination As...
file_dialog a 'Save|Speichern' "$work/tile"
wait_for_file "$work/tile.bmp" "no tile.bmp was saved (the default extension is bmp)"

title="$(xdotool getwindowname "$wid")"
[[ "$title" == "Seamwright - $work/tile.bmp" ]] || fail "caption is '$title'"

"$cli" "$work/source.bmp" -o "$work/expected.bmp" --tile 32,24
cmp "$work/tile.bmp" "$work/expected.bmp" || fail "the saved tile differs from the command-line tool's"

# The 16-bit RGBA PNG: open, the same preset, Execute, save as PNG.
file_dialog o 'Open|Datei|Source' "$work/source16.png"
# A new source resets the caption: the picture is in.
for _ in $(seq 1 300); do
  [[ "$(xdotool getwindowname "$wid")" == "Seamwright" ]] && break
  sleep 0.1
done
[[ "$(xdotool getwindowname "$wid")" == "Seamwright" ]] || fail "source16.png did not open"
key alt+s
key Down Down
key Return
key Return
sleep 0.5
file_dialog a 'Save|Speichern' "$work/tile16.png"
for _ in $(seq 1 300); do
  [[ -s "$work/tile16.png" ]] && break
  sleep 0.1
done
[[ -s "$work/tile16.png" ]] || fail "no tile16.png was saved"
/usr/bin/python3 - "$work/tile16.png" <<'PY' || fail "tile16.png is not a 32 x 24 16-bit RGBA PNG"
import struct, sys
d = open(sys.argv[1], "rb").read()
assert d[:8] == b"\x89PNG\r\n\x1a\n" and d[12:16] == b"IHDR"
w, h, depth, colour = struct.unpack(">IIBB", d[16:26])
assert (w, h, depth, colour) == (32, 24, 16, 6), (w, h, depth, colour)
PY
"$cli" "$work/source16.png" -o "$work/expected16.png" --tile 32,24
cmp "$work/tile16.png" "$work/expected16.png" || fail "the saved 16-bit tile differs from the command-line tool's"

# File > Exit ends the program with status 0.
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
echo "xvfb session passed"
