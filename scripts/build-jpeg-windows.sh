#!/usr/bin/env bash
# Builds libjpeg-turbo for 64-bit Windows as a static library, SIMD
# included (nasm), from Debian's source package, with the project's
# mingw-w64 toolchain:
#   build-jpeg-windows.sh DIR
# Leaves DIR/libjpeg-turbo/{lib/libjpeg.a,include/*.h}. DIR is a cache: a
# finished build is kept, and the source is fetched once.
set -euo pipefail
if (($# != 1)); then
  echo "usage: build-jpeg-windows.sh DIR" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$1"
dir="$(cd "$1" && pwd)"
prefix="$dir/libjpeg-turbo"
src="$dir/libjpeg-turbo-src"
build="$dir/libjpeg-turbo-build"

if [[ -f "$prefix/lib/libjpeg.a" && -f "$prefix/include/jpeglib.h" ]]; then
  exit 0
fi
for tool in nasm x86_64-w64-mingw32-gcc-posix; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "build-jpeg-windows: '$tool' is missing (run scripts/install-deps.sh)" >&2
    exit 1
  fi
done

bash "$root/scripts/apt-source.sh" libjpeg-turbo "$src"

# Only the library: no tools, no TurboJPEG API, no DLL. SIMD is required,
# so a missing assembler fails the build instead of a slow encoder.
cmake -S "$src" -B "$build" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
  -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER="$(command -v nasm)" >"$build.log" 2>&1 ||
  { cat "$build.log" >&2; exit 1; }
cmake --build "$build" --target jpeg-static -j"$(nproc)" >>"$build.log" 2>&1 || { tail -50 "$build.log" >&2; exit 1; }

# Install by hand: the library's install rules would want the tools too.
rm -rf "$prefix.tmp"
mkdir -p "$prefix.tmp/lib" "$prefix.tmp/include"
cp "$build/libjpeg.a" "$prefix.tmp/lib/"
cp "$build/jconfig.h" "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$prefix.tmp/include/"
rm -rf "$prefix"
mv "$prefix.tmp" "$prefix"
echo "build-jpeg-windows: libjpeg-turbo in $prefix"
