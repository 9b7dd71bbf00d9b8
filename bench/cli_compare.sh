#!/usr/bin/env bash
# Whole-process comparison of seamwright-cli with the common image tools, BMP in
# and BMP out, all in the same run so the figures read as ratios to a plain C
# program that reads the file, copies its pixels once and writes it (c_floor.c).
#
#   bench/cli_compare.sh [BUILD_DIR]        (default build/release; build it first)
#
# Environment: SIZES="4096 8192" (square BMP pictures; empty skips them), RUNS=5 (timed runs per
# command, after one warm-up), BENCH_WORK=DIR (where the pictures go; default a
# fresh folder under /tmp, removed at the end unless KEEP=1).
# The previous release beside this one, in every case: PREVIOUS=DIR (a build
# folder holding cli/seamwright-cli), or PREVIOUS_REV=REV (a git revision of
# this checkout, e.g. main: built here, command-line tool only, into
# BENCH_WORK/previous-build with BUILD_JOBS=4 jobs).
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
#   formats  (at each of FORMAT_SIZE, default "4096 8192"; empty skips it)
#          read + wrap shift by (W/3, H/4) + write in the same format: PNG 8-bit
#          RGB (png8: a file Pillow wrote; png8own: the same pixels as this
#          build writes them, with its band index), PNG 16-bit RGBA (png16,
#          png16own), JPEG (quality 92 for everyone), WebP lossless, BMP
#          (24-bit) and TIFF (8-bit RGB, Deflate for everyone), each against
#          Pillow (its default PNG, the same JPEG quality, lossless WebP),
#          vips wrap and ImageMagick's convert -roll, on a texture-like picture
#          (smooth shapes and fine grain); output sizes beside the times.
#          Pillow holds no 16-bit RGB(A): it reads that PNG as 8 bits, so its
#          16-bit figure is no like-for-like. FORMATS="png8 png8own ..." runs
#          only those cases; PEERS="pillow vips magick" (the default) names the
#          peers timed there (empty: this build and the previous release only).
#          PEER_RUNS (default RUNS) timed runs for each peer: ImageMagick takes
#          minutes a run on a 16-bit PNG at 8192.
#   webpread  (WEBP_SIZE, default 4096; empty skips it) the WebP reader alone
#          against Pillow's decode of the same file, both from Python in one
#          run (seamwright.read against Image.open(...).load(), each the
#          median of RUNS after a warm-up, in one process each), on a lossless
#          noise WebP; then the same file behind unknown chunks of 16, 32 and
#          64 MiB (time linear in the file: those chunks are never read), and
#          seamwright-cli's whole run (read, paste, BMP write) beside Pillow
#          decoding and writing the same BMP. Target: read at most 1.2 x
#          Pillow's decode.
#   big16  (BIG16=1, default; 0 skips it) the peak memory of an 8192 x 8192
#          16-bit RGBA PNG through seamwright-cli (paste shift) and opened in
#          the window (offscreen), beside the picture's own bytes.
# Timings are medians (hyperfine when installed, else /usr/bin/time runs); max
# RSS comes from one /usr/bin/time -v run of each command. The machine's load
# (uptime) is printed at the start and the end of each case.
# The peers: scripts/install-deps --bench installs hyperfine, vips, GEGL and
# time; ImageMagick and Pillow come with the test packages.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${1:-$root/build/release}
[[ $build = /* ]] || build=$PWD/$build
cli=$build/cli/seamwright-cli
sizes=${SIZES-"4096 8192"}
runs=${RUNS:-5}
python=${PYTHON:-/usr/bin/python3}
# The real ImageMagick, not a wrapper script earlier on PATH.
convert=/usr/bin/convert
[[ -x $convert ]] || convert=$(command -v convert || true)

die() { echo "cli_compare: $*" >&2; exit 1; }
previous=${PREVIOUS:-}
[[ -z $previous || $previous = /* ]] || previous=$PWD/$previous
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

if [[ -n ${PREVIOUS_REV:-} && -z $previous ]]; then
  previous=$work/previous-build
  echo "== building $PREVIOUS_REV into $previous" >&2
  rm -rf "$work/previous-src"
  mkdir -p "$work/previous-src"
  git -C "$root" archive "$PREVIOUS_REV" | tar -x -C "$work/previous-src"
  cmake -S "$work/previous-src" -B "$previous" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSEAMWRIGHT_GUI=OFF -DSEAMWRIGHT_TESTS=OFF -DSEAMWRIGHT_BENCH=OFF -DSEAMWRIGHT_PYTHON=OFF >/dev/null
  cmake --build "$previous" -j "${BUILD_JOBS:-4}" --target seamwright-cli >/dev/null
fi
prev_cli=
if [[ -n $previous ]]; then
  prev_cli=$previous/cli/seamwright-cli
  [[ -x $prev_cli ]] || die "no $prev_cli: build the previous release's command-line tool there"
fi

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
  local name=$1 runs=${MEDIAN_RUNS:-$runs}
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
  if [[ $tool = seamwright* || $tool = C\ floor* ]]; then
    t=$(median_seconds "$case-$size-${tool//[^a-zA-Z0-9]/_}" "$@")
  else
    t=$(MEDIAN_RUNS=${PEER_RUNS:-$runs} median_seconds "$case-$size-${tool//[^a-zA-Z0-9]/_}" "$@")
  fi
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
  if [[ -n $prev_cli ]]; then
    record shift "$n" "seamwright-cli (previous) --method paste" \
      "$prev_cli" "$src" -o "$out" --method paste --shift "$mx,$my"
  fi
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

format_sizes=${FORMAT_SIZE-"4096 8192"}
format_cases=${FORMATS:-"png8 png8own png16 png16own jpeg webp bmp tiff"}
peers=" ${PEERS-pillow vips magick} "
peer() { [[ $peers = *" $1 "* ]]; }
: >"$work/sizes.tsv"
for n in $format_sizes; do
  mx=$((n / 3)) my=$((n / 4))
  echo "== formats at ${n}x${n}, shift by ($mx, $my)" >&2
  # A texture: smooth shapes (which every PNG filter predicts well) plus a
  # fine grain of +-6 (which keeps the encoders honest), as photographs and
  # scanned materials are.
  "$python" - "$work/fmt" "$n" <<'PY'
import sys, struct, zlib
import numpy as np
from PIL import Image
base, n = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(7)
y, x = np.mgrid[0:n, 0:n].astype(np.float32) / n
chans = []
for k in range(3):
    f = (np.sin(2 * np.pi * (3 + k) * x + 1.3 * k) * np.cos(2 * np.pi * (2 + k) * y) +
         0.5 * np.sin(2 * np.pi * 11 * (x + y) + k))
    chans.append(f)
smooth = np.stack(chans, axis=-1)
smooth = (smooth - smooth.min()) / (smooth.max() - smooth.min())
grain = rng.integers(-6, 7, size=(n, n, 3))
rgb8 = np.clip(smooth * 230 + 12 + grain, 0, 255).astype(np.uint8)
Image.fromarray(rgb8, "RGB").save(base + "-8.png", compress_level=1)
Image.fromarray(rgb8, "RGB").save(base + ".jpg", quality=92)
Image.fromarray(rgb8, "RGB").save(base + ".webp", lossless=True, quality=0)
Image.fromarray(rgb8, "RGB").save(base + ".bmp")
Image.fromarray(rgb8, "RGB").save(base + ".tif", compression="tiff_adobe_deflate")
a = (np.linspace(65535, 8000, n)[None, :] * np.ones((n, 1))).astype(np.uint32)
rgb16 = np.clip(smooth * 60000 + 2000 + grain * 180, 0, 65535).astype(np.uint32)
rgba16 = np.concatenate([rgb16, a[..., None]], axis=-1).astype(">u2")
rows = np.concatenate([np.zeros((n, 1), np.uint8), rgba16.view(np.uint8).reshape(n, -1)], axis=1)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(base + "-16.png", "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 16, 6, 0, 0, 0)))
    out.write(chunk(b"IDAT", zlib.compress(rows.tobytes(), 1)) + chunk(b"IEND", b""))
PY
  # The same pixels as PNGs this build writes (with its band index), so the
  # PNG cases run once on a foreign file and once on our own.
  "$cli" "$work/fmt-8.png" -o "$work/fmt-8-own.png" --method paste --shift 0,0 2>/dev/null
  "$cli" "$work/fmt-16.png" -o "$work/fmt-16-own.png" --method paste --shift 0,0 2>/dev/null
  # fmt_record CASE TOOL OUTPUT CMD...: as record, then the output's size.
  fmt_record() {
    local case=$1 tool=$2 output=$3
    shift 3
    rm -f "$output"
    record "$case" "$n" "$tool" "$@"
    [[ -s $output ]] && printf '%s\t%s\t%s\t%s\n' "$case" "$n" "$tool" "$(stat -c %s "$output")" >>"$work/sizes.tsv"
    return 0
  }
  offset="import sys; from PIL import Image, ImageChops; im = ImageChops.offset(Image.open(sys.argv[1]), $mx, $my)"
  for fmt in $format_cases; do
    case $fmt in
      png8own) in=$work/fmt-8-own.png ext=png pillow_save="im.save(sys.argv[2])" vips_opts="" magick_opts=() ;;
      png16own) in=$work/fmt-16-own.png ext=png pillow_save="im.save(sys.argv[2])" vips_opts="" magick_opts=() ;;
      png8) in=$work/fmt-8.png ext=png pillow_save="im.save(sys.argv[2])" vips_opts="" magick_opts=() ;;
      png16) in=$work/fmt-16.png ext=png pillow_save="im.save(sys.argv[2])" vips_opts="" magick_opts=() ;;
      jpeg) in=$work/fmt.jpg ext=jpg pillow_save="im.save(sys.argv[2], quality=92)" vips_opts="[Q=92]" magick_opts=(-quality 92) ;;
      webp) in=$work/fmt.webp ext=webp pillow_save="im.save(sys.argv[2], lossless=True)" vips_opts="[lossless]" magick_opts=(-define webp:lossless=true) ;;
      bmp) in=$work/fmt.bmp ext=bmp pillow_save="im.save(sys.argv[2])" vips_opts="" magick_opts=() ;;
      tiff) in=$work/fmt.tif ext=tif pillow_save="im.save(sys.argv[2], compression='tiff_adobe_deflate')" vips_opts="[compression=deflate]" magick_opts=(-compress zip) ;;
      *) die "FORMATS: no case $fmt" ;;
    esac
    echo "-- $fmt ($(uptime | sed 's/.*load/load/'))" >&2
    fmt_record "$fmt" "seamwright-cli --method paste" "$work/ours.$ext" \
      "$cli" "$in" -o "$work/ours.$ext" --method paste --shift "$mx,$my"
    if [[ -n $prev_cli ]]; then
      fmt_record "$fmt" "seamwright-cli (previous)" "$work/prev.$ext" \
        "$prev_cli" "$in" -o "$work/prev.$ext" --method paste --shift "$mx,$my"
    fi
    if peer pillow; then
      fmt_record "$fmt" "Pillow ImageChops.offset" "$work/pillow.$ext" \
        "$python" -c "$offset; $pillow_save" "$in" "$work/pillow.$ext"
    fi
    if peer vips && have vips; then
      # vips saves BMP through libMagick, under the same policy.
      fmt_record "$fmt" "vips wrap" "$work/vips.$ext" \
        env MAGICK_CONFIGURE_PATH="$work/magick" vips wrap "$in" "$work/vips.$ext$vips_opts" --x "$mx" --y "$my"
    fi
    if peer magick && [[ -n $convert ]]; then
      fmt_record "$fmt" "ImageMagick convert -roll" "$work/magick.$ext" \
        env MAGICK_CONFIGURE_PATH="$work/magick" "$convert" "$in" -roll "+$mx+$my" \
        "${magick_opts[@]}" "$work/magick.$ext"
    fi
    if [[ $fmt = png8 || $fmt = png8own || $fmt = webp || $fmt = bmp || $fmt = tiff ]] && [[ -s $work/pillow.$ext ]]; then
      # Lossless both: the same pixels.
      "$python" - "$work/ours.$ext" "$work/pillow.$ext" <<'PY' || die "seamwright-cli and Pillow disagree on $fmt"
import sys
from PIL import Image
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
sys.exit(0 if a.size == b.size and a.tobytes() == b.tobytes() else 1)
PY
    fi
    if [[ $fmt = png16* && -s $work/magick.$ext ]]; then
      # Lossless both, at 16 bits: the same pixels.
      cmp <("$convert" "$work/ours.$ext" -depth 16 RGBA:-) <("$convert" "$work/magick.$ext" -depth 16 RGBA:-) \
        >/dev/null || die "seamwright-cli and ImageMagick disagree on $fmt"
    fi
    rm -f "$work/ours.$ext" "$work/prev.$ext" "$work/pillow.$ext" "$work/vips.$ext" "$work/magick.$ext"
  done
  echo "   ($(uptime | sed 's/.*load/load/'))" >&2
  "$python" - "$results" "$work/sizes.tsv" "$n" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
n = int(sys.argv[3])
cases = ("png8", "png8own", "png16", "png16own", "jpeg", "webp", "bmp", "tiff")
sizes = {(c, t): int(b) for c, m, t, b in (l.rstrip("\n").split("\t") for l in open(sys.argv[2]) if l.strip()) if int(m) == n}
times = {(c, t): float(s) for c, size, t, s, _ in rows if int(size) == n and c in cases}
rss = {(c, t): int(r) for c, size, t, s, r in rows if int(size) == n and c in cases}
print(f"formats at {n}x{n}: read + wrap shift + write")
print(f"{'case':6} {'tool':32} {'median s':>9} {'x Pillow':>9} {'x prev':>7} {'file MiB':>9} {'x Pillow':>9} "
      f"{'x prev':>7} {'max RSS MiB':>12} {'x prev':>7}")
nan = float("nan")
prev = "seamwright-cli (previous)"
for (c, t), s in times.items():
    p = times.get((c, "Pillow ImageChops.offset"))
    q = times.get((c, prev))
    b = sizes.get((c, t), 0)
    pb = sizes.get((c, "Pillow ImageChops.offset"))
    qb = sizes.get((c, prev))
    qr = rss.get((c, prev))
    print(f"{c:6} {t:32} {s:9.3f} {s / p if p else nan:9.2f} {s / q if q else nan:7.2f} {b / 2**20:9.2f} "
          f"{b / pb if pb else nan:9.2f} {b / qb if qb else nan:7.2f} {rss[(c, t)] / 1024:12.1f} "
          f"{rss[(c, t)] / qr if qr else nan:7.2f}")
ours, pil = "seamwright-cli --method paste", "Pillow ImageChops.offset"
for c in cases:
    if (c, ours) in times and (c, prev) in times:
        print(f"target {c}: {times[(c, prev)] / times[(c, ours)]:.2f} x faster than the previous release, "
              f"peak RSS {rss[(c, ours)] / rss[(c, prev)]:.3f} x")
    peers = [t for (k, t) in times if k == c and t not in (ours, prev)]
    if (c, ours) in times and peers:
        best = min(peers, key=lambda t: times[(c, t)])
        print(f"target {c}: {times[(c, best)] / times[(c, ours)]:.2f} x faster than the fastest peer ({best})")
magick = "ImageMagick convert -roll"
if ("png16", ours) in sizes and ("png16", magick) in sizes:
    print(f"target PNG 16-bit: file {sizes[('png16', ours)] / sizes[('png16', magick)]:.3f} x ImageMagick's (at most 1)")
if ("png8", ours) in times and ("png8", pil) in times:
    r = times[("png8", ours)] / times[("png8", pil)]
    z = sizes[("png8", ours)] / sizes[("png8", pil)]
    print(f"target PNG 8-bit: time {r:.2f} x Pillow (at most 0.5), size {z:.2f} x Pillow (at most 1.15)")
if ("jpeg", ours) in times and ("jpeg", pil) in times:
    r = times[("jpeg", ours)] / times[("jpeg", pil)]
    print(f"target JPEG: time {r:.2f} x Pillow (at most 1)")
print()
PY
  rm -f "$work"/fmt-8.png "$work"/fmt-16.png "$work"/fmt-8-own.png "$work"/fmt-16-own.png \
    "$work"/fmt.jpg "$work"/fmt.webp "$work"/fmt.bmp "$work"/fmt.tif
done

webp_size=${WEBP_SIZE-4096}
if [[ -n $webp_size ]]; then
  n=$webp_size
  echo "== WebP read at ${n}x${n} (lossless noise)" >&2
  "$python" - "$work/noise.webp" "$n" <<'PY'
import os, struct, sys
from PIL import Image
path, n = sys.argv[1], int(sys.argv[2])
Image.frombytes("RGB", (n, n), os.urandom(n * n * 3)).save(path, lossless=True, quality=0, method=0)
data = open(path, "rb").read()
assert data[12:16] == b"VP8L"
for mib in (16, 32, 64):
    # VP8X, an unknown chunk of MIB MiB, then the image chunk.
    junk = b"JUNK" + struct.pack("<I", mib << 20) + b"\0" * (mib << 20)
    vp8x = b"VP8X" + struct.pack("<I", 10) + b"\0" * 4 + (n - 1).to_bytes(3, "little") * 2
    body = b"WEBP" + vp8x + junk + data[12:]
    open(path.replace(".webp", f"-junk{mib}.webp"), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
  "$python" - "$work" "$build/python" "$runs" <<'PY'
import os, statistics, sys, time
work, modules, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sys.path.insert(0, modules)
from PIL import Image
try:
    import seamwright
except ImportError:
    seamwright = None
def median(f):
    f()
    times = []
    for _ in range(runs):
        t = time.perf_counter(); f(); times.append(time.perf_counter() - t)
    return statistics.median(times)
def pillow(path):
    with Image.open(path) as im:
        im.load()
files = ["noise.webp"] + [f"noise-junk{m}.webp" for m in (16, 32, 64)]
print("webp read: median s (in-process, same run)")
print(f"{'file':22} {'MiB':>7} {'Pillow decode':>14} {'seamwright.read':>16} {'x Pillow':>9}")
for name in files:
    path = os.path.join(work, name)
    p = median(lambda: pillow(path))
    o = median(lambda: seamwright.read(path)) if seamwright else float("nan")
    print(f"{name:22} {os.path.getsize(path) / 2**20:7.1f} {p:14.3f} {o:16.3f} {o / p:9.2f}")
print("target: seamwright.read at most 1.2 x Pillow's decode")
print()
PY
  record webpread "$n" "Pillow decode + BMP write" "$python" -c \
    "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])" \
    "$work/noise.webp" "$work/webp-out.bmp"
  record webpread "$n" "seamwright-cli paste (read + BMP write)" \
    "$cli" "$work/noise.webp" -o "$work/webp-out.bmp" --method paste
  rm -f "$work"/noise*.webp "$work/webp-out.bmp"
fi

if [[ ${BIG16:-1} = 1 ]]; then
  n=8192
  big=$work/big16.png
  echo "== ${n}x${n} 16-bit RGBA PNG: peak memory" >&2
  "$python" - "$big" "$n" <<'PY'
import sys, struct, zlib
import numpy as np
path, n = sys.argv[1], int(sys.argv[2])
y, x = np.mgrid[0:n, 0:n]
px = np.stack([(x * 7) & 0xFFFF, (y * 5) & 0xFFFF, (x + y) & 0xFFFF, 65535 - (x & 0x7FFF)], axis=-1)
rows = np.concatenate([np.zeros((n, 1), np.uint8), px.astype(">u2").view(np.uint8).reshape(n, -1)], axis=1)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(path, "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 16, 6, 0, 0, 0)))
    out.write(chunk(b"IDAT", zlib.compress(rows.tobytes(), 1)) + chunk(b"IEND", b""))
PY
  picture_mib=$((n * n * 8 / 1048576))
  cli_kib=$(max_rss_kib "$cli" "$big" -o "$work/big16-out.png" --method paste --shift "$((n / 3)),$((n / 4))")
  [[ -s $work/big16-out.png ]] || die "seamwright-cli did not write the 8192 x 8192 16-bit tile"
  rm -f "$work/big16-out.png"
  printf 'big16 seamwright-cli paste shift: peak %d MiB; picture %d MiB, picture + tile %d MiB\n' \
    $((cli_kib / 1024)) "$picture_mib" $((2 * picture_mib))
  app=$build/app/seamwright
  if [[ -x $app ]]; then
    # The window opens the file given at start-up; it is done when it stops
    # using the processor. Its peak then is the high-water mark.
    QT_QPA_PLATFORM=offscreen "$app" "$big" >/dev/null 2>&1 &
    app_pid=$!
    last=-1
    for _ in $(seq 1 600); do
      sleep 0.5
      cpu=$(awk '{print $14 + $15}' /proc/$app_pid/stat 2>/dev/null || echo gone)
      [[ $cpu = gone || $cpu = "$last" ]] && break
      last=$cpu
    done
    hwm=$(awk '/VmHWM/ {print $2}' /proc/$app_pid/status 2>/dev/null || echo 0)
    now=$(awk '/VmRSS/ {print $2}' /proc/$app_pid/status 2>/dev/null || echo 0)
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    # Held once open: the picture, its display copy (half its bytes) and the
    # tile page's 2 x 2 repeat of that copy (as for any 8-bit picture).
    printf 'big16 window open: peak %d MiB, held %d MiB; picture %d + display copy %d + tile page %d = %d MiB\n' \
      $((hwm / 1024)) $((now / 1024)) "$picture_mib" $((picture_mib / 2)) $((picture_mib * 2)) \
      $((picture_mib * 7 / 2))
  fi
  rm -f "$big"
fi

[[ -s $work/files.tsv ]] || exit 0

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
