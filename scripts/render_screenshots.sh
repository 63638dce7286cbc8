#!/usr/bin/env bash
# Renders every window of the desktop program to PNG files in docs/screenshots/ (or the folder
# given), on Qt's offscreen platform: no display needed. Builds what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
[ -d build ] || cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target trelmont_screens >/dev/null
QT_QPA_PLATFORM=offscreen build/tests/trelmont_screens "$out" 2> >(grep -v '^This plugin does not support' >&2)
