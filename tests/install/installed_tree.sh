#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the installed tree as a
# user gets it: the programs, the tool run from there on a tiny picture, the
# manual pages, the bash completion, the Python module, the desktop entry and
# its icons.
#   installed_tree.sh BUILD-DIR gui|cli
set -euo pipefail
build="$1"
parts="$2"
prefix="$(mktemp -d)"
work="$(mktemp -d)"
trap 'rm -rf "$prefix" "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
have() { [[ -e "$prefix/$1" ]] || fail "not installed: $1"; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install"
}

have bin/seamwright-cli
have share/man/man1/seamwright-cli.1
have share/bash-completion/completions/seamwright-cli

# The tool, run from the prefix.
cli="$prefix/bin/seamwright-cli"
"$cli" --help >"$work/help.txt" || fail "--help exits with $?"
grep -q '^Usage: seamwright-cli SOURCE -o TILE' "$work/help.txt" || fail "--help text"

# A 2 x 2, 24-bit BMP: rows bottom-up, each padded to 8 bytes.
{
  printf 'BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
  printf '\x28\x00\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00'
  printf '\x00\x00\x00\x00\x10\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00'
  printf '\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x00\x00\xff\x00\xff\x00\x00\x00'
  printf '\xff\x00\x00\xff\xff\xff\x00\x00'
} >"$work/tiny.bmp"
"$cli" "$work/tiny.bmp" -o "$work/tile.bmp" --tile 1,1 --method paste || fail "tile run exits with $?"
[[ "$(head -c 2 "$work/tile.bmp")" == BM ]] || fail "the tile is not a BMP file"
set +e
"$cli" "$work/tiny.bmp" -o "$work/bad.bmp" --tile 3,3 2>/dev/null
status=$?
set -e
[[ $status == 2 ]] || fail "a tile larger than the region exits with $status, not 2"
[[ ! -e "$work/bad.bmp" ]] || fail "a refused run wrote a file"

# Manual pages: roff that formats without a warning.
manpages=(share/man/man1/seamwright-cli.1)
[[ $parts == gui ]] && manpages+=(share/man/man1/seamwright.1)
for page in "${manpages[@]}"; do
  have "$page"
  warnings="$(groff -man -ww -z -Tutf8 "$prefix/$page" 2>&1)" || fail "groff on $page"
  [[ -z "$warnings" ]] || fail "$page: $warnings"
done

# Completion: options, methods.
complete_words() {
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _seamwright_cli; printf "%s\n" "${COMPREPLY[@]}"' \
    complete "$prefix/share/bash-completion/completions/seamwright-cli" "$@"
}
[[ "$(complete_words seamwright-cli --me)" == "--method" ]] || fail "completion of --me"
[[ "$(complete_words seamwright-cli x.bmp --method f)" == "fade-mix" ]] || fail "completion of a method"
complete_words seamwright-cli --pile | grep -qx -- --pile-lower || fail "completion of --pile"

# Every option a help text lists is completed and described in the manual
# page, so that neither falls behind the tool. The options are those of the
# lines that define them (two spaces, then the option).
options_of() {
  grep -E '^  -' | grep -oE -- '(^|[ ,])--?[a-z][a-z0-9-]*' | sed 's/^[ ,]*//' | sort -u
}
# The page's source as text: \- is a hyphen, font changes are no characters.
page_text="$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\%//g' \
  "$prefix/share/man/man1/seamwright-cli.1")"
check_options() {  # HELP-FILE WHAT COMPLETION-WORDS...
  local help="$1" what="$2"
  shift 2
  local offered
  offered="$(complete_words "$@")"
  local count=0 opt
  while read -r opt; do
    count=$((count + 1))
    grep -qxF -- "$opt" <<<"$offered" || fail "$what: the completion does not offer $opt"
    grep -qE -- "(^|[^a-z0-9-])$opt([^a-z0-9-]|\$)" <<<"$page_text" ||
      fail "$what: seamwright-cli.1 does not describe $opt"
  done < <(options_of <"$help")
  ((count > 0)) || fail "$what: no options found in the help text"
}
check_options "$work/help.txt" "seamwright-cli --help" seamwright-cli x.bmp -
if "$cli" batch --help >"$work/batch-help.txt" 2>/dev/null; then
  check_options "$work/batch-help.txt" "seamwright-cli batch --help" seamwright-cli batch in/ -
  complete_words seamwright-cli ba | grep -qx batch || fail "completion of the batch command"
  grep -qE '(^|[^a-z0-9-])batch([^a-z0-9-]|$)' <<<"$page_text" ||
    fail "seamwright-cli.1 does not describe the batch command"
fi

# The Python module, where that prefix's Python finds it: imported by a plain
# python3 (the one it was built for) told only what it is told for such a
# prefix, its user base. Then the README's user install, into ~/.local, with
# nothing told at all.
if compgen -G "$build/python/seamwright*.so" >/dev/null; then
  python="${SEAMWRIGHT_PYTHON:-python3}"
  import_from() {  # WHAT ENV... : imports the module in a scratch folder
    local what="$1"
    shift
    (cd "$work" && env -u PYTHONPATH -u PYTHONHOME -u PYTHONUSERBASE -u PYTHONNOUSERSITE "$@" \
      "$python" -c 'import seamwright, sys; print(seamwright.__file__)') >"$work/import.txt" 2>&1 ||
      fail "$what: import seamwright: $(cat "$work/import.txt")"
  }
  import_from "the scratch prefix" PYTHONUSERBASE="$prefix"
  [[ "$(cat "$work/import.txt")" == "$prefix"/* ]] || fail "imported $(cat "$work/import.txt")"
  home="$work/home"
  mkdir -p "$home"
  HOME="$home" cmake --install "$build" --prefix "$home/.local" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install --prefix ~/.local"
  }
  import_from "~/.local" HOME="$home"
  [[ "$(cat "$work/import.txt")" == "$home/.local/"* ]] || fail "imported $(cat "$work/import.txt")"
fi

# The Blender add-on, where it is built (with the module): its folder under
# share/blender/scripts/addons with the module beside it, and its zip.
if [[ -f "$build/blender/seamwright_blender.zip" ]]; then
  have share/seamwright/seamwright_blender.zip
  have share/blender/scripts/addons/seamwright_blender/__init__.py
  compgen -G "$prefix/share/blender/scripts/addons/seamwright_blender/lib/seamwright*.so" >/dev/null ||
    fail "not installed: the add-on's copy of the module"
fi

if [[ $parts == gui ]]; then
  have bin/seamwright
  have share/applications/seamwright.desktop
  command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is not installed (desktop-file-utils)"
  desktop-file-validate "$prefix/share/applications/seamwright.desktop" || fail "desktop-file-validate"
  grep -qx 'Exec=seamwright %f' "$prefix/share/applications/seamwright.desktop" || fail "Exec line"
  for size in 16 22 24 32 48 64 128 256; do
    icon="share/icons/hicolor/${size}x${size}/apps/seamwright.png"
    have "$icon"
    # PNG signature, then the IHDR's width and height, big-endian.
    [[ "$(head -c 8 "$prefix/$icon" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
      fail "$icon is not a PNG"
    read -r w h < <(od -An -tu1 -j16 -N8 "$prefix/$icon" |
      awk '{ print ($1*16777216 + $2*65536 + $3*256 + $4), ($5*16777216 + $6*65536 + $7*256 + $8) }')
    [[ "$w x $h" == "$size x $size" ]] || fail "$icon is $w x $h"
  done
fi
echo "installed tree at a scratch prefix: 1 passed, 0 failed"
