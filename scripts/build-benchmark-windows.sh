#!/usr/bin/env bash
# Builds Google Benchmark for 64-bit Windows as a static library from
# Debian's source package, with the project's mingw-w64 toolchain, for the
# benchmarks that run under Wine:
#   build-benchmark-windows.sh DIR
# Leaves DIR/benchmark/{lib/libbenchmark.a,include/benchmark/*.h}. DIR is a
# cache: a finished build is kept, and the source is fetched once.
set -euo pipefail
if (($# != 1)); then
  echo "usage: build-benchmark-windows.sh DIR" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$1"
dir="$(cd "$1" && pwd)"
prefix="$dir/benchmark"
src="$dir/benchmark-src"
build="$dir/benchmark-build"

if [[ -f "$prefix/lib/libbenchmark.a" && -f "$prefix/include/benchmark/benchmark.h" ]]; then
  exit 0
fi
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
  echo "build-benchmark-windows: the mingw-w64 compiler is missing (run scripts/install-deps.sh)" >&2
  exit 1
fi

bash "$root/scripts/apt-source.sh" benchmark "$src"

# Only the library. Debian's package takes its version from its own
# build; 0.0.0 makes the library's CMake use the project's version.
cmake -S "$src" -B "$build" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DGIT_VERSION=0.0.0 -DBUILD_SHARED_LIBS=OFF \
  -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
  -DBENCHMARK_ENABLE_INSTALL=OFF -DBENCHMARK_ENABLE_WERROR=OFF >"$build.log" 2>&1 ||
  { cat "$build.log" >&2; exit 1; }
cmake --build "$build" --target benchmark -j"$(nproc)" >>"$build.log" 2>&1 || { tail -50 "$build.log" >&2; exit 1; }

rm -rf "$prefix.tmp"
mkdir -p "$prefix.tmp/lib" "$prefix.tmp/include/benchmark"
cp "$build/src/libbenchmark.a" "$prefix.tmp/lib/"
cp "$src"/include/benchmark/*.h "$prefix.tmp/include/benchmark/"

rm -rf "$prefix"
mv "$prefix.tmp" "$prefix"
echo "build-benchmark-windows: Google Benchmark in $prefix"
