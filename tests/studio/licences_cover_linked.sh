#!/usr/bin/env bash
# Every package whose library the application loads must have its licence in
# THIRD-PARTY-LICENSES, that is, be named in app/studio/licenses/packages.txt.
set -euo pipefail
top=$1 binary=$2
[ -x "$binary" ] || { echo "no binary at $binary: build it first"; exit 1; }
listed=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$top/app/studio/licenses/packages.txt" | grep -v '^$' | sort -u)
loaded=$("$top/scripts/licence-packages.sh" "$binary")
missing=$(comm -23 <(echo "$loaded") <(echo "$listed"))
if [ -n "$missing" ]; then
  echo "These packages' libraries are linked but their licences are not listed in"
  echo "app/studio/licenses/packages.txt (see scripts/licence-packages.sh):"
  echo "$missing"
  exit 1
fi
echo "all $(echo "$loaded" | wc -l) linked packages are listed"
