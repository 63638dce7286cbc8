#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets from patches and project files that `tlm build`
# writes for small generated trees: OUT/patch_reader_fuzz, OUT/apply_fuzz, OUT/project_file_fuzz.
# The old tree is the apply target's own sandbox (dumped by the target), so that the apply seeds
# reach the writing phase. Nothing here is committed: the seeds are made on every run.
#
# Usage: fuzz/make_seeds.sh OUT TLM APPLY_FUZZ
#   TLM: the tlm program that builds the patches (a self-extracting seed is made when
#   TlApply.exe lies beside it); APPLY_FUZZ: the apply target, which writes its old files.
set -euo pipefail
out=$1
tlm=$(realpath "$2")
applyFuzz=$(realpath "$3")
stubDir=$(dirname "$tlm")
work=$(mktemp -d "${TMPDIR:-/tmp}/tlm-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT

rm -rf "$out"
mkdir -p "$out/patch_reader_fuzz" "$out/apply_fuzz" "$out/patch2_reader_fuzz" \
  "$out/project_file_fuzz" "$out/zlib_inflater_fuzz"
TLM_FUZZ_DUMP_OLD="$work/old" "$applyFuzz" >/dev/null 2>&1
[ -f "$work/old/a.txt" ] || { echo "make_seeds: the apply target did not write its old files" >&2; exit 1; }

# Incompressible bytes: the old tree's pseudo-random binary, bytes mapped so that they match
# nothing of the old file.
scrambled() { tr '\000-\377' '\177-\377\000-\176' < "$work/old/sub/b.dll"; }

# new_tree NAME: a copy of the old tree to change.
new_tree() { rm -rf "$work/$1"; cp -a "$work/old" "$work/$1"; echo "$work/$1"; }

# seed NAME PATCH [PARTS...]: the patch (its parts joined on, as the split form is cut) as a
# reader seed and, with option bytes, as apply seeds.
seed() {
  local name=$1 patch=$2 joined="$work/$1.joined"
  cat "$patch" > "$joined"
  local stem="${patch%.*}" k=1
  while :; do
    local part
    part=$(printf '%s.tl%03d' "$stem" "$k")
    [ -f "$part" ] || break
    cat "$part" >> "$joined"
    k=$((k + 1))
  done
  cp "$joined" "$out/patch_reader_fuzz/$name"
  # A plain patch's gzip stream (behind its 8-byte block) for the inflater, with a piece-size byte.
  if [ "$(head -c 10 "$joined" | tail -c 2 | od -An -tx1 | tr -d ' ')" = "1f8b" ]; then
    for sizes in 00 35 f7; do
      { printf "\\x$sizes"; tail -c +9 "$joined"; } > "$out/zlib_inflater_fuzz/$name-$sizes"
    done
  fi
  # The second format's reader takes only its own streams.
  if [ "$(head -c 23 "$joined" | tail -c 15 | tr -d '\000')" = "Trelmont.Patch2" ]; then
    cp "$joined" "$out/patch2_reader_fuzz/$name"
  fi
  for opt in 00 01 06 08 11; do
    { printf "\\x$opt"; cat "$joined"; } > "$out/apply_fuzz/$name-$opt"
  done
}

build() {  # build NAME NEW [tlm build options...]
  local name=$1 new=$2
  shift 2
  "$tlm" build "$work/old" "$new" -o "$work/$name.tlm" -q "$@" >/dev/null
  seed "$name" "$work/$name.tlm"
  # The same patch in the second format.
  "$tlm" build "$work/old" "$new" -o "$work/$name-f2.tlm" -q --format 2 "$@" >/dev/null
  seed "$name-f2" "$work/$name-f2.tlm"
}

# plain: a changed text, a changed binary, a new file, an emptied file
t=$(new_tree plain)
sed -i 's/line 7 /LINE SEVEN /; s/line 30 of/line thirty of/' "$t/a.txt"
printf 'patched' | dd of="$t/sub/b.dll" bs=1 seek=1500 conv=notrunc status=none
printf 'a new file\n' > "$t/new.txt"
: > "$t/gone.txt"
gzip -9n -c "$t/a.txt" > "$t/page.1.gz"  # the second format rebuilds it from its content
build plain "$t" --dialog-text "请关闭程序后再更新" --default-folder 'C:\Program Files\App'

# split into 1000-byte parts: a large new file of incompressible bytes
t=$(new_tree split)
scrambled > "$t/sub/big.bin"
sed -i 's/line 12 /line twelve /' "$t/a.txt"
build split "$t" --split 1

# delete list and an exclude list
t=$(new_tree delete)
rm "$t/gone.txt"
printf 'kept out\n' > "$t/excluded.txt"
echo "appended" >> "$t/a.txt"
build delete "$t" --delete gone.txt --delete sub/b.dll --exclude excluded.txt \
  --save-project "$out/project_file_fuzz/build.tlj"

# GBK names: a changed file with a Chinese name, a new file in a new Chinese folder
t=$(new_tree gbk)
printf '中文名称的新文件\n' > "$t/旧文件.txt"
mkdir -p "$t/新建文件夹/子目录"
printf '说明\n' > "$t/新建文件夹/子目录/说明.txt"
build gbk "$t"

# only the times differ
t=$(new_tree times)
touch -d '2001-02-03 04:05:06' "$t/a.txt" "$t/empty.dat"
build times "$t"

# a new program (x86 machine code: the second format keeps its literal calls as their targets)
t=$(new_tree code)
cp /bin/true "$t/tool"
build code "$t"

# a new file only (no old pieces), and a grown binary
t=$(new_tree grow)
scrambled | head -c 2000 >> "$t/sub/b.dll"
printf 'x' > "$t/empty.dat"
build grow "$t"

# self-extracting, when the stub lies beside tlm
if [ -f "$stubDir/TlApply.exe" ]; then
  t=$(new_tree sfx)
  echo "sfx" >> "$t/a.txt"
  "$tlm" build "$work/old" "$t" -o "$work/sfx.exe" -q --self-extract >/dev/null
  cp "$work/sfx.exe" "$out/patch_reader_fuzz/sfx"
fi

# project files: as a build saves them, and written by hand in the forms the reader accepts
p="$out/project_file_fuzz"
printf '[Trelmont]\r\nDefaultEqualsNew=false\r\nPatchFile=C:\\out\\fix.tlm\r\nSelfExtract=true\r\nDialogText="  spaced ; text  "\r\nOldFolder=/srv/old\r\nNewFolder=/srv/new\r\nDefaultFolder=C:\\Program Files\\App\r\nNumberOfNamesToExclude=2\r\nNumberOfNamesToDelete=0x2L\r\nSplitSize=KB720\r\n[TrelmontFilesToDelete]\r\nFileNameToDelete0=/srv/old/a.txt\r\nFileNameToDelete1='"'"'/srv/old/中文.txt'"'"'\r\n[TrelmontFilesToExclude]\r\nFileNameToExclude0=/srv/new/x\r\nFileNameToExclude1=\r\n' > "$p/hand.tlj"
printf 'stray=1\n[trelmont]\nnumberofnamestodelete=70000\nsplitsize=123456789\ndialogtext=%s\n[trelmontfilestodelete]\nfilenametodelete1=one\nFileNameToDelete1=two\n' \
  "$(head -c 300 </dev/zero | tr '\0' 'x')" > "$p/lower.tlj"
printf '[Trelmont]\nOldFolder=\xff\xfe\nNewFolder=  " quoted "  \n' > "$p/badgbk.tlj"

echo "seeds: $(ls "$out/patch_reader_fuzz" | wc -l) patches, $(ls "$out/apply_fuzz" | wc -l) apply inputs, $(ls "$p" | wc -l) project files"
