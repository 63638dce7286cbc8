#!/usr/bin/env bash
# Builds the two Debian packages, trelmont-cli and trelmont, into build-deb/ the way Debian
# builds software (compiler and linker flags with the hardening of dpkg-buildflags), and checks
# them with lintian, which must report no error and no warning. Run as root on Debian 12; it
# installs what it needs first. Prints the packages and their sizes.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the build needs (scripts/setup.sh's list), then dpkg-dev (dpkg-buildflags,
# dpkg-shlibdeps), lintian and the tools its checks call (file, man-db for the man pages), and
# appstream and desktop-file-utils, which validate the desktop metadata.
bash scripts/setup.sh --packages-only
bash scripts/apt_install.sh dpkg-dev lintian file man-db appstream desktop-file-utils

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
rm -rf build-deb
CXXFLAGS=$cxxflags LDFLAGS=$ldflags cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DTRELMONT_BUILD_TESTS=OFF >/dev/null
cmake --build build-deb --target tlm TlApply.exe trelmont trelmont_compressed_docs
(cd build-deb && cpack -G DEB >/dev/null)

debs=(build-deb/trelmont-cli_*.deb build-deb/trelmont_*.deb)
echo "lintian:"
# No error and no warning; the informational tags are shown too.
lintian --info --display-info --fail-on error,warning "${debs[@]}"
echo "lintian: no error, no warning"
for deb in "${debs[@]}"; do
  printf '%s: %s bytes, installed %s KiB\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
    "$(dpkg-deb -f "$deb" Installed-Size)"
done
