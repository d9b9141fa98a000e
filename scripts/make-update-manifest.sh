#!/usr/bin/env bash
# Signs a built program with the update key and prints the update manifest
# that offers it to Linux installations. The secret key never enters the
# repository; keep it where only the person publishing releases can read it.
#
#   scripts/make-update-manifest.sh PROGRAM VERSION PACKAGE_URL SECRET_KEY [NOTES]
#
# PACKAGE_URL is the HTTPS address the program will be served from. The
# signature is written beside PROGRAM as PROGRAM.minisig. Its trusted comment
# names VERSION in a field of its own ("version:VERSION"); the updater installs
# a package only when that field names the version its manifest offers, so a
# signature made for one release never passes for another.
set -euo pipefail
if (($# < 4 || $# > 5)); then
  sed -n '2,12p' "$0" >&2
  exit 2
fi
program=$1 version=$2 url=$3 secret_key=$4 notes=${5:-}
if [[ $url != https://* ]]; then
  echo "The package address must be an HTTPS address." >&2
  exit 2
fi
if [[ -z $version || $version =~ [[:space:]] ]]; then
  echo "The version must be one word." >&2
  exit 2
fi
# Fields are separated by tabs, as in minisign's own default comment.
minisign -S -s "$secret_key" -m "$program" -x "$program.minisig" \
  -t "version:$version"$'\t'"file:$(basename "$program")" >&2
signature=$(base64 -w0 "$program.minisig")
VERSION=$version URL=$url SIGNATURE=$signature NOTES=$notes node -e '
  const e = process.env;
  const manifest = { version: e.VERSION, pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z") };
  if (e.NOTES) manifest.notes = e.NOTES;
  manifest.platforms = { "linux-x86_64": { url: e.URL, signature: e.SIGNATURE } };
  console.log(JSON.stringify(manifest, null, 2));
'
