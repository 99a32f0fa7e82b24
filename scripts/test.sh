#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test: the
# plain build, then AddressSanitizer + UBSan, then ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
bash "$root/scripts/install-deps.sh"
cd "$root"

for preset in linux linux-asan linux-tsan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs"
done

echo "== simulated game"
"build/linux/bin/zym_game" --frames 120 --out "build/linux/capture"
