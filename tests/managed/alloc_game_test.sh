#!/usr/bin/env bash
# The allocation-mode run of the managed game: the capture passes the
# report's checks, its GC channel holds the game's allocation paths and the
# census lists the game's classes.
#   alloc_game_test.sh ZYM_REPORT ZYM_ALLOC_GAME WORK_DIR
set -euo pipefail
report="$1" game="$2" work="$3"
rm -rf "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
"$game" --frames 120 --out "$work" >/dev/null
"$report" check "$work" || fail "check of the allocation capture"
"$report" summary "$work" >"$work.summary" || fail "summary of the allocation capture"
grep -q 'Alloc.Scenario:Inner  *30720  *960' "$work.summary" || fail "the Pairs are not under their path: $(cat "$work.summary")"
grep -q 'Game.Player:LateUpdate' "$work.summary" || fail "the behaviour's allocations are missing"
grep -q ',Pair,30720,960' "$work/census.txt" || fail "the census does not list every Pair made (persistent entries)"
grep -q ',Quad,' "$work/census.txt" || fail "the census lists no Quad"
echo "allocation capture: ok"
