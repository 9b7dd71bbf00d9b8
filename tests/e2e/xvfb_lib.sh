# What every test of the real program on a real X server shares. Sourced
# first thing by each script, with its name and its arguments:
#   source "$(dirname "${BASH_SOURCE[0]}")/xvfb_lib.sh" NAME "$@"
# It runs the script again under its own Xvfb (xvfb-run picks a free
# display), then gives it: $work (a scratch folder, removed at the end), $pid
# (set it to the program's; it is killed at the end), fail (message, a
# screenshot kept as ${TMPDIR:-/tmp}/xvfb_NAME_failure.png), wait_for_window,
# wait_until_gone, key, and (once $wid holds the main window) focus_main,
# open_file_dialog and file_dialog.
xvfb_name="$1"
shift
# With -noreset the server stays up between the program's runs; without it
# the last client leaving resets it, and a start in that moment fails.
if [[ -z "${XVFB_TEST_INNER:-}" ]]; then
  command -v xvfb-run >/dev/null || { echo "xvfb-run missing (scripts/install-deps)"; exit 1; }
  export XVFB_TEST_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$@"
fi

work="$(mktemp -d)"
pid=""
xvfb_cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap xvfb_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local shot="${TMPDIR:-/tmp}/xvfb_${xvfb_name}_failure.png"
  import -window root "$shot" 2>/dev/null && echo "screen saved to $shot" >&2
  exit 1
}

# Generous limits: a sanitizer build on a busy two-core machine starts slowly.
wait_for_window() {  # name pattern; prints the first visible window's id
  local w=""
  for _ in $(seq 1 300); do
    w="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)"
    [[ -n "$w" ]] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

wait_until_gone() {  # window id
  for _ in $(seq 1 300); do
    xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
    xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable" || return 0
    sleep 0.1
  done
  return 1
}

key() { xdotool key --clearmodifiers "$@"; sleep 0.3; }

wait_for_file() {  # path, failure message: up to 10 s for a save to land
  for _ in $(seq 1 100); do
    [[ -s "$1" ]] && return 0
    sleep 0.1
  done
  fail "$2"
}

# An asymmetric 40 x 30 picture, so a flip or a channel swap would show (its
# 8/10 tile is 32 x 24).
write_source_bmp() {  # path
  /usr/bin/python3 - "$1" <<'PY'
import sys
from PIL import Image
im = Image.new("RGB", (40, 30))
px = im.load()
for y in range(30):
    for x in range(40):
        px[x, y] = ((x * 6) % 256, (y * 8) % 256, ((x * y) * 3) % 256)
im.save(sys.argv[1])
PY
}

# Types a file name into the dialog `dlg` and confirms it; tries again (the
# field emptied first) while the dialog stays, since on a busy machine the
# first keys can arrive before the dialog has the focus. Fails when it never
# closes.
enter_in_dialog() {  # window id, text, what (for the failure)
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    sleep 0.5
    key ctrl+a
    xdotool type --delay 10 "$2"
    key Return
    # Long enough for a heavily loaded machine: a retry typed into a dialog
    # that is already closing lands in the main window instead.
    for _ in $(seq 1 300); do
      xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
      xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable" || return 0
      sleep 0.1
    done
  done
  fail "$3 did not close"
}

# Without a window manager nobody gives the focus back when a dialog closes.
focus_main() { xdotool windowfocus --sync "$wid"; sleep 0.3; }

# Opens the main window's File menu item with access letter $1 and prints the
# id of the dialog whose title matches $2. While none appears, closes any menu
# left open and tries again: on a busy machine the keys can arrive before the
# main window has the focus back.
open_file_dialog() {  # access letter, title pattern
  local d
  for _ in 1 2 3; do
    focus_main
    key alt+f
    key "$1"
    d="$(wait_for_window "$2")" && { echo "$d"; return 0; }
    key Escape
    key Escape
  done
  return 1
}

# File > (access letter $1), then types the name $3 into the dialog titled $2
# and waits for it to close.
file_dialog() {  # access letter, title pattern, file name
  local dlg
  dlg="$(open_file_dialog "$1" "$2")" || fail "the dialog for File > $1 did not appear"
  enter_in_dialog "$dlg" "$3" "the dialog for File > $1"
  focus_main
}
