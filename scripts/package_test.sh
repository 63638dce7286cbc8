#!/usr/bin/env bash
# Builds and checks the Debian packages (scripts/package.sh), installs them on this machine,
# runs the installed tlm on a small tree (a plain and a self-extracting patch, applied and
# compared), and removes them again, checking that nothing of them is left behind. Run as root
# on a Debian 12 machine that does not have Trelmont installed otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package.sh

export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d)
cleanup() {
  apt-get purge -y -qq trelmont trelmont-cli >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

apt-get install -y -qq --no-install-recommends ./build-deb/trelmont-cli_*.deb \
  ./build-deb/trelmont_*.deb >/dev/null
files=$(dpkg -L trelmont-cli trelmont | sort -u)
[ "$(command -v tlm)" = /usr/bin/tlm ] || fail "tlm is not /usr/bin/tlm"
[ -x /usr/lib/trelmont/TlApply.exe ] || fail "the stub is not in /usr/lib/trelmont"
[ -x /usr/bin/trelmont ] || fail "the desktop program is missing"
tlm --version | grep -q "^tlm (Trelmont) " || fail "tlm --version"
man -w tlm >/dev/null || fail "man tlm"

mkdir -p "$work/old/sub" "$work/new/sub"
printf 'version 1\n' >"$work/old/sub/app.cfg"
printf 'version 2\n' >"$work/new/sub/app.cfg"
printf 'fresh\n' >"$work/new/added.txt"
printf 'gone\n' >"$work/old/obsolete.txt"
(cd "$work" && tlm build old new -o fix.tlm --delete obsolete.txt --reproducible -q)
(cd "$work" && tlm build old new -o fix.exe --self-extract --default-folder=/opt/app --delete obsolete.txt -q)
cp -r "$work/old" "$work/app1"
cp -r "$work/old" "$work/app2"
tlm verify "$work/app1" "$work/fix.tlm" -q || fail "verify"
tlm apply "$work/app1" "$work/fix.tlm" -q || fail "apply"
"$work/fix.exe" --yes -q "$work/app2" || fail "the self-extracting patch"
for app in app1 app2; do
  diff -r "$work/new" "$work/$app" >/dev/null || fail "$app differs from the new tree"
done
echo "package test: the installed tlm built, verified and applied both patches"

apt-get purge -y -qq trelmont trelmont-cli >/dev/null
left=""
for f in $files; do
  # Folders shared with other packages (/usr/share/man, ...) stay; nothing of ours may.
  if [ -e "$f" ] && ! [ -d "$f" ]; then left+=" $f"; fi
done
[ -e /usr/lib/trelmont ] && left+=" /usr/lib/trelmont"
[ -z "$left" ] || fail "left behind after removal:$left"
dpkg-query -W trelmont-cli >/dev/null 2>&1 && fail "trelmont-cli still known to dpkg"
echo "package test: installed, run and removed, nothing left behind"
