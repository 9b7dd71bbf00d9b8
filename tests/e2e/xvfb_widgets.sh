#!/usr/bin/env bash
# Runs a widget test program on a real X server (its own Xvfb, Qt's xcb
# platform) instead of Qt's offscreen platform, for what only a real X server
# shows, such as the height it gives the menu bar.
#   xvfb_widgets.sh TEST_PROGRAM [gtest arguments...]
set -euo pipefail
if [[ -z "${XVFB_WIDGETS_INNER:-}" ]]; then
  command -v xvfb-run >/dev/null || { echo "xvfb-run missing (scripts/install-deps)"; exit 1; }
  export XVFB_WIDGETS_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb
exec "$@"
