#!/usr/bin/env bash
# scripts/check-layers passes the tree as it is and catches each kind of
# breach planted in a copy of it; a comment or a string that only mentions a
# breach is no breach.
set -euo pipefail
source_dir="$1"
check="$source_dir/scripts/check-layers"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$check" "$source_dir" >"$work/out.txt" || { cat "$work/out.txt"; fail "the tree itself breaks a rule"; }

fresh() {
  rm -rf "$work/tree"
  mkdir "$work/tree"
  for d in engine io system cli platform ui app python; do
    [[ -d "$source_dir/$d" ]] && cp -r "$source_dir/$d" "$work/tree/"
  done
  return 0
}

# plant FILE TEXT EXPECTED: appends TEXT to FILE of a fresh copy; the check
# must fail with a line naming the file and EXPECTED.
plant() {
  local file="$1" text="$2" expected="$3"
  fresh
  printf '%s\n' "$text" >>"$work/tree/$file"
  if "$check" "$work/tree" >"$work/out.txt" 2>&1; then fail "not caught: $text in $file"; fi
  grep -q "^$file:[0-9]*: .*$expected" "$work/out.txt" ||
    { cat "$work/out.txt"; fail "no line for $file naming '$expected'"; }
}

plant engine/picture.cpp '#include "io/picturefile.h"' 'includes io/picturefile.h'
plant io/codec.cpp '#include "cli/options.h"' 'includes cli/options.h'
plant io/codec.cpp '#include "system/sysmemory.h"' 'includes system/sysmemory.h'
plant cli/batch.cpp '#include "platform/filedialogs.h"' 'includes platform/filedialogs.h'
plant platform/settings.cpp '#include "ui/swmain.h"' 'includes ui/swmain.h'
plant ui/swmain.cpp '#include "app/application.h"' 'includes app/application.h'
plant io/formats.cpp '#include <QImage>' 'Qt-free'
plant engine/picture.h '#include <QtCore/QString>' 'Qt-free'
plant cli/main.cpp '#include <QCoreApplication>' 'Qt-free'
plant engine/picture.cpp 'static void* f = std::fopen("x", "r");' 'fopen'
plant engine/settings.cpp 'int Read() { return ::open("x", 0); }' 'open'
plant engine/mask.cpp 'std::ifstream in("x");' 'ifstream'
plant engine/mask.cpp '#include <fstream>' 'touches no file'

# Mentions only.
fresh
printf '%s\n' '// fopen("x") and #include "ui/swmain.h" are not for the engine' \
  '/* std::ifstream' ' #include <QImage> */' 'const char* kText = "open(x) #include <QImage>";' \
  'const char* kRaw = R"(fopen(' ')";' >>"$work/tree/engine/picture.cpp"
"$check" "$work/tree" >"$work/out.txt" 2>&1 || { cat "$work/out.txt"; fail "a mention taken for a breach"; }
echo "check-layers: every planted breach caught"
