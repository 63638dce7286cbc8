#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing), then configures
# and builds everything into build/. Run as root on Debian 12; used by start.sh and test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

# The desktop program: Qt 6 Widgets with its X11 platform plugin and the Song-style CJK font of
# the dialogs; its smoke test runs it on a virtual X server (xvfb, xauth) and drives it (xdotool).
# clang-14 and libclang-rt-14-dev: the fuzz targets (fuzz/run.sh). libssl-dev: libcrypto's
# SHA-256 (shared for trelmont, its static libcrypto.a for tlm and the stub). libdeflate-dev:
# the compression of patch documents. libisal-dev: isa-l's inflate, which decompresses them on
# apply (the stub keeps zlib's: isa-l has no static library). libzstd-dev: the second patch
# format's sections (the stub links its libzstd.a), liblzma-dev likewise (xz); libdivsufsort-dev:
# that format's matcher.
packages=(cmake ninja-build g++ pkg-config zlib1g-dev libssl-dev libdeflate-dev libisal-dev libgtest-dev
          libzstd-dev liblzma-dev libdivsufsort-dev
          qt6-base-dev qt6-qpa-plugins fonts-noto-cjk xvfb xauth xdotool
          clang-14 libclang-rt-14-dev)
bash scripts/apt_install.sh "${packages[@]}"
# --packages-only: what the build needs is installed, nothing is built (scripts/package.sh).
[ "${1:-}" = --packages-only ] && exit 0

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
