#!/bin/sh
# Builds the web preset for the browser test, with the packer of the terminal build beside it;
# exits 77 (skipped) where the page cannot be built or tested: no emscripten, no Chromium.
set -eu
cd "$1"
for tool in emcc chromium node; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (make web-deps, or make check, installs it)"
    exit 77
  fi
done
cmake --preset web >/dev/null
cmake --build --preset web
