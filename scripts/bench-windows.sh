#!/usr/bin/env bash
# Runs a benchmark of the Windows build under Wine, on a virtual display of
# its own (Wine's Direct3D needs one):
#   bench-windows.sh [NAME] [ARGS...]   (default zym_bench_screenshot_d3d)
# The Windows build must be configured with -DZYM_BUILD_BENCH=ON.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="${1:-zym_bench_screenshot_d3d}"
(($# > 0)) && shift
program="$root/build/windows/bin/$name.exe"
if [[ ! -f "$program" ]]; then
  echo "bench-windows: $program is missing:" >&2
  echo "  cmake --preset windows -DZYM_BUILD_BENCH=ON && cmake --build build/windows -j --target $name" >&2
  exit 1
fi
export WINEPREFIX="$root/build/windows/wine"
source "$root/scripts/wine-env.sh"
source "$root/scripts/xvfb-env.sh"
trap '"$zym_wineserver" -w 2>/dev/null || true; zym_stop_display' EXIT
zym_start_display
"$root/scripts/wine-run.sh" "$WINEPREFIX" "$program" "$@"
