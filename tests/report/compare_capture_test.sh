#!/usr/bin/env bash
# zym-report compare and its gate on real captures of the simulated game:
# two normal runs and one with a planted regression (Drawing three times
# slower), in both id-map forms, and the bad inputs compare must refuse.
#   compare_capture_test.sh ZYM_REPORT ZYM_GAME WORK_DIR
set -euo pipefail
report="$1" game="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs the report, keeping its exit status, stdout and stderr.
run() {
  set +e
  "$report" "$@" >"$work/out" 2>"$work/err"
  status=$?
  set -e
}

# One after the other, and the test runs alone (RUN_SERIAL): two normal
# runs must agree within the gate's margin, which a starved process would
# not.
"$game" --markers --frames 60 --out "$work/a" >/dev/null
"$game" --markers --frames 60 --out "$work/b" --key "k3y" >/dev/null
"$game" --markers --frames 60 --out "$work/slow" --slow Drawing >/dev/null
"$game" --markers --frames 1 --out "$work/one" >/dev/null

run compare "$work/a" "$work/slow"
[[ $status -eq 0 ]] || fail "compare of the planted run exited $status: $(cat "$work/err")"
first=$(grep -A1 ' excl median ' "$work/out" | sed -n 2p | awk '{print $1}')
[[ $first == Camera.Render/Drawing ]] || fail "compare ranks $first first, not the planted Camera.Render/Drawing"
grep -q 'Heaviest nodes of B.s median frame' "$work/out" || fail "no heaviest nodes of B's median frame"

run compare "$work/a" "$work/slow" --fail-if-slower 20 --node Camera.Render
[[ $status -eq 1 ]] || fail "the gate on Camera.Render exited $status on the planted run"
grep -q 'FAIL' "$work/out" && grep -q '^  Camera.Render/Drawing .*medians of 60 and 60 frames' "$work/out" ||
  fail "the failing gate does not name Camera.Render/Drawing with its frame counts: $(cat "$work/out")"

# The same gate on the Lua run, whose engine markers keep their time in
# another field of the Lua call tree than its Lua functions do.
"$game" --lua default --frames 60 --out "$work/lua" >/dev/null
"$game" --lua default --frames 60 --out "$work/lua-slow" --slow Drawing >/dev/null
run summary "$work/lua" --name Drawing
grep -q '^  Drawing .*[1-9]' "$work/out" && ! grep -q '^  Drawing  *0.00 ' "$work/out" ||
  fail "the Lua run's summary gives Drawing no time: $(grep Drawing "$work/out")"
run compare "$work/lua" "$work/lua-slow" --fail-if-slower 10 --node Camera.Render
[[ $status -eq 1 ]] || fail "the gate on the Lua run's Camera.Render exited $status on the planted regression"

# Two normal runs, plain against keyed: the gate passes on the node and on
# the frame time.
for node in Camera.Render/Drawing ""; do
  args=(--fail-if-slower 20)
  [[ -n $node ]] && args+=(--node "$node")
  run compare "$work/a" "$work/b" --key "k3y" "${args[@]}"
  [[ $status -eq 0 ]] || fail "the gate ${node:-on frame time} failed on two normal runs ($status): $(tail -3 "$work/out")"
  grep -q 'gate: pass' "$work/out" || fail "no pass line"
done

# At 5 %: two normal runs differ by several percent per node and in frame
# time by chance; the rank test tells that from the planted regression.
for node in "" Camera.Render; do
  args=(--fail-if-slower 5)
  [[ -n $node ]] && args+=(--node "$node")
  run compare "$work/a" "$work/b" --key "k3y" "${args[@]}"
  [[ $status -eq 0 ]] || fail "two normal runs fail the 5 % gate ${node:-on frame time} ($status): $(grep gate "$work/out")"
  grep -q 'gate: pass: .*IQR .*IQR .*rank test (Mann-Whitney U) p' "$work/out" ||
    fail "the gate prints no spread or p-value: $(grep gate "$work/out")"
done
run compare "$work/a" "$work/slow" --fail-if-slower 5 --node Camera.Render
[[ $status -eq 1 ]] && grep -q "gate: FAIL.*p < 0.001, B's frames are slower" "$work/out" ||
  fail "the planted regression passes the 5 % gate ($status): $(grep gate "$work/out")"

# Filters: --name keeps matching nodes; fewer than 30 frames: no verdict.
run compare "$work/a" "$work/slow" --name Physics --depth 1
[[ $status -eq 0 ]] && ! grep -q Drawing "$work/out" && grep -q Physics.Simulate "$work/out" ||
  fail "--name Physics --depth 1 ($status)"
run compare "$work/a" "$work/slow" --frames 10-29 --fail-if-slower 20 --node Camera.Render
[[ $status -eq 2 ]] && grep -q 'cannot judge.*at least 30 frames' "$work/err" || fail "20 frames were judged ($status)"

# Bad input: a keyed side without its key, a one-frame capture, a missing
# folder. (No node in common: in the unit tests.)
run compare "$work/a" "$work/b"
[[ $status -eq 2 ]] && grep -q 'keyed id maps.*--key' "$work/err" || fail "keyed B without --key ($status)"
run compare "$work/a" "$work/one"
[[ $status -eq 0 ]] && grep -q 'one frame only' "$work/err" || fail "one-frame capture ($status): $(cat "$work/err")"
run compare "$work/a" "$work/one" --fail-if-slower 5
[[ $status -eq 2 ]] || fail "the gate judged a one-frame capture ($status)"
run compare "$work/a" "$work/absent"
[[ $status -eq 2 ]] && grep -q 'capture B' "$work/err" || fail "missing folder ($status)"
rm -rf "$work"
echo "compare captures: the planted regression ranks first and fails the gate; normal runs pass"
