#!/usr/bin/env bash
# Makes docs/main-window.png: Pebblewax on a virtual display (Xvfb) with a
# private home folder, opened with a folder holding a generated shoot.
# PW_BUILD_DIR names the build folder to use (default: build-shot; it is
# configured with the tests, whose photo writer makes the shoot).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${PW_BUILD_DIR:-build-shot}
out=${1:-docs/main-window.png}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPW_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" --parallel 4 --target pebblewax pw_screen_tool >/dev/null

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  # Everything this script started ends with it, by its process id.
  set +e
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
mkdir -p "$home/.config" "$work/shoot" "$work/destination" "$work/hot"
"$build/tests/pw_screen_tool" photos "$work/shoot"
# Photos still being written are not shown: these were taken a while ago.
touch -d "10 minutes ago" "$work/shoot"/*
cat > "$home/.config/com.vandrel.orvo.pebblewax.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>prefDestinationPath</key><string>$work/destination</string>
  <key>prefDestinationPathIsValid</key><true/>
  <key>prefHotFolderPath</key><string>$work/hot</string>
  <key>prefHotFolderPathIsValid</key><true/>
  <key>prefEnableHotFolderMode</key><false/>
  <key>prefDailyFolderDateFormat</key><string>MM-dd-yyyy</string>
  <key>prefDailyFolderDateFormatExample</key><string>12-17-2026</string>
</dict>
</plist>
PLIST

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=":$(head -n1 "$work/display")"

env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" \
  XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR= \
  DISPLAY="$display" QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 \
  "$build/pebblewax" "$work/shoot" >"$work/app.log" 2>&1 &
app_pid=$!
sleep "${PW_SHOT_DELAY:-8}"
mkdir -p "$(dirname "$out")"
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$build/tests/pw_screen_tool" grab "$out" 960
echo "saved $out"
