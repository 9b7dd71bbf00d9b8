#!/usr/bin/env bash
# Collects real multi-map materials (a colour map, a normal map and data maps
# of one size, photographed surfaces) from Debian's game data packages, for
# the material checks. Nothing is installed: each package is fetched with
# `apt-get download` and unpacked with `dpkg -x` into the cache.
#   bench/collect_material.sh [CACHE_DIR]
#       (default ~/.cache/seamwright-material) writes CACHE_DIR/sets/SET/SET_ROLE.EXT,
#       the maps as the package has them (JPEG and PNG, which we read), named
#       so that each map's name gives its role, and CACHE_DIR/materials.tsv:
#       set, role, package, version, file in the package, width, height.
#   bench/collect_material.sh --crops DIR [CACHE_DIR]
#       also writes the small crops the tests keep (tests/data/material):
#       DIR/SET/SET_ROLE.png, 192 pixels square, cut at the same place from
#       every map of a set (lossless PNG, so every front end's tile can be
#       compared pixel for pixel).
#   bench/collect_material.sh --check BUILD_DIR [CACHE_DIR]
#       folds the full-size sets with the command line, the window and Python
#       (Fade Mix, Balanced Blend, Seam Cut with Polish; tile and origin auto),
#       compares their files byte for byte and prints each front end's time.
# Run again, it fetches only what is missing. Needs python3-pil and about
# 2.5 GB of disk for the packages and their unpacked files (kept, so a rerun
# is quick).
set -euo pipefail
mode=collect
arg=
case ${1:-} in
  --crops | --check)
    mode=${1#--}
    arg=${2:?"$1 needs a folder"}
    shift 2
    ;;
esac
cache=${1:-$HOME/.cache/seamwright-material}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$cache/debs" "$cache/x"
packages=(redeclipse-data ufoai-textures)
for p in "${packages[@]}"; do
  if ! ls "$cache/debs/${p}"_*.deb >/dev/null 2>&1; then
    (cd "$cache/debs" && apt-get download "$p")
  fi
  if [[ ! -d $cache/x/$p ]]; then
    rm -rf "$cache/x/$p.part"
    mkdir -p "$cache/x/$p.part"
    dpkg -x "$cache/debs/${p}"_*.deb "$cache/x/$p.part"
    mv "$cache/x/$p.part" "$cache/x/$p"
  fi
done

/usr/bin/python3 - "$cache" "$mode" "$arg" <<'EOF'
import glob, io, os, shutil, subprocess, sys, zipfile
from PIL import Image

cache, mode, arg = sys.argv[1:4]
# Each set: its name, package, where its files are (a folder of the package,
# or a .pk3 archive's folder), the package's file of each role, and where the
# crops are cut (None: no crop). The packages' colour maps have no suffix,
# and their _n, _s, _z and _sm are letters that mean other things elsewhere
# (only _nm is taught to the role table), so every file is renamed with its
# role's word.
sets = [
    # Red Eclipse's "luckystrike" asphalt: photographed, 1024 x 1024, normal,
    # specular and height (the engine's _z) maps. CC-BY-SA 3.0 or later.
    ("asphalt", "redeclipse-data", "usr/share/games/redeclipse/data/luckystrike",
     {"basecolor": "asphalt_01.jpg", "normal": "asphalt_01_n.jpg",
      "specular": "asphalt_01_s.jpg", "height": "asphalt_01_z.jpg"}, (416, 288)),
    # Its concrete, with a height map of more relief; the full size only.
    ("concrete", "redeclipse-data", "usr/share/games/redeclipse/data/luckystrike",
     {"basecolor": "conc02.jpg", "normal": "conc02_n.jpg", "specular": "conc02_s.jpg",
      "height": "conc02_z.jpg"}, None),
    # UFO: Alien Invasion's brick wall by Georges "TRaK" Grondin: 512 x 512,
    # a normal map with its height in alpha (taken out as a grey height map
    # of its own, NAME#alpha) and a grey specular map. Expat.
    ("trakbrick", "ufoai-textures", "pk3:textures/tex_trak",
     {"basecolor": "trak4_brick1.png", "normal": "trak4_brick1_nm.png",
      "specular": "trak4_brick1_sm.png", "height": "trak4_brick1_nm.png#alpha"}, (96, 160)),
]
crop = 192


def version(package):
    deb = glob.glob(os.path.join(cache, "debs", package + "_*.deb"))[0]
    return os.path.basename(deb).split("_")[1]


def read_member(package, where, name):
    if name.endswith("#alpha"):
        data, inside = read_member(package, where, name[: -len("#alpha")])
        grey = io.BytesIO()
        Image.open(io.BytesIO(data)).getchannel("A").save(grey, "PNG", optimize=True)
        return grey.getvalue(), inside + "#alpha"
    if where.startswith("pk3:"):
        folder = where[4:]
        for f in sorted(glob.glob(os.path.join(cache, "x", package, "**", "*.pk3"), recursive=True)):
            with zipfile.ZipFile(f) as z:
                if folder + "/" + name in z.namelist():
                    return z.read(folder + "/" + name), folder + "/" + name
        sys.exit(f"collect_material: {name} is not in {package}")
    path = os.path.join(cache, "x", package, where, name)
    with open(path, "rb") as f:
        return f.read(), os.path.join(where, name)


rows = []
for name, package, where, files, _ in sets:
    os.makedirs(os.path.join(cache, "sets", name), exist_ok=True)
    sizes = set()
    for role, member in files.items():
        data, inside = read_member(package, where, member)
        ext = os.path.splitext(member.split("#")[0])[1]
        out = os.path.join(cache, "sets", name, f"{name}_{role}{ext}")
        with open(out + ".part", "wb") as f:
            f.write(data)
        os.replace(out + ".part", out)
        w, h = Image.open(io.BytesIO(data)).size
        sizes.add((w, h))
        rows.append((name, role, package, version(package), inside, w, h))
    if len(sizes) != 1:
        sys.exit(f"collect_material: the maps of {name} are not of one size: {sorted(sizes)}")
with open(os.path.join(cache, "materials.tsv"), "w") as f:
    f.write("set\trole\tpackage\tversion\tfile\twidth\theight\n")
    for r in rows:
        f.write("\t".join(str(v) for v in r) + "\n")
print(f"{len(sets)} materials, {len(rows)} maps in {cache}")

if mode == "crops":
    for name, package, where, files, at in sets:
        if at is None:
            continue
        x, y = at
        os.makedirs(os.path.join(arg, name), exist_ok=True)
        for role, member in files.items():
            data, _ = read_member(package, where, member)
            image = Image.open(io.BytesIO(data))
            image.load()
            out = os.path.join(arg, name, f"{name}_{role}.png")
            image.crop((x, y, x + crop, y + crop)).save(out, optimize=True)
            print(out, os.path.getsize(out), "bytes")
EOF

if [[ $mode == check ]]; then
  build=$(cd "$arg" && pwd)
  # The window (through the offscreen test harness) and Python each fold
  # every set and compare their files with the command line's; their own
  # timings are printed by the tests.
  export SEAMWRIGHT_MATERIAL_DIR=$cache/sets SEAMWRIGHT_MATERIAL_TIMES=1
  QT_QPA_PLATFORM=offscreen "$build/tests/ui_real_material_test"
  SEAMWRIGHT_CLI=$build/cli/seamwright-cli PYTHONPATH=$build/python \
    /usr/bin/python3 -m pytest -q -s "$here/../tests/python/test_real_material.py"
fi
