# Sourced by the scripts that run Windows programs: finds Debian's wine64
# and wineserver (the wine64 package keeps them outside PATH) and keeps
# Wine quiet.
zym_wine="$(command -v wine64 || true)"
zym_wineserver="$(command -v wineserver || true)"
[[ -n "$zym_wine" ]] || zym_wine=/usr/lib/wine/wine64
[[ -n "$zym_wineserver" ]] || zym_wineserver=/usr/lib/wine/wineserver
if [[ ! -x "$zym_wine" || ! -x "$zym_wineserver" ]]; then
  echo "wine64 not found (install the wine64 package: bash scripts/install-deps.sh)" >&2
  exit 127
fi
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers, and no menu entries written to the user's
# desktop for the prefix's programs.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"

# The Windows form of a Unix path, through the Z: drive that every prefix
# maps to the root folder.
zym_winpath() {
  local p
  p="$(realpath -m "$1")"
  printf 'Z:%s\n' "${p//\//\\}"
}
