#!/usr/bin/env bash
# Installs what is missing, builds the application and nothing else, and starts it.
# The app has its own build folder (build-app, or $QL_APP_BUILD_DIR) with the tests
# and benchmarks off, so the developer build in build/ keeps its settings. What the
# compiler and the build's tools print goes to build-app/build.log, shown only when
# something fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QL_APP_BUILD_DIR:-$top/build-app}
jobs=${QL_JOBS:-$(nproc)}
log="$build/build.log"

step() { printf 'run: %s\n' "$*"; }
fail() {
  echo "--- last lines of $log ---" >&2
  tail -n 30 "$log" >&2
  echo "run: $1 failed; the whole output is in $log" >&2
  exit 1
}

step "checking the Debian packages the build needs"
"$top/scripts/setup.sh"

mkdir -p "$build"
: >"$log"
# Once configured, the build re-runs CMake by itself whenever a CMakeLists changes.
if [ ! -f "$build/build.ninja" ]; then
  step "configuring the build in $build"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QL_BUILD_TYPE:-RelWithDebInfo}" \
    -DQL_BUILD_TESTS=OFF -DQL_BUILD_BENCH=OFF >>"$log" 2>&1 || fail "configuring"
fi

# Ninja numbers its steps ([done/total]); on a terminal one line counts them up, and
# otherwise (a log, a pipe) a line says how far it got at every tenth of the way.
step "building the app"
progress() {
  local line shown="" tenth=0
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    local reached=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    if [[ -t 1 ]]; then
      printf '\r     step %s of %s' "$reached" "$total"
      shown=1
    elif ((total > 0 && reached * 10 / total > tenth)); then
      tenth=$((reached * 10 / total))
      printf '     step %s of %s\n' "$reached" "$total"
    fi
  done
  [ -z "$shown" ] || printf '\n'
}
set +e
NINJA_STATUS="[%f/%t] " cmake --build "$build" --target quietlume -j "$jobs" 2>&1 | progress
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] || fail "building"

step "starting Quietlume"
exec "$build/app/quietlume" "$@"
