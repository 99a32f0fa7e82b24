#!/usr/bin/env bash
# Assembles the engine package from unity/ and the built native libraries:
# one folder and one tarball a project adds (Package Manager: "Add package
# from tarball", or the folder from disk).
#   package.sh [--linux DIR] [--windows DIR] [--out DIR]
# --linux DIR: the folder holding the built libzym.so (default
# build/linux/bin); --windows DIR: the one holding zym.dll and
# jobkernels.dll (default build/windows/bin). A platform whose libraries are
# not there is left out, and said so; with neither there it fails. --out:
# where the folder com.zym.profiler and its tarball go (default
# build/package).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
linux="$root/build/linux/bin" windows="$root/build/windows/bin" out="$root/build/package"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --linux | --windows | --out)
      [[ $# -ge 2 ]] || { echo "package.sh: $1 needs a folder" >&2; exit 2; }
      declare "${1#--}=$2"
      shift 2 ;;
    *) echo "usage: package.sh [--linux DIR] [--windows DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done

name=com.zym.profiler
version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$root/unity/package.json")
pkg="$out/$name"
rm -rf "$pkg" "$out/$name-$version.tgz"
mkdir -p "$pkg"
cp "$root/unity/package.json" "$root/unity/README.md" "$pkg/"
cp -r "$root/unity/Runtime" "$pkg/Runtime"

platforms=()
if [[ -f "$linux/libzym.so" ]]; then
  mkdir -p "$pkg/Runtime/Plugins/Linux/x86_64"
  cp "$linux/libzym.so" "$pkg/Runtime/Plugins/Linux/x86_64/"
  platforms+=(linux)
else
  echo "package.sh: no libzym.so in $linux: the package has no Linux library" >&2
fi
if [[ -f "$windows/zym.dll" && -f "$windows/jobkernels.dll" ]]; then
  mkdir -p "$pkg/Runtime/Plugins/Windows/x86_64"
  cp "$windows/zym.dll" "$windows/jobkernels.dll" "$pkg/Runtime/Plugins/Windows/x86_64/"
  platforms+=(windows)
else
  echo "package.sh: no zym.dll and jobkernels.dll in $windows: the package has no Windows libraries" >&2
fi
if [[ ${#platforms[@]} -eq 0 ]]; then
  echo "package.sh: no native library found; build the linux or windows preset first" >&2
  exit 1
fi

# A package from a tarball is read-only to the engine, which then ignores
# every file without its .meta: write them, with GUIDs fixed by the path so
# that a rebuilt package keeps its references.
guid() { printf '%s' "$name/$1" | md5sum | cut -c1-32; }
plugin_meta() {
  # The library on its own platform only (player and editor), x86_64.
  local os=$1 standalone=$2
  cat <<META
PluginImporter:
  externalObjects: {}
  serializedVersion: 2
  iconMap: {}
  executionOrder: {}
  defineConstraints: []
  isPreloaded: 0
  isOverridable: 0
  isExplicitlyReferenced: 0
  validateReferences: 1
  platformData:
  - first:
      Any:
    second:
      enabled: 0
      settings: {}
  - first:
      Editor: Editor
    second:
      enabled: 1
      settings:
        CPU: x86_64
        DefaultValueInitialized: true
        OS: $os
  - first:
      Standalone: $standalone
    second:
      enabled: 1
      settings:
        CPU: x86_64
  userData:
  assetBundleName:
  assetBundleVariant:
META
}
write_meta() {
  local rel=$1 path="$pkg/$1"
  {
    echo "fileFormatVersion: 2"
    echo "guid: $(guid "$rel")"
    if [[ -d "$path" ]]; then
      printf 'folderAsset: yes\nDefaultImporter:\n  externalObjects: {}\n  userData:\n  assetBundleName:\n  assetBundleVariant:\n'
    else
      case "$rel" in
        *.cs) printf 'MonoImporter:\n  externalObjects: {}\n  serializedVersion: 2\n  defaultReferences: []\n  executionOrder: 0\n  icon: {instanceID: 0}\n  userData:\n  assetBundleName:\n  assetBundleVariant:\n' ;;
        *.asmdef) printf 'AssemblyDefinitionImporter:\n  externalObjects: {}\n  userData:\n  assetBundleName:\n  assetBundleVariant:\n' ;;
        package.json) printf 'PackageManifestImporter:\n  externalObjects: {}\n  userData:\n  assetBundleName:\n  assetBundleVariant:\n' ;;
        *.md) printf 'TextScriptImporter:\n  externalObjects: {}\n  userData:\n  assetBundleName:\n  assetBundleVariant:\n' ;;
        */Linux/x86_64/*.so) plugin_meta Linux StandaloneLinux64 ;;
        */Windows/x86_64/*.dll) plugin_meta Windows Win64 ;;
        *) printf 'DefaultImporter:\n  externalObjects: {}\n  userData:\n  assetBundleName:\n  assetBundleVariant:\n' ;;
      esac
    fi
  } >"$path.meta"
}
(cd "$pkg" && find . -mindepth 1 ! -name '*.meta' | sed 's|^\./||' | sort) | while read -r rel; do write_meta "$rel"; done

# The tarball in the registry's form: everything under package/.
stage="$out/.stage-$$"
rm -rf "$stage"
mkdir -p "$stage"
cp -r "$pkg" "$stage/package"
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime='2020-01-01 00:00Z' -czf "$out/$name-$version.tgz" package
rm -rf "$stage"
echo "package.sh: $pkg and $out/$name-$version.tgz (${platforms[*]})"
