#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test:
#   test.sh [linux|windows]   (both halves when no argument is given)
# Linux: the plain build, then AddressSanitizer + UBSan, then
# ThreadSanitizer, then the simulated game. Windows: the mingw-w64 cross
# build, its export table and tests run under Wine, then the simulated game
# under Wine.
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
  echo "== simulated game under Wine"
  scripts/wine-run.sh "$WINEPREFIX" build/windows/bin/zym_game.exe --frames 120 \
    --out "$(zym_winpath build/windows/capture)"
  "$zym_wineserver" -w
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
