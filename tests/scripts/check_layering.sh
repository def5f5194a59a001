#!/usr/bin/env bash
# Fails when an include points upward or sideways: app may use every folder; render (a song file
# to a video) the subsystems below it; the subsystems (audio, renderer, recorder, ui) only their
# own headers and core, platform, common; core only itself and common; platform only itself and
# common; common only itself.
set -euo pipefail
src="$1/src"
status=0
allowed() {
  case "$1" in
    app) echo "app render audio renderer recorder ui core platform common" ;;
    render) echo "render audio renderer recorder core platform common" ;;
    audio | renderer | recorder | ui) echo "$1 core platform common" ;;
    core) echo "core common" ;;
    platform) echo "platform common" ;;
    common) echo "common" ;;
  esac
}
for dir in app render audio renderer recorder ui core platform common; do
  ok=" $(allowed "$dir") "
  while IFS=: read -r file line target; do
    layer="${target%%/*}"
    if [[ "$ok" != *" $layer "* ]]; then
      echo "$file:$line includes \"$target\" ($dir may not use $layer)"
      status=1
    fi
  done < <(grep -rnoE '^#include "[a-z_]+/[^"]+"' "$src/$dir" | sed -E 's/#include "([^"]+)"/\1/')
done
exit $status
