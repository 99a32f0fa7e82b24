#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test:
#   test.sh [linux|windows]   (both halves when no argument is given)
# Linux: the plain build, then AddressSanitizer + UBSan, then
# ThreadSanitizer, then the simulated game. Windows: the mingw-w64 cross
# build, its export table and tests run under Wine, then the simulated
# game's runs under Wine (screenshots on Direct3D 11, Lua on Lua 5.4),
# checked by the reader.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
halves=("${@:-linux windows}")
halves=(${halves[*]})
bash "$root/scripts/install-deps.sh"
cd "$root"

linux_half() {
  for preset in linux linux-asan linux-tsan; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build "build/$preset" -j"$jobs"
    ctest --preset "$preset" -j"$jobs" --output-on-failure
  done
  echo "== simulated game: the managed run on Mono, the engine-marker run, the Lua run"
  local game=build/linux/bin/zym_game report=build/linux/bin/zym-report
  rm -rf build/linux/capture build/linux/capture-markers build/linux/capture-lua
  "$game" --frames 120 --out build/linux/capture
  "$game" --frames 60 --markers --out build/linux/capture-markers
  "$game" --frames 300 --lua default --out build/linux/capture-lua
  # Every capture must pass the reader's checks; the reports land beside them.
  for capture in capture capture-markers capture-lua; do
    "$report" check "build/linux/$capture"
    "$report" html "build/linux/$capture" -o "build/linux/$capture.html"
  done
  echo "reports: $root/build/linux/capture*.html"
}

windows_half() {
  echo "== windows"
  # The build's own Wine prefix. No Wine process outlives the run: after a
  # failure (a test killed at its timeout, say) the prefix's programs are
  # ended, then the server is waited for.
  export WINEPREFIX="$root/build/windows/wine"
  source scripts/wine-env.sh
  # Wine's Direct3D draws on a virtual display of our own, stopped once
  # the prefix's programs have ended; the Direct3D tests must run on it.
  source scripts/xvfb-env.sh
  trap '[[ $? -eq 0 ]] || "$zym_wineserver" -k 2>/dev/null; "$zym_wineserver" -w 2>/dev/null || true; zym_stop_display' EXIT
  zym_start_display
  export ZYM_REQUIRE_D3D=1
  cmake --preset windows >/dev/null
  cmake --build build/windows -j"$jobs"
  # A test that fails is run once more before it counts: Wine itself now and
  # then fails to start a program under a full machine (a test gone in
  # 0.02 s with no output); a real failure fails twice.
  ctest --preset windows -j"$jobs" --output-on-failure --repeat until-pass:2
  echo "== simulated game under Wine: the engine-marker run with screenshots, the Lua run on Lua 5.4"
  # Both draw into a Direct3D 11 device of their own on the virtual display
  # and take a screenshot every 100th frame.
  local game=build/windows/bin/zym_game.exe
  rm -rf build/windows/capture build/windows/capture-lua
  scripts/wine-run.sh "$WINEPREFIX" "$game" --frames 300 --out "$(zym_winpath build/windows/capture)"
  scripts/wine-run.sh "$WINEPREFIX" "$game" --frames 300 --lua default \
    --out "$(zym_winpath build/windows/capture-lua)"
  "$zym_wineserver" -w
  # The reader runs on the build host; every capture must pass its checks,
  # and each must hold its screenshots.
  cmake --preset linux >/dev/null
  cmake --build build/linux -j"$jobs" --target zym-report
  local report=build/linux/bin/zym-report
  for capture in capture capture-lua; do
    "$report" check "build/windows/$capture"
    for frame in 100 200; do
      [[ -s "build/windows/$capture/frame$frame.jpg" ]] ||
        { echo "test.sh: build/windows/$capture has no screenshot of frame $frame" >&2; return 1; }
    done
    "$report" html "build/windows/$capture" -o "build/windows/$capture.html"
  done
  echo "reports: $root/build/windows/capture*.html"
}

times=()
for half in "${halves[@]}"; do
  case "$half" in
    linux | windows) ;;
    *) echo "test.sh: unknown half '$half' (linux or windows)" >&2; exit 2 ;;
  esac
  start=$SECONDS
  "${half}_half"
  times+=("$half $((SECONDS - start)) s")
done
echo "== time: ${times[*]}"
