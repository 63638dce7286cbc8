#!/usr/bin/env bash
# The real desktop program on a real X server (xvfb-run), driven from the keyboard as a user
# would: expert mode (Alt+E), the build page's fields typed, Alt+B builds, Enter closes the
# success dialog, Ctrl+Tab to the apply page, the folder typed, Alt+A applies, Enter closes the
# message, Ctrl+Tab back and Alt+X exits. The updated folder and the settings are checked after.
# There is no window manager: the script gives the expert frame the keyboard focus again after
# each dialog, as a window manager would. QT_SCALE_FACTOR from the caller is kept.
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_STATE_HOME=$work/home/state
mkdir -p "$HOME" "$work/old/sub" "$work/new/sub"
unset QT_QPA_PLATFORM
printf 'old content %.0s' {1..200} >"$work/old/a.txt"
printf 'new content %.0s' {1..210} >"$work/new/a.txt"
echo same >"$work/old/sub/b.txt"
cp "$work/old/sub/b.txt" "$work/new/sub/b.txt"
echo added >"$work/new/c.txt"
cp -r "$work/old" "$work/target"

cat >"$work/drive.sh" <<'DRIVE'
set -u
work=$2
"$1" >"$work/out.txt" 2>&1 &
pid=$!
window() {  # the visible window named $1, waited for
  local w=
  for _ in $(seq 100); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) || true
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
main=$(window '^Trelmont 1\.3$') || { echo "no main window"; cat "$work/out.txt"; exit 1; }
sleep 1.2  # the splash time
xdotool windowfocus --sync "$main"
xdotool key alt+e
sleep 0.8
frame=$(window '^Trelmont 1\.3$') || { echo "no expert frame"; exit 1; }
xdotool windowfocus --sync "$frame"
xdotool type --delay 2 "$work/old"
xdotool key Tab Tab Tab
xdotool type --delay 2 "$work/new"
xdotool key Tab Tab Tab Tab Tab
xdotool type --delay 2 "$work/fix.tlm"
xdotool key alt+b
window '补丁文件操作成功' >/dev/null || { echo "no success dialog"; exit 1; }
xdotool key Return
sleep 0.5
xdotool windowfocus --sync "$frame"
xdotool key ctrl+Tab
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 2 "$work/target"
xdotool key alt+a
window '^Trelmont 应用$' >/dev/null || { echo "no apply message"; exit 1; }
xdotool key Return
sleep 0.5
xdotool windowfocus --sync "$frame"
xdotool key ctrl+Tab
sleep 0.3
xdotool key alt+x
for _ in $(seq 50); do
  if ! kill -0 $pid 2>/dev/null; then
    wait $pid
    exit $?
  fi
  sleep 0.1
done
echo "trelmont did not end on Exit"; kill $pid; exit 1
DRIVE

xvfb-run -a -s "-screen 0 1600x1200x24" bash "$work/drive.sh" "$program" "$work"
cmp "$work/target/a.txt" "$work/new/a.txt"
cmp "$work/target/c.txt" "$work/new/c.txt"
grep -q "ApplyFolder=$work/target" "$work/home/config/Quenmarsh/trelmont.conf" ||
  { echo "the apply folder was not stored"; cat "$work/home/config/Quenmarsh/trelmont.conf"; exit 1; }
echo "built and applied by keyboard; settings stored"
