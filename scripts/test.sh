#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. The services the
# tests meet (X server, audio server, session bus, ...) are started by the scripts in
# scripts/services.d and stopped when this script ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QL_BUILD_DIR:-$top/build}

"$top/scripts/setup.sh"
"$top/scripts/build.sh"

QL_SERVICES_DIR=$(mktemp -d /tmp/quietlume-services.XXXXXX)
export QL_SERVICES_DIR
cleanups=()
ql_on_exit() { cleanups+=("$1"); }
finish() {
  local i
  for ((i=${#cleanups[@]}-1; i>=0; i--)); do eval "${cleanups[$i]}" || true; done
  rm -rf "$QL_SERVICES_DIR"
}
trap finish EXIT
for svc in "$top"/scripts/services.d/*.sh; do
  [ -e "$svc" ] || continue
  # shellcheck source=/dev/null
  source "$svc"
done

cd "$build"
ctest --output-on-failure -j "${QL_TEST_JOBS:-$(nproc)}" "$@"
