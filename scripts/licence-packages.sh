#!/usr/bin/env bash
# Prints, one a line and sorted, the Debian packages of every shared library the
# application loads: the whole closure ldd resolves for the binary, and, for each
# PID given, every library that running process maps (the Qt plugins, QML modules
# and X client libraries it opens only at run time). app/studio/licenses/packages.txt
# must name each of them: its licence text goes into THIRD-PARTY-LICENSES. The
# graphics driver that Qt's OpenGL opens (on these machines Mesa and LLVM, with DRM)
# is the system's, not part of the program, and is left out (--driver lists it).
#   scripts/licence-packages.sh [--driver] build/app/quietlume [PID...]
set -euo pipefail
driver=""
if [ "${1:-}" = "--driver" ]; then
  driver=1
  shift
fi
binary=${1:?usage: licence-packages.sh [--driver] BINARY [PID...]}
shift
mapfile -t libraries < <(
  {
    ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'
    for pid in "$@"; do
      # Shared objects only: the program itself, fonts and caches are mapped too.
      awk '$6 ~ /^\// && $6 ~ /\.so([.0-9]*)?$/ { print $6 }' "/proc/$pid/maps"
    done
  } | sort -u
)
# dpkg knows each file under one of its names (with or without /usr, through links).
# Its file lists are read in one pass: `dpkg -S` with hundreds of names takes minutes.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for library in "${libraries[@]}"; do
  real=$(readlink -f "$library")
  printf '%s\t%s\n' "$library" "$library" "$library" "/usr$library" "$library" "$real" "$library" "${real#/usr}"
done >"$work/names"
cut -f2 "$work/names" | sort -u >"$work/candidates"
grep -Fx -f "$work/candidates" /var/lib/dpkg/info/*.list |
  sed -e 's|^/var/lib/dpkg/info/||' -e 's|\.list:|\t|' >"$work/owners" || true
# The graphics driver stack, by package name.
is_driver() {
  [[ $1 =~ ^(libgl1-mesa-dri|libglx-mesa0|libegl-mesa0|libglapi-mesa|libgbm1|mesa-.*|libllvm[0-9]+|libdrm[0-9]*|libdrm-.*|libz3-[0-9]+|libsensors[0-9]*|libelf1|libedit2|libtinfo6|libxml2|libpciaccess0|libvulkan1|libwayland-.*)$ ]]
}
own_dir=$(dirname "$(readlink -f "$binary")")
awk -F'\t' 'NR == FNR { owner[$2] = $1; next }
  { seen[$1] = 1; if (!($1 in found) && ($2 in owner)) found[$1] = owner[$2] }
  END { for (l in seen) print ((l in found) ? found[l] : "-") "\t" l }' "$work/owners" "$work/names" |
  while IFS=$'\t' read -r owner library; do
    if [ "$owner" = - ]; then
      # Our own build's libraries (none today) carry no package.
      [[ $library == "$own_dir"/* ]] && continue
      echo "licence-packages: no package owns $library" >&2
      exit 1
    fi
    owner=${owner%%:*}
    if is_driver "$owner"; then
      [ -z "$driver" ] || echo "$owner"
    else
      [ -n "$driver" ] || echo "$owner"
    fi
  done | sort -u
