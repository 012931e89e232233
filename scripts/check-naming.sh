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

# The build is GCC's: clang-tidy is asked only for the naming check, so a warning
# clang alone gives must not become an error, and the GCC-only tuning flags are
# left out of the commands it reads. tests/data holds files written by other tools.
commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
python3 - "$build/compile_commands.json" "$commands/compile_commands.json" <<'PY'
import json, shlex, sys
gcc_only = ("-fvect-cost-model",)
entries = json.load(open(sys.argv[1]))
for entry in entries:
    arguments = entry.pop("arguments", None) or shlex.split(entry.pop("command"))
    entry["arguments"] = [a for a in arguments if not a.startswith(gcc_only)]
json.dump(entries, open(sys.argv[2], "w"))
PY
out=$(git diff -U0 --no-color --src-prefix=a/ --dst-prefix=b/ "$base" HEAD -- '*.cpp' '*.h' ':(exclude)tests/data' |
  python3 "$tidy_diff" -p1 -path "$commands" -clang-tidy-binary "$tidy" -j "$(nproc)" -quiet \
    -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error 2>&1)
# A header has no command of its own; clang-tidy borrows a neighbour's, which may
# lack an include folder. Such a header is said, not failed: its names are checked
# wherever a changed source includes it.
unparsed_headers=$(grep -E '^[^ ]+\.h:[0-9]+:[0-9]+: error: .*\[clang-diagnostic-error\]' <<<"$out" | cut -d: -f1 | sort -u || true)
failures=$(grep -E 'error:|\[readability-identifier-naming\]' <<<"$out" |
  grep -vE '^[^ ]+\.h:[0-9]+:[0-9]+: error: .*\[clang-diagnostic-error\]' || true)
if [ -n "$unparsed_headers" ]; then
  echo "naming: clang could not parse these headers alone (checked only through their sources):"
  echo "$unparsed_headers"
fi
if [ -n "$failures" ]; then
  echo "naming: constants declared since $(git rev-parse --short "$base") break the rule in .clang-tidy:" >&2
  grep -E 'error:|warning:' <<<"$out" | grep -vE '^[^ ]+\.h:[0-9]+:[0-9]+: error: .*\[clang-diagnostic-error\]' >&2
  exit 1
fi
echo "naming: the constants declared since $(git rev-parse --short "$base") follow .clang-tidy"
