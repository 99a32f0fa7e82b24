# Sourced by the scripts that need a display for Wine's Direct3D: a virtual
# X server of our own, with its own authorisation cookie, on a display
# number no other server uses.
#   zym_start_display   starts it and exports DISPLAY and XAUTHORITY
#   zym_stop_display    stops it and removes the cookie
zym_xvfb_pid=""
zym_xauth_file=""

zym_start_display() {
  local n ready cookie
  if ! command -v Xvfb >/dev/null || ! command -v xauth >/dev/null; then
    echo "Xvfb or xauth not found (run scripts/install-deps.sh)" >&2
    return 1
  fi
  zym_xauth_file="$(mktemp "${TMPDIR:-/tmp}/zym-xauth.XXXXXX")"
  cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  ready="$(mktemp "${TMPDIR:-/tmp}/zym-xvfb.XXXXXX")"
  for n in $(seq 90 160); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    xauth -q -f "$zym_xauth_file" add ":$n" MIT-MAGIC-COOKIE-1 "$cookie"
    # The server writes its display number to fd 3 once it takes clients.
    Xvfb ":$n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth "$zym_xauth_file" \
      3>"$ready" </dev/null >/dev/null 2>&1 &
    zym_xvfb_pid=$!
    for _ in $(seq 100); do
      [[ -s $ready ]] && break
      kill -0 "$zym_xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    if [[ -s $ready ]] && kill -0 "$zym_xvfb_pid" 2>/dev/null; then
      rm -f "$ready"
      export DISPLAY=":$n" XAUTHORITY="$zym_xauth_file"
      return 0
    fi
    # Taken by a server that started at the same moment: try the next one.
    kill "$zym_xvfb_pid" 2>/dev/null || true
    wait "$zym_xvfb_pid" 2>/dev/null || true
    zym_xvfb_pid=""
    : >"$ready"
  done
  rm -f "$ready" "$zym_xauth_file"
  echo "could not start a virtual X server" >&2
  return 1
}

zym_stop_display() {
  if [[ -n $zym_xvfb_pid ]]; then
    kill "$zym_xvfb_pid" 2>/dev/null || true
    wait "$zym_xvfb_pid" 2>/dev/null || true
  fi
  [[ -n $zym_xauth_file ]] && rm -f "$zym_xauth_file"
  zym_xvfb_pid=""
  zym_xauth_file=""
}
