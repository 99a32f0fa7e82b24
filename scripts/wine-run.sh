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
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts when the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Debian's wine64 package keeps its programs outside PATH.
wine="$(command -v wine64 || true)"
server="$(command -v wineserver || true)"
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
[[ -n "$server" ]] || server=/usr/lib/wine/wineserver
if [[ ! -x "$wine" || ! -x "$server" ]]; then
  echo "wine-run: wine64 not found (install the wine64 package)" >&2
  exit 127
fi

# Start the prefix's server here, detached from our output: a server that a
# Wine program starts inherits its pipes and holds them open for seconds
# after the program exits. One already running makes this a no-op.
start_server() { "$server" </dev/null >/dev/null 2>&1 9>&- || true; }

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
      start_server
      if ! "$wine" wineboot --init >"$WINEPREFIX.log" 2>&1 9>&-; then
        echo "wine-run: cannot create the prefix $WINEPREFIX (see $WINEPREFIX.log)" >&2
        exit 1
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# The Windows C runtime writes "\r\n" to a pipe; tools reading the output
# (test discovery among them) expect Unix lines.
start_server
set +e
"$wine" "$@" | tr -d '\r'
status="${PIPESTATUS[0]}"
exit "$status"
