#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a Linux desktop needs from it: the
# programs in bin/ and the stub in lib/trelmont/ (where they look for it), the man pages, the
# bash completion, the desktop entry and its metainfo, the icon in every hicolor size and the
# MIME types of patch and project files. Usage: install_layout.sh BUILD_DIR [expect-stub]
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install layout: $*" >&2; exit 1; }
for program in trelmont tlm; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program missing"
done
if [ "${2:-}" = expect-stub ]; then
  [ -x "$prefix/lib/trelmont/TlApply.exe" ] || fail "lib/trelmont/TlApply.exe missing"
  # the installed tlm finds it there
  work=$prefix/work
  mkdir -p "$work/old" "$work/new"
  echo one >"$work/old/a.txt"
  echo two >"$work/new/a.txt"
  "$prefix/bin/tlm" build "$work/old" "$work/new" -o "$work/fix.exe" --self-extract \
    --default-folder=/opt/app -q || fail "the installed tlm does not find the stub"
fi
for page in tlm TlApply.exe trelmont; do
  gzip -t "$prefix/share/man/man1/$page.1.gz" 2>/dev/null || fail "man page $page(1) missing"
done
[ -f "$prefix/share/bash-completion/completions/tlm" ] || fail "bash completion missing"
for doc in trelmont-cli trelmont; do
  grep -q '^License: MIT' "$prefix/share/doc/$doc/copyright" || fail "$doc: no copyright file"
done
metainfo=$prefix/share/metainfo/org.example.Trelmont.metainfo.xml
[ -f "$metainfo" ] || fail "metainfo missing"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" >/dev/null || fail "metainfo not valid"
fi

desktop=$prefix/share/applications/trelmont.desktop
[ -f "$desktop" ] || fail "desktop entry missing"
grep -qx 'Exec=trelmont %f' "$desktop" || fail "desktop entry does not pass the file"
grep -qx 'Icon=trelmont' "$desktop" || fail "desktop entry names another icon"
grep -q '^MimeType=.*application/x-trelmont-patch;' "$desktop" || fail "no patch type"
grep -q '^MimeType=.*application/x-trelmont-project;' "$desktop" || fail "no project type"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop entry not valid"
fi

mime=$prefix/share/mime/packages/trelmont.xml
grep -q 'glob pattern="\*.tlm"' "$mime" || fail "no *.tlm glob"
grep -q 'glob pattern="\*.tlj"' "$mime" || fail "no *.tlj glob"
grep -q 'match type="string" value="\\037\\213\\010" offset="8"' "$mime" ||
  fail "a patch is not recognised by its content"
# A patch under another name is still a patch: the type comes from its bytes.
if command -v update-mime-database >/dev/null && command -v gio >/dev/null &&
  [ -f /usr/share/mime/packages/freedesktop.org.xml ]; then
  mkdir -p "$prefix/sniff/mime/packages"
  cp "$mime" /usr/share/mime/packages/freedesktop.org.xml "$prefix/sniff/mime/packages/"
  update-mime-database "$prefix/sniff/mime" >/dev/null 2>&1
  printf '\0\0\0\0\0\0\0\0' >"$prefix/sniff/patch.bin"
  printf 'x' | gzip -c >>"$prefix/sniff/patch.bin"
  type=$(XDG_DATA_DIRS=$prefix/sniff XDG_DATA_HOME=$prefix/sniff \
    gio info -a standard::content-type "$prefix/sniff/patch.bin" | sed -n 's/.*content-type: //p')
  [ "$type" = application/x-trelmont-patch ] || fail "patch.bin is taken for $type"
  # A Linux program named *.exe is a self-extracting patch, not a Windows program for Wine.
  cp "$prefix/bin/tlm" "$prefix/sniff/fix.exe"
  printf 'MZ\220\0\3\0\0\0' >"$prefix/sniff/setup.exe"
  for pair in fix.exe=application/x-trelmont-self-extracting \
    setup.exe=application/x-ms-dos-executable; do
    type=$(XDG_DATA_DIRS=$prefix/sniff XDG_DATA_HOME=$prefix/sniff \
      gio info -a standard::content-type "$prefix/sniff/${pair%%=*}" | sed -n 's/.*content-type: //p')
    [ "$type" = "${pair#*=}" ] || fail "${pair%%=*} is taken for $type"
  done
fi

for size in 16 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/trelmont.png
  [ -f "$icon" ] || fail "icon $size missing"
  # PNG signature, then the IHDR width and height.
  header=$(od -An -tx1 -N24 "$icon" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "icon $size is not a PNG"
  [ $((16#${header:32:8})) -eq "$size" ] && [ $((16#${header:40:8})) -eq "$size" ] ||
    fail "icon $size has another size"
done
echo "install layout: 1 passed, 0 failed"
