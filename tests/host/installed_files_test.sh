#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the desktop entry and
# the AppStream metadata with the desktop's own validators, and that the
# program is the one without the tests' fault injection.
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
if nm -C "$prefix/bin/bildkartothek" | grep -F 'platform::fault::fail(' >/dev/null; then
  echo "the installed program can be made to fail on purpose"; exit 1
fi
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"
