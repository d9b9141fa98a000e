#!/usr/bin/env bash
# Installs the build into a fresh prefix, as a user would, and checks what
# the desktop gets: the program, a desktop entry and metadata that the
# desktop's own validators accept, and every icon the entry names at each
# size of the hicolor theme.
#   check_install.sh <build-folder>
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

fail() {
  echo "check_install: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

entry=$prefix/share/applications/com.tavik.oculo.desktop
[[ -f $entry ]] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"

value() { sed -n "s/^$1=//p" "$entry"; }
program=$(value Exec)
[[ $program == tavik-oculo ]] || fail "Exec is '$program'"
[[ -x $prefix/bin/$program ]] || fail "bin/$program is not installed"
[[ $(value StartupWMClass) == com.tavik.oculo ]] || fail "StartupWMClass is '$(value StartupWMClass)'"
[[ $(value Categories) == "Graphics;" ]] || fail "Categories is '$(value Categories)'"

icon=$(value Icon)
[[ -n $icon ]] || fail "the desktop entry names no icon"
# Width and height of a PNG: the two big-endian numbers after "IHDR".
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 32x32 128x128 256x256 512x512; do
  file=$prefix/share/icons/hicolor/$size/apps/$icon.png
  [[ -f $file ]] || fail "no icon at $file"
  [[ $(head -c 8 "$file" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$file is not a PNG"
  [[ $(png_size "$file") == "$size" ]] || fail "$file is $(png_size "$file"), not $size"
done

metainfo=$prefix/share/metainfo/com.tavik.oculo.metainfo.xml
[[ -f $metainfo ]] || fail "no metadata at $metainfo"
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "the metadata does not validate"
grep -q '<launchable type="desktop-id">com.tavik.oculo.desktop</launchable>' "$metainfo" ||
  fail "the metadata does not launch the installed desktop entry"
echo "install layout ok"
