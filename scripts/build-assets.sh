#!/usr/bin/env bash
# Builds the pages with Vite and compiles web/dist into a GResource table (C source) under
# the prefix /app. Text assets and wasm are stored compressed. The third-party notices that the
# page build writes are kept beside the table.
set -euo pipefail
src="$1"; out="$2"
mkdir -p "$out"
(cd "$src/web" && npm run --silent build >/dev/null)
dist="$src/web/dist"
# The licence notices of the bundled packages are installed beside the program, not embedded.
mv "$dist/THIRD-PARTY-NOTICES.txt" "$out/THIRD-PARTY-NOTICES.txt"
xml="$out/assets.gresource.xml"
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<gresources><gresource prefix="/app">'
  (cd "$dist" && find . -type f | LC_ALL=C sort) | while read -r f; do
    f="${f#./}"
    case "$f" in
      *.png|*.jpg|*.jpeg|*.webp|*.gif|*.aif|*.woff|*.woff2|*.gz) echo "  <file>$f</file>" ;;
      *) echo "  <file compressed=\"true\">$f</file>" ;;
    esac
  done
  echo '</gresource></gresources>'
} > "$xml"
glib-compile-resources --sourcedir="$dist" --generate-source --c-name pixmaron_assets \
  --target="$out/assets.c" "$xml"
