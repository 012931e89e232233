#!/usr/bin/env bash
# Checks that the constants declared on the lines a change touches follow the
# naming rule in .clang-tidy (README, "Naming"). The change is found as
# scripts/check-format.sh finds it. clang-tidy needs the build's compile commands
# and generated headers, so this runs after a build of the same checkout.
#   scripts/check-naming.sh [build directory]   (default: $QL_BUILD_DIR, else build/)
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$scripts")
build=$(realpath -m "${1:-${QL_BUILD_DIR:-$top/build}}")
cd "$top"

skip() { echo "naming: $1; check skipped"; exit 0; }
# shellcheck source=change-base.sh
source "$scripts/change-base.sh"
git cat-file -e "$base:.clang-tidy" 2>/dev/null || skip "$(git rev-parse --short "$base") has no .clang-tidy"

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
tidy_diff=$(command -v clang-tidy-diff-14.py || command -v clang-tidy-diff || true)
[ -n "$tidy" ] && [ -n "$tidy_diff" ] || { echo "naming: clang-tidy is missing (Debian package clang-tidy)" >&2; exit 2; }
[ -f "$build/compile_commands.json" ] || { echo "naming: $build has no compile_commands.json; build first" >&2; exit 2; }

# The build's warning flags are GCC's: clang-tidy is asked only for the naming
# check, so a warning clang alone gives must not become an error. tests/data
# holds files written by other tools.
out=$(git diff -U0 --no-color --src-prefix=a/ --dst-prefix=b/ "$base" HEAD -- '*.cpp' '*.h' ':(exclude)tests/data' |
  python3 "$tidy_diff" -p1 -path "$build" -clang-tidy-binary "$tidy" -j "$(nproc)" -quiet \
    -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error 2>&1)
if grep -qE 'error:|\[readability-identifier-naming\]' <<<"$out"; then
  echo "naming: constants declared since $(git rev-parse --short "$base") break the rule in .clang-tidy:" >&2
  grep -E 'error:|warning:' <<<"$out" >&2
  exit 1
fi
echo "naming: the constants declared since $(git rev-parse --short "$base") follow .clang-tidy"
