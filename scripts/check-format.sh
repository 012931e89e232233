#!/usr/bin/env bash
# Checks that the C and C++ lines a change touches follow .clang-format. The
# change is what lies between the merge base with main (or, on main, the previous
# commit) and HEAD; QL_FORMAT_BASE names another base. Where there is no base
# (not a git checkout, a clone of one commit) there is nothing to compare, and a
# base without .clang-format had no style to follow: skipped.
#   scripts/check-format.sh [directory]   (default: the repository holding this script)
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
top=${1:-$(dirname "$scripts")}
cd "$top"

skip() { echo "style: $1; check skipped"; exit 0; }
# shellcheck source=change-base.sh
source "$scripts/change-base.sh"

# A change begun before the style existed is not held to it.
git cat-file -e "$base:.clang-format" 2>/dev/null || skip "$(git rev-parse --short "$base") has no .clang-format"

formatter=$(command -v git-clang-format-14 || command -v git-clang-format || true)
[ -n "$formatter" ] || { echo "style: git-clang-format is missing (Debian package clang-format)" >&2; exit 2; }

# --diff prints what clang-format would change in the touched lines (its exit
# status says nothing about that); tests/data holds files written by other tools.
out=$("$formatter" --diff --extensions c,cc,cpp,h,hpp "$base" HEAD -- . ':(exclude)tests/data' 2>&1) || {
  echo "style: git-clang-format failed: $out" >&2
  exit 2
}
if grep -q '^diff --git' <<<"$out"; then
  echo "style: lines changed since $(git rev-parse --short "$base") do not follow .clang-format:" >&2
  echo "$out" >&2
  echo "style: apply with: git clang-format $(git rev-parse --short "$base")" >&2
  exit 1
fi
echo "style: the lines changed since $(git rev-parse --short "$base") follow .clang-format"
