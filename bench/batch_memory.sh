#!/usr/bin/env bash
# seamwright-cli batch under --memory against the same batch without a
# budget (the same-run reference): with every format's header read for its
# size, a budget that holds all the files at once costs nothing, so the two
# figures should match. A file whose size the header does not give runs alone.
#
#   bench/batch_memory.sh [BUILD_DIR] [COUNT] [SIZE] [FORMAT]
#   (default build/release, 8, 1500, tif; needs vips from libvips-tools)
set -euo pipefail
build="${1:-build/release}"
count="${2:-8}"
size="${3:-1500}"
format="${4:-tif}"
cli="$build/cli/seamwright-cli"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in"
for i in $(seq 1 "$count"); do
  vips gaussnoise "$scratch/n.v" "$size" "$size" --mean 128 --sigma 40 --seed "$i"
  vips cast "$scratch/n.v" "$scratch/c.v" uchar
  vips bandjoin "$scratch/c.v $scratch/c.v $scratch/c.v" "$scratch/in/p$i.$format"
done
run() {
  local best=""
  for _ in 1 2 3; do
    rm -rf "$scratch/out"
    local start end
    start=$(date +%s.%N)
    "$cli" batch "$scratch/in" -o "$scratch/out" --tile 75%,75% --force "$@" >/dev/null
    end=$(date +%s.%N)
    best=$(echo "$start $end ${best:-999}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
  done
  echo "$best"
}
free=$(run)
budget=$(run --memory 4G)
echo "$count $format files of $size x $size, best of 3:"
echo "  no budget (reference)  $free s"
echo "  --memory 4G            $budget s   ($(echo "$budget $free" | awk '{printf "%.2f", $1 / $2}') x the reference)"
