#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (or $QL_BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QL_BUILD_DIR:-$top/build}
jobs=${QL_JOBS:-$(nproc)}
options=(-DCMAKE_BUILD_TYPE="${QL_BUILD_TYPE:-RelWithDebInfo}")
# Warnings as errors only when asked (CI, developers); otherwise the cached choice stays.
[ -z "${QL_WERROR:-}" ] || options+=(-DQL_WERROR="$QL_WERROR")
cmake -S "$top" -B "$build" -G Ninja "${options[@]}" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
