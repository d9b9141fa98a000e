#!/usr/bin/env bash
# Signs a built program with the update key and prints the update manifest
# that offers it to Linux installations. The secret key never enters the
# repository; keep it where only the person publishing releases can read it.
#
#   scripts/make-update-manifest.sh PROGRAM VERSION PACKAGE_URL SECRET_KEY [NOTES]
#
# PACKAGE_URL is the HTTPS address the program will be served from. The
# signature is written beside PROGRAM as PROGRAM.minisig.
set -euo pipefail
if (($# < 4 || $# > 5)); then
  sed -n '2,9p' "$0" >&2
  exit 2
fi
program=$1 version=$2 url=$3 secret_key=$4 notes=${5:-}
if [[ $url != https://* ]]; then
  echo "The package address must be an HTTPS address." >&2
  exit 2
fi
minisign -S -s "$secret_key" -m "$program" -x "$program.minisig" \
  -t "file:$(basename "$program") version:$version" >&2
signature=$(base64 -w0 "$program.minisig")
VERSION=$version URL=$url SIGNATURE=$signature NOTES=$notes node -e '
  const e = process.env;
  const manifest = { version: e.VERSION, pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z") };
  if (e.NOTES) manifest.notes = e.NOTES;
  manifest.platforms = { "linux-x86_64": { url: e.URL, signature: e.SIGNATURE } };
  console.log(JSON.stringify(manifest, null, 2));
'
