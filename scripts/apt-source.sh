#!/usr/bin/env bash
# Usage: bash scripts/apt-source.sh SRCPKG[=VERSION] DESTDIR
#
# Downloads the Debian source package SRCPKG and unpacks it into DESTDIR (the
# unpacked tree itself, as `dpkg-source -x` makes it). A DESTDIR that already
# holds the tree unpacked by an earlier run for the same SRCPKG is kept, so a
# build tree can use DESTDIR as its cache.
#
# The system's apt state is left alone: the package indexes are fetched into a
# private directory, from deb-src entries derived from the system's configured
# sources. The system's apt configuration (proxies, trusted keys) still applies,
# so every download is checked against the archive's signatures; only the
# update hooks are switched off, because they would refresh system caches.
set -euo pipefail

if (($# != 2)) || [[ -z $1 || -z $2 ]]; then
  echo "usage: bash scripts/apt-source.sh SRCPKG[=VERSION] DESTDIR" >&2
  exit 2
fi
pkg=$1
dest=$2
# apt-get would read a leading dash as an option.
if [[ $pkg == -* ]]; then
  echo "apt-source: bad package name '$pkg'" >&2
  exit 2
fi

for tool in apt-get apt-config dpkg-source flock; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "apt-source: '$tool' is missing (run scripts/install-deps.sh)" >&2
    exit 1
  fi
done

dest=${dest%/}
mkdir -p "$(dirname -- "$dest")"
dest=$(cd "$(dirname -- "$dest")" && pwd)/$(basename -- "$dest")
stamp_name=.apt-source

already_there() {
  [[ -f $dest/$stamp_name ]] && [[ $(head -n1 "$dest/$stamp_name") == "$pkg" ]]
}

# Two builds asking for the same tree at once unpack it once.
exec 9>"$dest.lock"
flock 9

if already_there; then
  exit 0
fi
if [[ -e $dest ]]; then
  if [[ -d $dest ]] && [[ -z $(ls -A -- "$dest") ]]; then
    rmdir -- "$dest"
  else
    echo "apt-source: $dest exists and is not an unpacked '$pkg'; remove it first" >&2
    exit 1
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/apt-source.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
# apt drops to its sandbox user for downloads; it must be able to reach the
# private directories.
chmod 755 "$work"
mkdir -p "$work/sources.list.d" "$work/apt.conf.d" "$work/lists/partial" \
  "$work/cache/archives/partial" "$work/download"

# Where the system keeps its sources and configuration.
eval "$(apt-config shell \
  sys_list Dir::Etc::SourceList/f \
  sys_parts Dir::Etc::SourceParts/d \
  sys_conf_parts Dir::Etc::Parts/d \
  sys_conf_main Dir::Etc::Main/f)"

# One-line format: every "deb" entry becomes a "deb-src" entry with the same
# options, URI, suite and components.
to_src_list() {
  sed -n -E \
    -e 's/^[[:space:]]*deb(-src)?([[:space:]]+)/deb-src\2/p' "$1" |
    awk '!seen[$0]++'
}
# deb822 format: every stanza is made to describe source indexes only.
to_src_sources() {
  sed -E 's/^([Tt][Yy][Pp][Ee][Ss][[:space:]]*:).*$/\1 deb-src/' "$1"
}

: >"$work/sources.list"
if [[ -n ${sys_list:-} && -f $sys_list ]]; then
  to_src_list "$sys_list" >"$work/sources.list"
fi
if [[ -n ${sys_parts:-} && -d $sys_parts ]]; then
  for f in "$sys_parts"/*.list; do
    [[ -f $f ]] && to_src_list "$f" >"$work/sources.list.d/$(basename -- "$f")"
  done
  for f in "$sys_parts"/*.sources; do
    [[ -f $f ]] && to_src_sources "$f" >"$work/sources.list.d/$(basename -- "$f")"
  done
fi
if ! grep -qs . "$work/sources.list" "$work"/sources.list.d/*; then
  echo "apt-source: the system has no apt sources configured" >&2
  exit 1
fi

# The system's configuration fragments, then the main file, then ours, so ours
# has the last word. APT_CONFIG is read before the fragments, which is how the
# fragment directory itself can be redirected.
if [[ -n ${sys_conf_parts:-} && -d $sys_conf_parts ]]; then
  for f in "$sys_conf_parts"/*; do
    [[ -f $f ]] && ln -s "$f" "$work/apt.conf.d/$(basename -- "$f")"
  done
fi
if [[ -n ${sys_conf_main:-} && -f $sys_conf_main ]]; then
  ln -s "$sys_conf_main" "$work/apt.conf.d/zzzzzzzz-main"
fi
cat >"$work/apt.conf.d/zzzzzzzzz-apt-source" <<EOF
Dir::Etc::SourceList "$work/sources.list";
Dir::Etc::SourceParts "$work/sources.list.d";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
EOF
cat >"$work/apt.conf" <<EOF
Dir::Etc::Parts "$work/apt.conf.d";
Dir::Etc::Main "/dev/null";
EOF
export APT_CONFIG=$work/apt.conf

if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
  chown _apt "$work/download"
fi

# A source that offers no source indexes (or is unreachable) should not stop
# the others; apt keeps no index it could not verify, and the lookup below
# fails if the package is found nowhere.
if ! apt-get -qq update; then
  echo "apt-source: some package indexes could not be fetched; trying the rest" >&2
fi
(cd "$work/download" && apt-get -qq source --download-only -- "$pkg")

dscs=("$work"/download/*.dsc)
if ((${#dscs[@]} != 1)) || [[ ! -f ${dscs[0]} ]]; then
  echo "apt-source: expected one .dsc for '$pkg', found ${#dscs[@]}" >&2
  exit 1
fi

# Unpack beside DESTDIR and move it into place, so an interrupted run never
# leaves a half tree that looks complete.
tmp_dest=$dest.part.$$
rm -rf -- "$tmp_dest"
trap 'rm -rf -- "$work" "$tmp_dest"' EXIT
# apt has already checked every file against the signed indexes; the .dsc's
# own signature needs the developers' keyring, whose absence is only noise here.
if ! dpkg-source --no-copy -x "${dscs[0]}" "$tmp_dest" >"$work/unpack.log" 2>&1; then
  cat "$work/unpack.log" >&2
  exit 1
fi
printf '%s\n%s\n' "$pkg" "$(basename -- "${dscs[0]}")" >"$tmp_dest/$stamp_name"
mv -- "$tmp_dest" "$dest"
echo "apt-source: unpacked $(basename -- "${dscs[0]}" .dsc) into $dest"
