#!/usr/bin/env bash
# Every package whose library the application loads must have its licence in
# THIRD-PARTY-LICENSES, that is, be named in app/studio/licenses/packages.txt: what
# the binary links, and what it maps at run time on the test's X server, both at its
# first run and with the weights installed (panel and tray).
#   licences_cover_linked.sh SOURCE_DIR BINARY DEMO_WEIGHTS_DIR
set -euo pipefail
top=$1 binary=$2 weights=$3
[ -x "$binary" ] || { echo "no binary at $binary: build it first"; exit 1; }
listed=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$top/app/studio/licenses/packages.txt" | grep -v '^$' | sort -u)

homes=$(mktemp -d)
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$homes"
}
trap finish EXIT

# Starts the app with a home of its own; its PID goes into pids.
start_app() {
  local home=$homes/$1
  mkdir -p "$home/data" "$home/config" "$home/runtime"
  chmod 700 "$home/runtime"
  if [ "$1" = weights ]; then
    mkdir -p "$home/data/Quietlume/magenta-rt-v2"
    cp -r "$weights/." "$home/data/Quietlume/magenta-rt-v2"
  fi
  env -u QT_QPA_PLATFORM HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_RUNTIME_DIR="$home/runtime" "$binary" >"$home/log" 2>&1 &
  pids+=($!)
}

# Waits until the process shows a window, then a moment more for what it opens late.
settled() {
  local pid=$1 tries
  for tries in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || return 1
    xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1 && { sleep 3; return 0; }
    sleep 0.2
  done
  return 1
}

if [ -n "${DISPLAY:-}" ] && command -v xdotool >/dev/null; then
  start_app first-run
  start_app weights
  for i in "${!pids[@]}"; do
    settled "${pids[$i]}" || { echo "the app did not open a window:"; cat "$homes"/*/log; exit 1; }
  done
  loaded=$("$top/scripts/licence-packages.sh" "$binary" "${pids[@]}")
else
  echo "no X display: only the libraries the binary links are checked"
  loaded=$("$top/scripts/licence-packages.sh" "$binary")
fi
missing=$(comm -23 <(echo "$loaded") <(echo "$listed"))
if [ -n "$missing" ]; then
  echo "These packages' libraries are loaded but their licences are not listed in"
  echo "app/studio/licenses/packages.txt (see scripts/licence-packages.sh):"
  echo "$missing"
  exit 1
fi
echo "all $(echo "$loaded" | wc -l) loaded packages are listed"
