#!/usr/bin/env bash
# `cmake --install --strip` as the README gives it, staged with DESTDIR: the program
# goes in stripped, and the desktop entry written for the prefix names it and passes
# the desktop's own validator without a word.
set -euo pipefail
build=$1
command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate is not installed"; exit 77; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=/opt/quietlume
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" --strip >/dev/null
program="$stage$prefix/bin/quietlume"
entry="$stage$prefix/share/applications/quietlume.desktop"
[ -x "$program" ] || { echo "no program at $program"; exit 1; }
if readelf -S "$program" | grep -Eq '\.symtab|\.debug_info'; then
  echo "the installed program is not stripped"
  exit 1
fi
grep -qx "Exec=$prefix/bin/quietlume" "$entry" || { echo "the entry does not name the program:"; cat "$entry"; exit 1; }
report=$(desktop-file-validate "$entry" 2>&1) || true
if [ -n "$report" ]; then
  echo "desktop-file-validate on the installed entry:"
  echo "$report"
  exit 1
fi
echo "installed stripped ($(stat -c %s "$program") bytes); the entry validates"
