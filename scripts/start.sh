#!/usr/bin/env bash
# Installs what is missing, builds Pebblewax and starts it.
# PEBBLEWAX_EDITION=standalone starts the standalone edition (orvo-pebblewax).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPW_BUILD_TESTS=OFF >/dev/null
cmake --build build --parallel
exe=pebblewax
if [ "${PEBBLEWAX_EDITION:-}" = "standalone" ]; then
  exe=orvo-pebblewax
fi
exec "build/$exe" "$@"
