#!/usr/bin/env bash
# The simulated game's managed run, whose session is the zym package's: the
# capture passes check, holds what the game's scripts recorded through the
# package (samples by name and id, registered samples, values, markers, the
# working set) in every frame, and none of the package's hot-path methods.
#   game_package_test.sh ZYM_REPORT ZYM_GAME WORK_DIR
set -euo pipefail
report="$1" game="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
frames=90

"$game" --frames $frames --out "$work/plain" >"$work/plain.out" 2>&1 || fail "the game: $(cat "$work/plain.out")"
"$game" --frames 40 --out "$work/keyed" --key "s3cret" >"$work/keyed.out" 2>&1 || fail "the keyed game: $(cat "$work/keyed.out")"
grep -q 'managed run' "$work/plain.out" || fail "not the managed run: $(cat "$work/plain.out")"
! grep -q '^error:' "$work/plain.out" || fail "the package logged an error: $(grep '^error:' "$work/plain.out")"
"$report" check "$work/plain" || fail "check of the package's capture"
"$report" check "$work/keyed" --key "s3cret" || fail "check of the package's keyed capture"
! "$report" check "$work/keyed" >/dev/null 2>&1 || fail "the keyed capture reads without its key"

cd "$work/plain"
# Every frame finalised, by the component's frame end.
[[ $(grep -c . time.txt) -eq $frames ]] || fail "time.txt has $(grep -c . time.txt) frames, not $frames"
[[ $(grep -c '^#' cpu.txt) -eq $frames ]] || fail "cpu.txt has $(grep -c '^#' cpu.txt) blocks"
[[ $(grep -c '^#' hardware.txt) -eq $frames ]] || fail "hardware.txt has $(grep -c '^#' hardware.txt) blocks"
names=$(tr -d '\r' <node_idmap.txt)
for node in Game.Telemetry:Update Game.Update AI.Think 1001 2002 Render.Batches Render.Batches.Opaque Audio.Mix \
            Game.Player:Update Player.Move; do
  grep -qx "[0-9]*,$node" <<<"$names" || fail "node_idmap.txt does not name $node"
done
# The package's hot path is left out of the game's methods.
for kit in 'Zym:Sample' 'Zym:Value' 'Zym:Marker' 'Zym/Scope' 'ZymProfiler:EndFrame' 'FrameEnds' 'ZymCallBack'; do
  ! grep -q "$kit" <<<"$names" || fail "node_idmap.txt names the package's $kit"
done
values=$(tr -d '\r' <values_idmap.txt)
for value in enemies.alive player.speed player.grounded player.position wave.spawn; do
  grep -qx "[0-9]*,$value" <<<"$values" || fail "values_idmap.txt does not name $value"
done
[[ $(grep -c '^#' values.txt) -eq $frames ]] || fail "values.txt has $(grep -c '^#' values.txt) blocks"
# AI.Think nests under Game.Update inside the game's method, once a frame.
"$report" summary . >"$work/summary" || fail "summary"
grep -q 'Marker/wave.spawn' "$work/summary" || fail "the summary shows no marker"
rm -rf "$work"
echo "game session through the package: $frames frames, samples, values and the working set, check passes"
