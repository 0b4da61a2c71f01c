#!/usr/bin/env bash
# Measures the first build a newcomer waits for (RelWithDebInfo, no tests,
# no ccache) in fresh build folders, one configuration after another.
# Usage: scripts/measure-build.sh [name:cmake-options ...]
# Without arguments: precompiled headers and unity builds each off and on.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PW_MEASURE_JOBS:-8}
if [ $# -eq 0 ]; then
  set -- "plain:-DPW_PRECOMPILE_HEADERS=OFF -DPW_UNITY_BUILD=OFF" \
         "pch:-DPW_PRECOMPILE_HEADERS=ON -DPW_UNITY_BUILD=OFF" \
         "pch+unity:-DPW_PRECOMPILE_HEADERS=ON -DPW_UNITY_BUILD=ON"
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/pw-measure.XXXXXX")
trap 'rm -rf "$root"' EXIT
printf '%-20s %10s %10s %10s %10s\n' configuration wall user sys user+sys
for config in "$@"; do
  name=${config%%:*}
  read -r -a opts <<<"${config#*:}"
  dir="$root/$name"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPW_BUILD_TESTS=OFF \
        -DPW_USE_CCACHE=OFF "${opts[@]}" >/dev/null
  /usr/bin/time -f '%e %U %S' -o "$dir/time" cmake --build "$dir" --parallel "$jobs" >/dev/null
  read -r wall user sys <"$dir/time"
  printf '%-20s %10s %10s %10s %10s\n' "$name" "$wall" "$user" "$sys" \
         "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')"
  rm -rf "$dir"
done
