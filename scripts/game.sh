#!/usr/bin/env bash
# Installs what is missing, builds the agent, and runs the simulated game.
# The capture folder lands in ./capture (or the folder given as $1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$PWD/capture}"
bash "$root/scripts/install-deps.sh"
cmake --preset linux -S "$root" >/dev/null
cmake --build "$root/build/linux" -j"$(nproc)" --target zym zym_game
"$root/build/linux/bin/zym_game" --out "$out"
