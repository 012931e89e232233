#!/usr/bin/env bash
# Installs what is missing, builds, and runs the application.
# Until the desktop application exists this runs the graph tool on the toy music
# model from the test data and prints what it made.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QL_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
data="$top/tests/data/mlx/mlx-0.31.1"
out=$(mktemp -d)
"$build/tools/mlxfn/qlm-mlxfn" inspect "$data/toy_music.mlxfn"
"$build/tools/mlxfn/qlm-mlxfn" run "$data/toy_music.mlxfn" --inputs "$data/toy_music_io.safetensors" \
  --prefix frame0_ --output "$out/frame0.safetensors"
echo "one frame of the toy music model written to $out/frame0.safetensors"
