#!/usr/bin/env bash
# Installs what is missing, builds the agent, and runs the simulated game.
#   game.sh [--windows] [OUT]
# The capture folders land in ./capture and ./capture-lua (or OUT and
# OUT-lua).
# --windows cross-builds zym.dll and the game and runs them under Wine, in
# the build's own prefix, on a virtual display (the game's screenshots draw
# on Direct3D 11).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target=linux
if [[ "${1:-}" == "--windows" ]]; then
  target=windows
  shift
fi
out="${1:-$PWD/capture}"
bash "$root/scripts/install-deps.sh"
cmake --preset "$target" -S "$root" >/dev/null
cmake --build "$root/build/$target" -j"$(nproc)" --target zym zym_game
if [[ "$target" == linux ]]; then
  cmake --build "$root/build/linux" -j"$(nproc)" --target zym-report
  # The managed run (the game's C# methods on Mono, with custom samples and
  # values), then the Lua run (engine markers and the gameplay script on
  # Lua 5.4 as a Lua call tree) beside it.
  "$root/build/linux/bin/zym_game" --out "$out"
  "$root/build/linux/bin/zym_game" --lua default --out "${out%/}-lua"
  for capture in "${out%/}" "${out%/}-lua"; do
    # Each capture must pass the reader's checks; its report lands beside it.
    "$root/build/linux/bin/zym-report" check "$capture"
    "$root/build/linux/bin/zym-report" html "$capture" -o "$capture.html"
    echo "report: $capture.html (open it in a browser)"
  done
else
  # The same two runs under Wine, on a virtual display of their own for the
  # game's Direct3D 11 device (screenshots every 100th frame); the Lua run
  # on the Lua 5.4 DLL the build makes. The reader runs on the build host.
  cmake --preset linux -S "$root" >/dev/null
  cmake --build "$root/build/linux" -j"$(nproc)" --target zym-report
  export WINEPREFIX="$root/build/windows/wine"
  source "$root/scripts/wine-env.sh"
  source "$root/scripts/xvfb-env.sh"
  trap '"$zym_wineserver" -w 2>/dev/null || true; zym_stop_display' EXIT
  zym_start_display
  "$root/scripts/wine-run.sh" "$WINEPREFIX" "$root/build/windows/bin/zym_game.exe" --out "$(zym_winpath "$out")"
  "$root/scripts/wine-run.sh" "$WINEPREFIX" "$root/build/windows/bin/zym_game.exe" --lua default \
    --out "$(zym_winpath "${out%/}-lua")"
  "$zym_wineserver" -w
  for capture in "${out%/}" "${out%/}-lua"; do
    "$root/build/linux/bin/zym-report" check "$capture"
    "$root/build/linux/bin/zym-report" html "$capture" -o "$capture.html"
    echo "report: $capture.html (open it in a browser)"
  done
fi
