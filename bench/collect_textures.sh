#!/usr/bin/env bash
# Collects real photographic textures (stone, sand, wood, brick, grass, bark,
# snow, marble, fabric, concrete, sky, lava, ...) from Debian's game texture
# packages, for the seam benchmarks. Nothing is installed: each package is
# fetched with `apt-get download` and unpacked with `dpkg -x` into the cache.
#   bench/collect_textures.sh [CACHE_DIR]    (default ~/.cache/seamwright-textures)
# Writes CACHE_DIR/NAME.bmp (24-bit, as the package has it, alpha dropped) and
# CACHE_DIR/textures.tsv: name, kind, package, file in the package, width,
# height. The first 44 are mostly 512 x 512 (the figures measured on them
# stay comparable); the 24 after them are 1024 x 1024, the size textures
# are mostly used at today. Run again, it fetches only what is missing.
# Needs python3-pil and about 3.5 GB of disk for the packages and their
# unpacked files (kept, so a rerun is quick; Red Eclipse's package is taken
# from bench/collect_material.sh's cache when that has it).
set -euo pipefail
cache=${1:-$HOME/.cache/seamwright-textures}
material=$HOME/.cache/seamwright-material
mkdir -p "$cache/debs" "$cache/x"
packages=(ufoai-textures openarena-081-textures redeclipse-data nexuiz-textures)
for p in "${packages[@]}"; do
  if ! ls "$cache/debs/${p}"_*.deb >/dev/null 2>&1 && ls "$material/debs/${p}"_*.deb >/dev/null 2>&1; then
    ln "$material/debs/${p}"_*.deb "$cache/debs/" 2>/dev/null || cp "$material/debs/${p}"_*.deb "$cache/debs/"
  fi
  if ! ls "$cache/debs/${p}"_*.deb >/dev/null 2>&1; then
    (cd "$cache/debs" && apt-get download "$p")
  fi
  if [[ ! -d $cache/x/$p ]]; then
    mkdir -p "$cache/x/$p.part"
    dpkg -x "$cache/debs/${p}"_*.deb "$cache/x/$p.part"
    mv "$cache/x/$p.part" "$cache/x/$p"
  fi
done

/usr/bin/python3 - "$cache" <<'EOF'
import glob, io, os, sys, zipfile
from PIL import Image

