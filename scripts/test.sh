#!/usr/bin/env bash
# Installs what is missing, builds Pebblewax with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPW_SANITIZE=ON -DPW_BUILD_TESTS=ON -DPW_BUILD_BENCH=ON >/dev/null
cmake --build build-test --parallel "$jobs"
export QT_QPA_PLATFORM=offscreen
cd build-test
ctest --output-on-failure --parallel "$jobs" --timeout 300 "$@"
