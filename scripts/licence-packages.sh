#!/usr/bin/env bash
# Prints, one a line and sorted, the Debian packages of every shared library a
# binary loads (the whole closure ldd resolves). app/studio/licenses/packages.txt
# must name each of them: its licence text goes into THIRD-PARTY-LICENSES.
#   scripts/licence-packages.sh build/app/quietlume
set -euo pipefail
binary=${1:?usage: licence-packages.sh BINARY}
ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }' | sort -u |
while read -r library; do
  owner=""
  for candidate in "$library" "/usr$library" "$(readlink -f "$library")" "/usr$(readlink -f "$library")"; do
    owner=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break
  done
  if [ -z "$owner" ]; then
    echo "licence-packages: no package owns $library" >&2
    exit 1
  fi
  echo "$owner"
done | sort -u
