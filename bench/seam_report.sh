#!/usr/bin/env bash
# Seam scores and detail of Paste, Fade Mix and Balanced Blend, each with and
# without Seam Polish, and of GEGL's tile-seamless filter, on the shared test
# textures (1024 x 1024; region = the whole picture, tile 768 x 768).
#   bench/seam_report.sh BUILD_DIR [TEXTURE_SCRIPT]
# Needs python3-numpy and python3-pil for the textures, gegl and ImageMagick
# for the comparison (scripts/install-deps --bench).
set -euo pipefail
build=${1:?usage: seam_report.sh BUILD_DIR [TEXTURE_SCRIPT]}
script=${2:-$(dirname "$0")/../../shared/textures/make_textures.py}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$script" "$work" >/dev/null
for name in smooth detailed periodic lit; do
  if command -v gegl >/dev/null; then
    gegl -i "$work/$name.png" -o "$work/$name.gegl.png" -- tile-seamless >/dev/null 2>&1
    convert "$work/$name.gegl.png" -depth 8 -type TrueColor "BMP3:$work/$name.gegl.bmp"
  fi
done
"$build/bench/seam_report" "$work"
