#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the desktop entry and
# the AppStream metadata with the desktop's own validators.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
id=de.bildkartothek.BildKartothek
for file in bin/bildkartothek share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
            share/icons/hicolor/128x128/apps/$id.png share/icons/hicolor/scalable/apps/$id.svg \
            share/doc/bildkartothek/LIZENZEN; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
