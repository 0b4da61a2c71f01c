#!/usr/bin/env bash
# Installs what is missing, builds Pebblewax with AddressSanitizer and
# UndefinedBehaviorSanitizer, builds the program once more without unity
# batches and precompiled headers, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPW_SANITIZE=ON -DPW_BUILD_TESTS=ON -DPW_BUILD_BENCH=ON >/dev/null
cmake --build build-test --parallel "$jobs"
# The program once more with every source compiled on its own (no unity
# batches, no precompiled headers), warnings still errors: a source that
# misses an include of its own fails here instead of hiding behind the
# batch it shares. Only the libraries and the programs: the tests are built
# above. No debug information and no optimisation: only the compile counts.
cmake -S . -B build-nounity -G Ninja -DCMAKE_BUILD_TYPE=Check -DPW_SANITIZE=OFF -DPW_BUILD_TESTS=OFF \
      -DPW_BUILD_BENCH=OFF -DPW_UNITY_BUILD=OFF -DPW_PRECOMPILE_HEADERS=OFF >/dev/null
cmake --build build-nounity --parallel "$jobs"
export QT_QPA_PLATFORM=offscreen
cd build-test
status=0
ctest --output-on-failure --parallel "$jobs" --timeout 300 "$@" || status=$?

# Every process a test starts ends with the test. The tests run in the folder
# "tests", and what they start inherits it: anything still running there is a fault.
sleep 1
here=$(pwd -P)/tests
left=()
for d in /proc/[0-9]*; do
  pid=${d#/proc/}
  [ "$pid" = "$$" ] && continue
  cwd=$(readlink "$d/cwd" 2>/dev/null) || continue
  case "$cwd" in
    "$here" | "$here"/*) left+=("$pid") ;;
  esac
done
if [ ${#left[@]} -gt 0 ]; then
  echo "Processes started by the tests are still running:" >&2
  ps -o pid,args -p "$(IFS=,; echo "${left[*]}")" >&2 || true
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
