#!/usr/bin/env bash
# Whole-process comparison of seamwright-cli with the common image tools, BMP in
# and BMP out, all in the same run so the figures read as ratios to a plain C
# program that reads the file, copies its pixels once and writes it (c_floor.c).
#
#   bench/cli_compare.sh [BUILD_DIR]        (default build/release; build it first)
#
# Environment: SIZES="4096 8192" (square pictures), RUNS=5 (timed runs per
# command, after one warm-up), BENCH_WORK=DIR (where the pictures go; default a
# fresh folder under /tmp, removed at the end unless KEEP=1).
#
# Cases, each on 24-bit BMPs of every size:
#   shift  a pure wrap-around shift by (W/3, H/4), the whole picture as region
#          and tile: seamwright-cli --method paste, Pillow's ImageChops.offset,
#          ImageMagick's convert -roll (one thread), vips wrap;
#   fade   Fade Mix with a tile of 3/4 of the picture and a half-tile shift,
#          against GEGL's tile-seamless. GEGL reads BMP only through
#          ImageMagick and writes no BMP, so it gets the same picture as PPM
#          (its own fast loader and saver) and its filter time is taken as its
#          run minus its no-op load + save of the same files.
# Timings are medians (hyperfine when installed, else /usr/bin/time runs); max
# RSS comes from one /usr/bin/time -v run of each command.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/release}
[[ $build = /* ]] || build=$PWD/$build
cli=$build/cli/seamwright-cli
sizes=${SIZES:-"4096 8192"}
runs=${RUNS:-5}
python=${PYTHON:-/usr/bin/python3}
# The real ImageMagick, not a wrapper script earlier on PATH.
convert=/usr/bin/convert
[[ -x $convert ]] || convert=$(command -v convert || true)

die() { echo "cli_compare: $*" >&2; exit 1; }
[[ -x $cli ]] || die "no $cli: build the release tree first (cmake --preset release && cmake --build build/release --target seamwright-cli)"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is needed (package time)"
"$python" -c 'import PIL' 2>/dev/null || die "$python cannot import PIL (package python3-pil)"

if [[ -n ${BENCH_WORK:-} ]]; then
  work=$BENCH_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/seamwright-bench.XXXXXX)
  [[ ${KEEP:-0} = 1 ]] || trap 'rm -rf "$work"' EXIT
fi
results=$work/results.tsv
: >"$results"

cc -O2 -o "$work/c_floor" "$here/c_floor.c"

# Debian's ImageMagick policy caps its pixel cache at 256 MiB of memory and
# 1 GiB of disk, so convert refuses an 8192 x 8192 picture ("cache resources
# exhausted"), and vips saves BMP through libMagick. Give them room, as anyone
# working on pictures that size would.
mkdir -p "$work/magick"
cat >"$work/magick/policy.xml" <<'EOF'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
EOF

have() { command -v "$1" >/dev/null 2>&1; }

# median_seconds NAME CMD...: prints the median wall time of CMD in seconds.
median_seconds() {
  local name=$1
  shift
  if have hyperfine; then
    local json=$work/$name.json
    hyperfine --style none --shell=none --warmup 1 --runs "$runs" --export-json "$json" \
      -- "$(printf '%q ' "$@")" >/dev/null
    "$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$json"
  else
    "$@" >/dev/null 2>&1  # warm-up
    local i times=()
    for ((i = 0; i < runs; i++)); do
      /usr/bin/time -f '%e' -o "$work/time.txt" "$@" >/dev/null 2>&1
      times+=("$(tail -1 "$work/time.txt")")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'
  fi
}

# max_rss_kib CMD...: the peak resident set of one run, in KiB.
max_rss_kib() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1
  awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt"
}

# record CASE SIZE TOOL CMD...: a peer that fails is reported and left out;
# our own tool and the floor must not fail.
record() {
  local case=$1 size=$2 tool=$3
  shift 3
  if ! "$@" >/dev/null 2>"$work/error.txt"; then
    [[ $tool = seamwright* || $tool = C\ floor* ]] && die "$tool failed: $(head -3 "$work/error.txt")"
    printf '  %-38s failed: %s\n' "$tool" "$(head -1 "$work/error.txt")" >&2
    return 0
  fi
  local t rss
  t=$(median_seconds "$case-$size-${tool//[^a-zA-Z0-9]/_}" "$@")
  rss=$(max_rss_kib "$@")
  printf '%s\t%s\t%s\t%s\t%s\n' "$case" "$size" "$tool" "$t" "$rss" >>"$results"
  printf '  %-38s %8.3f s %8d KiB\n' "$tool" "$t" "$rss" >&2
}

for n in $sizes; do
  src=$work/src-$n.bmp
  echo "== ${n}x${n}: generating $src" >&2
  # Noise in every channel: no tool can take a short cut on uniform areas.
  "$python" - "$src" "$n" <<'EOF'
import os, sys
from PIL import Image
path, n = sys.argv[1], int(sys.argv[2])
Image.frombytes("RGB", (n, n), os.urandom(n * n * 3)).save(path)
EOF
  bytes=$(stat -c %s "$src")
  printf 'file\t%s\t%s\n' "$n" "$bytes" >>"$work/files.tsv"
  mx=$((n / 3)) my=$((n / 4))
  out=$work/out-$n.bmp

  echo "-- shift by ($mx, $my)" >&2
  record shift "$n" "C floor (read, memcpy, write)" "$work/c_floor" "$src" "$out"
  record shift "$n" "seamwright-cli --method paste" \
    "$cli" "$src" -o "$out" --method paste --shift "$mx,$my"
  cp "$out" "$work/ours-$n.bmp"
  record shift "$n" "Pillow ImageChops.offset" "$python" -c \
    "import sys; from PIL import Image, ImageChops; ImageChops.offset(Image.open(sys.argv[1]), $mx, $my).save(sys.argv[2])" \
    "$src" "$work/pillow-$n.bmp"
  # The shift must be the same one: our tile equals Pillow's, pixel for pixel.
  "$python" - "$work/ours-$n.bmp" "$work/pillow-$n.bmp" <<'EOF' || die "seamwright-cli and Pillow disagree"
import sys
from PIL import Image
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
sys.exit(0 if a.size == b.size and a.tobytes() == b.tobytes() else 1)
EOF
  rm -f "$work/ours-$n.bmp" "$work/pillow-$n.bmp"
  if [[ -n $convert ]]; then
    record shift "$n" "ImageMagick convert -roll (1 thread)" \
      env MAGICK_THREAD_LIMIT=1 MAGICK_CONFIGURE_PATH="$work/magick" "$convert" "$src" -roll "+$mx+$my" "BMP3:$out"
  else
    echo "  ImageMagick: not installed" >&2
  fi
  if have vips; then
    # vips saves BMP through libMagick, under the same policy.
    record shift "$n" "vips wrap" \
      env MAGICK_CONFIGURE_PATH="$work/magick" vips wrap "$src" "$out" --x "$mx" --y "$my"
  else
    echo "  vips: not installed (package libvips-tools)" >&2
  fi

  dx=$((n * 3 / 4)) dy=$((n * 3 / 4))
  echo "-- Fade Mix, tile ${dx}x${dy}, shift ($((dx / 2)), $((dy / 2)))" >&2
  record fade "$n" "C floor (read, memcpy, write)" "$work/c_floor" "$src" "$out"
  # Our own load + save of the same sizes (the region cut out as it is), to
  # set against GEGL's the same way.
  record fade "$n" "seamwright-cli no-op (region = tile)" \
    "$cli" "$src" -o "$out" --method paste --region "0,0,$dx,$dy"
  record fade "$n" "seamwright-cli fade-mix" \
    "$cli" "$src" -o "$out" --tile "$dx,$dy" --shift "$((dx / 2)),$((dy / 2))"
  if have gegl; then
    ppm=$work/src-$n.ppm
    "$python" -c "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" "$src" "$ppm"
    record fade "$n" "GEGL load + save (no-op)" gegl "$ppm" -o "$work/gegl-$n.ppm"
    record fade "$n" "GEGL tile-seamless run" gegl "$ppm" -o "$work/gegl-$n.ppm" -- gegl:tile-seamless
    rm -f "$ppm" "$work/gegl-$n.ppm"
  else
    echo "  GEGL: not installed (package gegl)" >&2
  fi
  rm -f "$out" "$src"
done

# The table: medians and peak memory, with ratios to the C floor of the same
# case and size, and the peak memory as a multiple of the BMP file's size.
"$python" - "$results" "$work/files.tsv" <<'EOF'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
files = {int(l.split("\t")[1]): int(l.split("\t")[2]) for l in open(sys.argv[2]) if l.strip()}
floor = {(c, int(n)): float(t) for c, n, tool, t, _ in rows if tool.startswith("C floor")}
noop = {int(n): float(t) for c, n, tool, t, _ in rows if tool.startswith("GEGL load")}
ours_noop = {int(n): float(t) for c, n, tool, t, _ in rows if tool.startswith("seamwright-cli no-op")}
ours_fade = {int(n): float(t) for c, n, tool, t, _ in rows if tool == "seamwright-cli fade-mix"}
print(f"{'case':6} {'size':>5}  {'tool':38} {'median s':>9} {'x floor':>8} {'max RSS MiB':>12} {'x file':>7}")
for c, n, tool, t, rss in rows:
    n, t, rss = int(n), float(t), int(rss)
    mib = rss / 1024
    print(f"{c:6} {n:>5}  {tool:38} {t:9.3f} {t / floor[(c, n)]:8.2f} {mib:12.1f} {rss * 1024 / files[n]:7.2f}")
    if tool.startswith("GEGL tile-seamless") and n in noop:
        f = t - noop[n]
        print(f"{c:6} {n:>5}  {'GEGL tile-seamless filter (run - no-op)':38} {f:9.3f} {f / floor[(c, n)]:8.2f}")
        if n in ours_fade:
            ours = ours_fade[n]
            line = f"{'':6} {'':>5}  GEGL filter / seamwright-cli whole run: {f / ours:.1f}x"
            if n in ours_noop:
                # Our mask and blending cost little beside the file work; a
                # difference below a twentieth of the run is timing noise.
                work = ours - ours_noop[n]
                if work > ours / 20:
                    line += f"; / seamwright-cli Fade Mix work (run - no-op, {work:.3f} s): {f / work:.0f}x"
                else:
                    line += f"; seamwright-cli Fade Mix work (run - no-op) {work:.3f} s, within timing noise"
            print(line)
print()
for n, b in sorted(files.items()):
    print(f"{n}x{n} BMP file: {b / 2**20:.1f} MiB")
EOF
