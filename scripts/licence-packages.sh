#!/usr/bin/env bash
# Prints, one a line and sorted, the Debian packages of every shared library a
# binary loads (the whole closure ldd resolves). app/studio/licenses/packages.txt
# must name each of them: its licence text goes into THIRD-PARTY-LICENSES.
#   scripts/licence-packages.sh build/app/quietlume
set -euo pipefail
binary=${1:?usage: licence-packages.sh BINARY}
mapfile -t libraries < <(ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' | sort -u)
# dpkg knows each file under one of its names (with or without /usr, through links).
candidates=()
for library in "${libraries[@]}"; do
  real=$(readlink -f "$library")
  candidates+=("$library" "/usr$library" "$real" "${real#/usr}")
done
owners=$(dpkg -S "${candidates[@]}" 2>/dev/null | grep -v '^diversion' || true)
for library in "${libraries[@]}"; do
  real=$(readlink -f "$library")
  # A here-string, not a pipe: awk stops at the first match, and a writer still
  # writing into the closed pipe would die of SIGPIPE under pipefail.
  owner=$(awk -v a="$library" -v b="/usr$library" -v c="$real" -v d="${real#/usr}" -F': ' \
    '$2 == a || $2 == b || $2 == c || $2 == d { print $1; exit }' <<<"$owners")
  if [ -z "$owner" ]; then
    echo "licence-packages: no package owns $library" >&2
    exit 1
  fi
  echo "${owner%%:*}"
done | sort -u
