#!/usr/bin/env bash
# The real program on a real X server, opened as a file manager opens it
# (`seamwright file:///...`), then zoomed and panned by keyboard and mouse:
# Ctrl + = and Ctrl + 1, Ctrl + wheel about the pointer, a middle-button drag.
# The picture's colours encode their own position (red = x / 4, green = y / 4),
# so a screen pixel tells which picture pixel is shown there.
#   xvfb_views.sh SEAMWRIGHT
set -euo pipefail
app="$1"
source "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh" views "$@"

/usr/bin/python3 - "$work/position.bmp" <<'PY'
import sys
from PIL import Image
im = Image.new("RGB", (1000, 600))
im.putdata([(x // 4, y // 4, 100) for y in range(600) for x in range(1000)])
im.save(sys.argv[1])
PY


QT_QPA_PLATFORM=xcb "$app" "file://$work/position.bmp" &
pid=$!
wid="$(wait_for_window '^Seamwright$')" || fail "the main window did not appear"
xdotool windowmove --sync "$wid" 0 0 || true
xdotool windowfocus --sync "$wid"
xdotool mousemove 1200 1000  # off the window: keys zoom about the page's centre

# Prints "R G" of the screen pixel at X Y.
screen_at() {
  import -window root "$work/screen.png"
  /usr/bin/python3 - "$work/screen.png" "$@" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
args = list(map(int, sys.argv[2:]))
for i in range(0, len(args), 2):
    r, g, b = im.getpixel((args[i], args[i + 1]))
    print(r, g, b)
PY
}

# The page's top-left corner: the first pixel showing picture pixel (0, 0),
# once the named file has opened.
find_origin() {
  import -window root "$work/screen.png"
  /usr/bin/python3 - "$work/screen.png" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
w, h = im.size
px = im.load()
for y in range(h):
    for x in range(w):
        if px[x, y] == (0, 0, 100):
            print(x, y); sys.exit(0)
print(-1, -1)
PY
}
for _ in $(seq 1 50); do
  read -r ox oy < <(find_origin)
  [[ $ox -ge 0 ]] && break
  sleep 0.2
done
[[ $ox -ge 0 ]] || fail "the file named on the command line is not on the Source page"

# Red steps of a screen distance of 80 pixels across: 20 at 100 %.
red_step() {
  local a b
  read -r a _ _ < <(screen_at $((ox + $1)) $((oy + 60)))
  read -r b _ _ < <(screen_at $((ox + $1 + 80)) $((oy + 60)))
  echo $((b - a))
}
near() { (( $1 >= $2 - 1 && $1 <= $2 + 1 )); }

step="$(red_step 100)"
near "$step" 20 || fail "at 100 % 80 pixels span $step red steps, not 20"

xdotool key --clearmodifiers ctrl+equal ctrl+equal
sleep 0.5
step="$(red_step 100)"
near "$step" 10 || fail "after Ctrl + = twice (200 %) 80 pixels span $step red steps, not 10"

xdotool key --clearmodifiers ctrl+1
sleep 0.5
step="$(red_step 100)"
near "$step" 20 || fail "after Ctrl + 1 80 pixels span $step red steps, not 20"

# A middle-button drag 100 pixels to the left shows what was 100 pixels
# further right: 25 red steps.
read -r before _ _ < <(screen_at $((ox + 100)) $((oy + 60)))
xdotool mousemove $((ox + 300)) $((oy + 100)) mousedown 2
sleep 0.2
xdotool mousemove $((ox + 250)) $((oy + 100))
sleep 0.2
xdotool mousemove $((ox + 200)) $((oy + 100)) mouseup 2
sleep 0.5
read -r after _ _ < <(screen_at $((ox + 100)) $((oy + 60)))
near $((after - before)) 25 || fail "a middle drag by 100 pixels moved the picture $((after - before)) red steps, not 25"

# Ctrl + wheel up under the pointer: 150 %, the pixel under the pointer stays.
px=$((ox + 200))
py=$((oy + 80))
read -r r0 g0 _ < <(screen_at "$px" "$py")
xdotool mousemove "$px" "$py" keydown ctrl click 4 keyup ctrl
sleep 0.5
read -r r1 g1 _ < <(screen_at "$px" "$py")
near "$r1" "$r0" && near "$g1" "$g0" || fail "Ctrl + wheel moved the pixel under the pointer ($r0,$g0 -> $r1,$g1)"
step="$(red_step 100)"
near "$step" 13 || fail "after Ctrl + wheel (150 %) 80 pixels span $step red steps, not 13"
echo "views under Xvfb: 1 passed, 0 failed"
