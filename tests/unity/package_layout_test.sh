#!/usr/bin/env bash
# scripts/package.sh on this build's libraries: the folder and the tarball
# hold the same files in the engine's package layout, each with its .meta,
# the package sources as committed, the libraries of this platform in its
# plug-in folder, and the agent library exports exactly what include/zym.h
# declares.
#   package_layout_test.sh ROOT WORK_DIR linux|windows LIB_DIR TOOL
set -euo pipefail
root="$1" work="$2" platform="$3" libdir="$4" tool="$5"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

if [[ $platform == linux ]]; then
  bash "$root/scripts/package.sh" --linux "$libdir" --windows "$work/none" --out "$work/out" >/dev/null 2>&1 ||
    fail "package.sh"
  libs=(Runtime/Plugins/Linux/x86_64/libzym.so) other=Runtime/Plugins/Windows format=elf
else
  bash "$root/scripts/package.sh" --windows "$libdir" --linux "$work/none" --out "$work/out" >/dev/null 2>&1 ||
    fail "package.sh"
  libs=(Runtime/Plugins/Windows/x86_64/zym.dll Runtime/Plugins/Windows/x86_64/jobkernels.dll)
  other=Runtime/Plugins/Linux format=pe
fi
! bash "$root/scripts/package.sh" --linux "$work/none" --windows "$work/none" --out "$work/empty" 2>/dev/null ||
  fail "package.sh made a package without any library"

tarballs=("$work"/out/com.zym.profiler-*.tgz)
[[ ${#tarballs[@]} -eq 1 && -f ${tarballs[0]} ]] || fail "no single tarball in $work/out"
mkdir -p "$work/unpacked"
tar -C "$work/unpacked" -xzf "${tarballs[0]}"
pkg="$work/unpacked/package"
[[ -d $pkg ]] || fail "the tarball has no package/ folder"
diff -r "$work/out/com.zym.profiler" "$pkg" >/dev/null || fail "the folder and the tarball differ"

grep -q '"name": "com.zym.profiler"' "$pkg/package.json" || fail "package.json names another package"
for f in "$root"/unity/Runtime/*; do
  cmp -s "$f" "$pkg/Runtime/$(basename "$f")" || fail "Runtime/$(basename "$f") is not the committed file"
done
for lib in "${libs[@]}"; do
  [[ -f "$pkg/$lib" ]] || fail "no $lib"
  cmp -s "$libdir/$(basename "$lib")" "$pkg/$lib" || fail "$lib is not the built library"
done
[[ ! -e "$pkg/$other" ]] || fail "$other is there without its libraries"
grep -q "OS: $([[ $platform == linux ]] && echo Linux || echo Windows)" "$pkg/${libs[0]}.meta" ||
  fail "${libs[0]}.meta does not keep the library to its platform"

# Every file and folder has its .meta; no GUID is used twice.
(cd "$pkg" && find . -mindepth 1 ! -name '*.meta') | while read -r rel; do
  [[ -f "$pkg/$rel.meta" ]] || fail "$rel has no .meta"
done
dupes=$(cd "$pkg" && find . -name '*.meta' -exec sed -n 's/^guid: //p' {} + | sort | uniq -d)
[[ -z $dupes ]] || fail "GUIDs used twice: $dupes"

# The agent's exports are the header's declarations.
grep -o '^ZYM_API [^(]*(' "$root/include/zym.h" | sed 's/.*[ *]\([A-Za-z_][A-Za-z0-9_]*\)($/\1/' >"$work/header.txt"
[[ $(wc -l <"$work/header.txt") -gt 60 ]] || fail "read only $(wc -l <"$work/header.txt") declarations from zym.h"
cmake -DLIB="$pkg/${libs[0]}" -DLIST="$work/header.txt" -DFORMAT=$format -DTOOL="$tool" \
  -P "$root/cmake/CheckExports.cmake" >"$work/exports.log" 2>&1 || fail "the packaged agent's exports: $(cat "$work/exports.log")"
rm -rf "$work"
echo "package layout ($platform): folder and tarball agree, every file has its .meta, the agent exports the header's functions"
