#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in the given prefix:
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# Creates the prefix on first use (once, even when many tests start at the
# same moment) and exits with the program's status.
set -euo pipefail
if (($# < 2)); then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
export WINEPREFIX="$(realpath -m "$1")"
shift
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

# Start the prefix's server here, detached from our output: a server that a
# Wine program starts inherits its pipes and holds them open for seconds
# after the program exits. One already running makes this a no-op.
start_server() { "$zym_wineserver" </dev/null >/dev/null 2>&1 9>&- || true; }

# Our own mark of a finished prefix: Wine writes its registry files only
# later, so their presence says nothing.
ready="$WINEPREFIX/.zym-ready"
if [[ ! -f "$ready" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f "$ready" ]]; then
      start_server
      if ! "$zym_wine" wineboot --init >"$WINEPREFIX.log" 2>&1 9>&-; then
        echo "wine-run: cannot create the prefix $WINEPREFIX (see $WINEPREFIX.log)" >&2
        exit 1
      fi
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

start_server
# The Windows C runtime writes "\r\n" to a pipe; tools reading the output
# (test discovery among them) expect Unix lines.
set +e
"$zym_wine" "$@" | tr -d '\r'
status="${PIPESTATUS[0]}"
exit "$status"
