#!/usr/bin/env bash
# Installs the build into a fresh prefix, as a user would, and checks what
# the desktop gets: the program, a desktop entry and metadata that the
# desktop's own validators accept, and every icon the entry names at each
# size of the hicolor theme; and that the entry starts the installed program by
# its absolute path, under a prefix of any characters and under DESTDIR.
#   check_install.sh <build-folder>
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=$root/plain

fail() {
  echo "check_install: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

entry=$prefix/share/applications/com.tavik.oculo.desktop
[[ -f $entry ]] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"

value() { sed -n "s/^$1=//p" "$entry"; }
[[ -x $prefix/bin/tavik-oculo ]] || fail "bin/tavik-oculo is not installed"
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

# Starts an entry as the desktop does (GLib reads its Exec line) with a
# stand-in at the program's place, and prints the path the stand-in ran as.
launched_as() {
  local entry=$1 program=$2 pipe=$root/launched
  rm -f "$pipe"
  mkfifo "$pipe"
  mkdir -p "$(dirname "$program")"
  # shellcheck disable=SC2016 # $0 is the stand-in's own, expanded when it runs
  printf '#!/bin/sh\nprintf %%s "$0" >%q\n' "$pipe" >"$program"
  chmod +x "$program"
  gio launch "$entry" || fail "the desktop cannot start $entry ($(grep '^Exec=' "$entry"))"
  # Opening the pipe waits for the stand-in; the timeout only ends a hang.
  timeout 60 cat "$pipe" || fail "the program that $entry names never started"
}

# The full install's entry starts the installed program, found by its path.
launched=$(launched_as "$entry" "$prefix/bin/tavik-oculo")
[[ $launched == "$prefix/bin/tavik-oculo" ]] || fail "the entry started '$launched'"

# A prefix with the characters an Exec line quotes or escapes, taken literally.
# shellcheck disable=SC2016
odd=$root/'my apps $HOME "quoted" '\''single'\'' `tick` ~(x)&é中'
cmake --install "$build" --component desktop-entry --prefix "$odd" >/dev/null
odd_entry=$odd/share/applications/com.tavik.oculo.desktop
desktop-file-validate "$odd_entry" || fail "the entry under '$odd' does not validate"
launched=$(launched_as "$odd_entry" "$odd/bin/tavik-oculo")
[[ $launched == "$odd/bin/tavik-oculo" ]] || fail "the entry under '$odd' started '$launched'"

# A staged install (as packages are built) names where the program will be,
# not where it is staged.
DESTDIR=$root/stage cmake --install "$build" --component desktop-entry --prefix /opt/tavik-oculo >/dev/null
staged=$(sed -n 's/^Exec=//p' "$root/stage/opt/tavik-oculo/share/applications/com.tavik.oculo.desktop")
[[ $staged == /opt/tavik-oculo/bin/tavik-oculo ]] || fail "the staged entry's Exec is '$staged'"

# A % cannot be written so that every desktop reads it back: that entry names
# the program alone, which the desktop finds on PATH.
percent=$root/100%
cmake --install "$build" --component desktop-entry --prefix "$percent" >/dev/null 2>&1
percent_entry=$percent/share/applications/com.tavik.oculo.desktop
desktop-file-validate "$percent_entry" || fail "the entry under '$percent' does not validate"
launched=$(PATH=$percent/bin:$PATH launched_as "$percent_entry" "$percent/bin/tavik-oculo")
[[ $launched == "$percent/bin/tavik-oculo" ]] || fail "the entry under '$percent' started '$launched'"
echo "install layout ok"
