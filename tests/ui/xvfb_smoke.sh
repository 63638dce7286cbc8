#!/usr/bin/env bash
# Starts the real desktop program on a real X server (xvfb-run), waits for its main window
# "Trelmont 1.3", presses Esc in it and expects the program to end with exit code 0.
# Settings and the log go to a temporary home of their own.
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
unset QT_QPA_PLATFORM

cat >"$work/drive.sh" <<'DRIVE'
set -u
"$1" >"$2/out.txt" 2>&1 &
pid=$!
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Trelmont 1\.3$' 2>/dev/null | head -n1) || true
  [ -n "$window" ] && break
  kill -0 $pid 2>/dev/null || { echo "trelmont ended before its window showed"; cat "$2/out.txt"; exit 1; }
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "no window named 'Trelmont 1.3' appeared"; kill $pid; cat "$2/out.txt"; exit 1
fi
echo "main window: $window"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
xdotool key --window "$window" Escape
for _ in $(seq 50); do
  if ! kill -0 $pid 2>/dev/null; then
    wait $pid; code=$?
    echo "trelmont ended with $code"
    exit $code
  fi
  sleep 0.1
done
echo "trelmont did not end on Esc"; kill $pid; cat "$2/out.txt"; exit 1
DRIVE

xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/drive.sh" "$program" "$work"
[ -s "$work/config/Quenmarsh/trelmont.conf" ] || { echo "settings were not written"; exit 1; }
echo "settings written: $work/config/Quenmarsh/trelmont.conf"
