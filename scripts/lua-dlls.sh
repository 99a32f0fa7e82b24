#!/usr/bin/env bash
# Cross-builds the Lua 5.4 and 5.1 DLLs the Windows Lua tests load, from
# Debian's lua5.4 and lua5.1 source packages:
#   lua-dlls.sh CC CACHEDIR OUTDIR
# CC is the mingw-w64 C compiler; the unpacked sources stay in CACHEDIR,
# lua54.dll and lua51.dll land in OUTDIR. Each DLL is rebuilt only when
# missing.
set -euo pipefail
if (($# != 3)); then
  echo "usage: lua-dlls.sh CC CACHEDIR OUTDIR" >&2
  exit 2
fi
cc=$1
cache=$2
out=$3
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$cache" "$out"

build() {
  local pkg=$1 dll=$2
  [[ -f $out/$dll ]] && return 0
  local src="$cache/$pkg"
  bash "$root/scripts/apt-source.sh" "$pkg" "$src"
  local files=()
  for f in "$src"/src/*.c; do
    case "$(basename "$f")" in
      # The interpreter, the compiler and its listing are programs.
      lua.c | luac.c | print.c | onelua.c) ;;
      *) files+=("$f") ;;
    esac
  done
  local obj="$cache/$pkg-obj"
  rm -rf "$obj"
  mkdir -p "$obj"
  # LUA_BUILD_AS_DLL exports the C API; the runtime is linked in so the DLL
  # imports Windows system DLLs only.
  "$cc" -O2 -shared -DLUA_BUILD_AS_DLL -DLUA_COMPAT_5_3 -DLUA_COMPAT_ALL -I"$src/src" "${files[@]}" \
    -static-libgcc -o "$out/$dll.part"
  mv "$out/$dll.part" "$out/$dll"
  echo "lua-dlls: built $out/$dll from $pkg"
}

build lua5.4 lua54.dll
build lua5.1 lua51.dll
