#!/usr/bin/env bash
# Seam Cut, Fade Mix and Balanced Blend (each with Seam Polish) on the real
# photographic textures bench/collect_textures.sh gathers and on the shared
# test textures: wrap scores, the hardest inner line, detail, ghosting, time.
#   bench/seamcut_report.sh BUILD_DIR [--list] [--only=A,B] [--methods=cut,...] [--jobs=N] [--by-size]
#                           [CACHE_DIR] [TEXTURE_SCRIPT]
set -euo pipefail
build=${1:?usage: seamcut_report.sh BUILD_DIR [--list] [--only=A,B] [--methods=M,...] [--jobs=N] [CACHE_DIR] [TEXTURE_SCRIPT]}
shift
options=()
while [[ ${1:-} == --* ]]; do
  options+=("$1")
  shift
done
here=$(dirname "$0")
cache=${1:-$HOME/.cache/seamwright-textures}
script=${2:-$here/../../shared/textures/make_textures.py}
"$here/collect_textures.sh" "$cache" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$script" "$work" >/dev/null
"$build/bench/seamcut_report" "${options[@]}" "$cache" "$work"
