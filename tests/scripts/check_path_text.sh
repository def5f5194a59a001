#!/usr/bin/env bash
# Fails when program code turns a path into text with path::string() or generic_string(): under
# MSVC they convert to the ANSI code page and throw for a user folder such as C:\Users\Zoë, so
# paths become text through path_utf8 (src/common/path_text.hpp) or native() instead.
set -euo pipefail
src="$1/src"
if grep -rnE '(\.|->)(generic_)?string\(\)' "$src" --include='*.cpp' --include='*.hpp'; then
  echo "paths must become text through path_utf8 (or native() for the system's own calls)"
  exit 1
fi