cache = sys.argv[1]
# name, kind, package, file inside the package's .pk3 archive
chosen = [
    ("rock003", "stone", "ufoai-textures", "textures/tex_nature/rock003.png"),
    ("rock007", "stone", "ufoai-textures", "textures/tex_nature/rock007.png"),
    ("rock012", "stone", "ufoai-textures", "textures/tex_nature/rock012.png"),
    ("pjrock16", "stone", "ufoai-textures", "textures/tex_nature/pjrock16.png"),
    ("stone001", "stone", "ufoai-textures", "textures/tex_nature/stone001.png"),
    ("stnlarge", "stone", "openarena-081-textures", "textures/acc_dm5/stnlarge_dirty.jpg"),
    ("cosmorock", "stone", "openarena-081-textures", "textures/cosmo_block/rock01.jpg"),
    ("pjrock21", "stone", "openarena-081-textures", "textures/stone/pjrock21.jpg"),
    ("rockyground", "stone", "ufoai-textures", "textures/tex_nature/rockyground01.png"),
    ("sand", "sand", "ufoai-textures", "textures/tex_nature/sand.jpg"),
    ("sand_s_1", "sand", "ufoai-textures", "textures/tex_ctp1/sand_s_1.jpg"),
    ("oasand", "sand", "openarena-081-textures", "textures/acc_dm5/sand.jpg"),
    ("wood_b_1", "wood", "ufoai-textures", "textures/tex_ctp1/wood_b_1.jpg"),
    ("wood_b_4", "wood", "ufoai-textures", "textures/tex_ctp1/wood_b_4.jpg"),
    ("wood_b_2", "wood", "ufoai-textures", "textures/tex_ctp1/wood_b_2.jpg"),
    ("wood008", "wood", "ufoai-textures", "textures/tex_mattn/wood008.jpg"),
    ("oawood", "wood", "openarena-081-textures", "textures/acc_dm5/wood01.jpg"),
    ("bricks_r_3", "brick", "ufoai-textures", "textures/tex_ctp1/bricks_r_3.jpg"),
    ("bricks006", "brick", "ufoai-textures", "textures/tex_mattn/wall_bricks006.png"),
    ("trakbrick", "brick", "ufoai-textures", "textures/tex_trak/trak4_brick1.png"),
    ("grass_tall", "grass", "ufoai-textures", "textures/tex_nature/grass_tall_green_a.jpg"),
    ("grass_dry", "grass", "ufoai-textures", "textures/tex_nature/grass_mowed_dry_b.jpg"),
    ("grass_g_7", "grass", "ufoai-textures", "textures/tex_ctp1/grass_g_7.jpg"),
    ("oagrass", "grass", "openarena-081-textures", "textures/acc_dm3/grass.jpg"),
    ("tree001", "bark", "ufoai-textures", "textures/tex_nature/tree001.png"),
    ("tree003", "bark", "ufoai-textures", "textures/tex_nature/tree003.png"),
    ("snow001", "snow", "ufoai-textures", "textures/tex_nature/snow001.png"),
    ("snow003", "snow", "ufoai-textures", "textures/tex_nature/snow003.png"),
    ("ice003", "snow", "ufoai-textures", "textures/tex_nature/ice003.png"),
    ("marble_m_1", "marble", "ufoai-textures", "textures/tex_ctp1/marble_m_1.jpg"),
    ("marble02", "marble", "openarena-081-textures", "textures/proto2/marble02.jpg"),
    ("carpet010", "fabric", "ufoai-textures", "textures/tex_buildings/carpet010.png"),
    ("concrete_g_4", "concrete", "ufoai-textures", "textures/tex_ctp1/concrete_g_4.jpg"),
    ("concrete_r_1", "concrete", "ufoai-textures", "textures/tex_ctp1/concrete_r_1.jpg"),
    ("trakconcrete", "concrete", "ufoai-textures", "textures/tex_trak/trak4_concrete3.png"),
    ("oaconcrete", "concrete", "openarena-081-textures", "textures/acc_dm3/concrt.jpg"),
    ("skypulchr", "sky", "openarena-081-textures", "textures/pulchr_skies/skypulchr01.jpg"),
    ("skypulchr2", "sky", "openarena-081-textures", "textures/pulchr_skies/skypulchr02.jpg"),
    ("anoice", "sky", "openarena-081-textures", "textures/skies/anoice1.jpg"),
    ("lavafloor", "lava", "openarena-081-textures", "textures/liquids/lavafloor.jpg"),
    ("protolava", "lava", "openarena-081-textures", "textures/liquids/protolava2.jpg"),
    ("ground_g_2", "ground", "ufoai-textures", "textures/tex_ctp1/ground_g_2.jpg"),
    ("ground_b_1", "ground", "ufoai-textures", "textures/tex_ctp1/ground_b_1.jpg"),
    ("mud02", "ground", "openarena-081-textures", "textures/acc_dm5/mud02.jpg"),
]
# The larger ones, all 1024 x 1024: the colour maps only (Red Eclipse's have
# no suffix; its _n, _s, _z and _g are the other maps of the same surface),
# and photographed ones only (most of Red Eclipse's "wicked" folder is
# rendered, and its skies, lava, snow, wood and metal with it). A file of a
# package that has no .pk3 archive is its path in the package. Red Eclipse's
# are CC-BY-SA 3.0 or later (philipk's CC-BY 3.0), Nexuiz's GPL 2 or later.
redeclipse = "usr/share/games/redeclipse/data/"
chosen += [
    ("re_asphalt", "concrete", "redeclipse-data", redeclipse + "luckystrike/asphalt_01.jpg"),
    ("re_conc02", "concrete", "redeclipse-data", redeclipse + "luckystrike/conc02.jpg"),
    ("re_grass02", "grass", "redeclipse-data", redeclipse + "wicked/wickedgrass02.jpg"),
    ("re_sand01", "ground", "redeclipse-data", redeclipse + "philipk/pk02/sand01_c.png"),
    ("re_rock01", "stone", "redeclipse-data", redeclipse + "philipk/pk02/rock01_c.png"),
    ("nx_rock", "stone", "nexuiz-textures", "textures/stormkeep/rock.tga"),
    ("nx_rock2", "marble", "nexuiz-textures", "textures/stormkeep/rock2.tga"),
    ("nx_bricks", "brick", "nexuiz-textures", "textures/stormkeep/largebrick1a.tga"),
    ("nx_paving", "brick", "nexuiz-textures", "textures/stormkeep/brickfloor.tga"),
    ("desert002", "stone", "ufoai-textures", "textures/tex_nature/desert002.png"),
    ("desert005", "stone", "ufoai-textures", "textures/tex_nature/desert005.png"),
    ("desert009", "sand", "ufoai-textures", "textures/tex_nature/desert009.png"),
    ("jungle002", "grass", "ufoai-textures", "textures/tex_nature/jungle002.png"),
    ("hedge02", "grass", "ufoai-textures", "textures/tex_ctp1/hedge02.jpg"),
    ("pjrock1", "stone", "ufoai-textures", "textures/tex_nature/pjrock1.png"),
    ("pjrock6", "ground", "ufoai-textures", "textures/tex_nature/pjrock6.png"),
    ("rock001", "ground", "ufoai-textures", "textures/tex_nature/rock001.png"),
    ("rock004", "stone", "ufoai-textures", "textures/tex_nature/rock004.png"),
    ("rock014", "stone", "ufoai-textures", "textures/tex_nature/rock014.png"),
    ("rock016", "marble", "ufoai-textures", "textures/tex_nature/rock016.png"),
    ("rock017", "stone", "ufoai-textures", "textures/tex_nature/rock017.png"),
    ("rock018", "stone", "ufoai-textures", "textures/tex_nature/rock018.png"),
    ("concrete_g_6", "concrete", "ufoai-textures", "textures/tex_ctp1/concrete_g_6.jpg"),
    ("concrete_g_10", "concrete", "ufoai-textures", "textures/tex_ctp1/concrete_g_10.jpg"),
]
archives = {}
def archive(package):
    if package not in archives:
        found = glob.glob(os.path.join(cache, "x", package, "**", "*.pk3"), recursive=True)
        archives[package] = [zipfile.ZipFile(f) for f in sorted(found)]
    return archives[package]

rows = []
for name, kind, package, member in chosen:
    data = None
    for z in archive(package):
        if member in z.namelist():
            data = z.read(member)
            break
    loose = os.path.join(cache, "x", package, member)
    if data is None and not archive(package) and os.path.isfile(loose):
        with open(loose, "rb") as f:
            data = f.read()
    if data is None:
        sys.exit(f"collect_textures: {member} is not in {package}")
    image = Image.open(io.BytesIO(data)).convert("RGB")
    image.save(os.path.join(cache, name + ".bmp"))
    rows.append((name, kind, package, member, image.width, image.height))
with open(os.path.join(cache, "textures.tsv"), "w") as f:
    f.write("name\tkind\tpackage\tfile\twidth\theight\n")
    for r in rows:
        f.write("\t".join(str(v) for v in r) + "\n")
print(f"{len(rows)} textures in {cache}")
EOF
