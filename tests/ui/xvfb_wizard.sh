#!/usr/bin/env bash
# Walks the real desktop program's wizard on a real X server (xvfb-run) by keyboard only, as a
# user would: Alt+W, Enter on page 1, an old and a new folder typed on pages 2 and 3, the patch
# file and a two-line dialog text (Ctrl+Enter) on page 4, Enter for Finish, Enter on the success
# dialog; then Alt+W again, Down to choose apply, the folder on page 5, the patch and the backup
# box (Space) on page 6, Enter for Finish and for the success dialog; Esc ends the program.
# Expects the target folder to hold the new files (and the backups), and the settings written. A
# file the same in both folders may still travel (with its time stamps) and so be backed up too.
#   xvfb_wizard.sh <trelmont> [shots folder]
# With a folder, a picture of every step is written there (xwd and netpbm: Debian x11-apps, netpbm).
set -euo pipefail
program=$1
shots=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
unset QT_QPA_PLATFORM

mkdir -p "$work/old" "$work/new/sub" "$work/target"
printf 'version one of the file\n' >"$work/old/a.txt"
printf 'the same in both\n' >"$work/old/b.txt"
printf 'version two of the file\n' >"$work/new/a.txt"
printf 'the same in both\n' >"$work/new/b.txt"
printf 'added in the new version\n' >"$work/new/sub/c.txt"
cp -r "$work/old/." "$work/target/"

cat >"$work/drive.sh" <<'DRIVE'
set -u
program=$1 work=$2 shots=$3
"$program" >"$work/out.txt" 2>&1 &
pid=$!
fail() { echo "$1"; cat "$work/out.txt"; kill $pid 2>/dev/null; exit 1; }
# The visible window whose name matches, once it is there.
window() {
  for _ in $(seq 100); do
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n1) || true
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}
# A picture of the window named $2, when pictures were asked for.
shot() {
  [ -n "$shots" ] || return 0
  sleep 0.5
  xwd -id "$(window "$2")" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$shots/$1.png"
}
type_text() { xdotool type --delay 15 "$1"; }

main=$(window '^Trelmont 1\.3$') || fail "no window named 'Trelmont 1.3' appeared"
xdotool windowfocus --sync "$main"
sleep 0.3
xdotool key alt+w
window '^Trelmont 向导$' >/dev/null || fail "Alt+W opened no wizard"
shot wizard_1 '向导'
xdotool key Return
window '构造补丁之步骤 1' >/dev/null || fail "Enter on page 1 did not lead to page 2"
type_text "$work/old"
shot wizard_2 '向导'
xdotool key Return
window '构造补丁之步骤 2' >/dev/null || fail "no page 3"
type_text "$work/new"
shot wizard_3 '向导'
xdotool key Return
window '构造补丁之步骤 3' >/dev/null || fail "no page 4"
type_text "$work/fix.tlm"
xdotool key Tab Tab Tab  # past Browse and the self-extract box to the dialog text
type_text "first line"
xdotool key ctrl+Return
type_text "second line"
shot wizard_4 '向导'
xdotool key Return
window '操作成功' >/dev/null || fail "the build showed no success dialog"
shot wizard_build_done '操作成功'
xdotool key Return
sleep 0.5
[ -s "$work/fix.tlm" ] || fail "no patch was built"

xdotool windowfocus --sync "$main"
xdotool key alt+w
window '^Trelmont 向导$' >/dev/null || fail "the second Alt+W opened no wizard"
xdotool key Down
xdotool key Return
window '应用补丁之步骤 1' >/dev/null || fail "apply chosen, but no page 5"
type_text "$work/target"
shot wizard_5 '向导'
xdotool key Return
window '应用补丁之步骤 2' >/dev/null || fail "no page 6"
type_text "$work/fix.tlm"
xdotool key Tab Tab space  # past Browse to the backup box
shot wizard_6 '向导'
xdotool key Return
window '操作成功' >/dev/null || fail "the apply showed no success dialog"
xdotool key Return
sleep 0.5

xdotool windowfocus --sync "$main"
xdotool key Escape
for _ in $(seq 50); do
  if ! kill -0 $pid 2>/dev/null; then
    wait $pid
    exit $?
  fi
  sleep 0.1
done
fail "trelmont did not end on Esc"
DRIVE

[ -z "$shots" ] || mkdir -p "$shots"
xvfb-run -a -s "-screen 0 2600x2000x24" bash "$work/drive.sh" "$program" "$work" "$shots"
diff -r -x '*.bak' "$work/new" "$work/target" || { echo "the target is not the new folder"; exit 1; }
cmp -s "$work/old/a.txt" "$work/target/a.bak" || { echo "no backup of a.txt"; exit 1; }
conf=$work/config/Quenmarsh/trelmont.conf
grep -qx "DialogText=first line\\\\r\\\\nsecond line" "$conf" || { echo "dialog text not stored"; cat "$conf"; exit 1; }
grep -qx "ApplyPatchFile=$work/fix.tlm" "$conf" || { echo "apply settings not stored"; cat "$conf"; exit 1; }
echo "built and applied through the wizard by keyboard"
