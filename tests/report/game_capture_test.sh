#!/usr/bin/env bash
# zym-report on real captures of the simulated game, in both id-map forms:
# check finds nothing wrong, every command runs (with filters too), a wrong
# key and a missing folder fail as they should.
#   game_capture_test.sh ZYM_REPORT ZYM_GAME WORK_DIR
set -euo pipefail
report="$1" game="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$game" --markers --frames 75 --out "$work/plain" >/dev/null
"$game" --markers --frames 75 --out "$work/keyed" --key "s3cret key" >/dev/null
for form in plain keyed; do
  key=()
  [[ $form == keyed ]] && key=(--key "s3cret key")
  "$report" check "$work/$form" "${key[@]}" || fail "check of the $form capture"
  "$report" summary "$work/$form" "${key[@]}" >"$work/$form.summary" || fail "summary of the $form capture"
  grep -q 'Camera.Render' "$work/$form.summary" || fail "$form summary names no engine marker"
  grep -q 'frames      75 (0 to 74)' "$work/$form.summary" || fail "$form summary frame count"
  for export in speedscope trace html; do
    "$report" "$export" "$work/$form" "${key[@]}" -o "$work/$form.$export" || fail "$export of the $form capture"
  done
done
# The keyed maps name the same nodes as the plain ones.
names() { sed 's/.*"shared"://' "$1" | grep -o '{"name":"[^"]*"}' | sort; }
[[ "$(names "$work/plain.speedscope")" == "$(names "$work/keyed.speedscope")" ]] ||
  fail "the keyed capture's node names differ from the plain capture's"

# Filters on a real capture, through the key: rows by own name and depth in
# the summary; the depth cut loses no time in the export.
"$report" summary "$work/keyed" --key "s3cret key" --name Camera --depth 1 --frames 10-29 >"$work/filtered.summary" ||
  fail "summary with filters"
grep -q 'frames      20 (10 to 29)' "$work/filtered.summary" || fail "summary --frames 10-29 frame count"
grep -q 'Camera.Render' "$work/filtered.summary" || fail "summary --name Camera lists no Camera.Render"
! grep -q 'Drawing' "$work/filtered.summary" || fail "summary --depth 1 lists a node at depth 2"
"$report" speedscope "$work/keyed" --key "s3cret key" --depth 1 -o "$work/depth1.speedscope" || fail "speedscope --depth 1"
total() { grep -o '"endValue":[0-9]*' "$1" | head -1; }
[[ "$(total "$work/depth1.speedscope")" == "$(total "$work/keyed.speedscope")" ]] ||
  fail "speedscope --depth 1 lost time: $(total "$work/depth1.speedscope") against $(total "$work/keyed.speedscope")"

set +e
"$report" check "$work/keyed" --key wrong >"$work/wrong.out"
status=$?
set -e
[[ $status -eq 1 ]] || fail "check with a wrong key exited $status"
grep -q 'wrong --key' "$work/wrong.out" || fail "a wrong key is not named as such"
set +e
"$report" check "$work/absent" 2>"$work/absent.err"
status=$?
set -e
[[ $status -eq 2 ]] || fail "check of a missing folder exited $status"
rm -rf "$work"
echo "game captures: check, summary and the three exports pass in both id-map forms, and with filters"
