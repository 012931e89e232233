#!/usr/bin/env bash
# Installs what is missing, builds, and runs the application.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QL_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
exec "$build/app/quietlume" "$@"
