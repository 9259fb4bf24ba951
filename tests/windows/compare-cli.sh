#!/usr/bin/env bash
# compare-cli.sh LINUX_CTL WINDOWS_CTL: runs the same quorvelctl commands with both builds (the
# Windows one under Wine) on the same files, in a folder whose name holds "ü" and a space, and
# compares standard output, standard error, exit code and every file written, byte for byte.
# Upload names carry the time of the upload; they are compared with that time taken out.
set -euo pipefail
linux_ctl=$(realpath "$1")
windows_ctl=$(realpath "$2")
root=$(dirname "$0")/../..
root=$(realpath "$root")
WINE=${WINE:-/usr/lib/wine/wine64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="Mess ü daten"

# The fixtures, made once and copied to both sides.
mkdir -p "$work/fixtures"
(
  cd "$work/fixtures"
  seq 1 20000 >counts
  head -c 30000 counts >fw.bin
  rm counts
  srec_cat fw.bin -binary -offset 0x08000000 -o fw.hex -intel -output_block_size=255
  sed 's/$/\r/' fw.hex >"crlf fw.hex"
  sed '3s/^:10/:11/' fw.hex >broken.hex
  # Every tenth kept input of the HEX fuzzer: damaged files of many kinds.
  i=0
  for seed in "$root"/fuzz/corpus/hex_file_fuzz/*; do
    i=$((i + 1))
    if [ $((i % 10)) -eq 1 ]; then cp "$seed" "seed $i.hex"; fi
  done
)

failed=0
# One Wine server for all the runs, not one started and stopped for each (quorvel.sh has
# started it already; alone, this starts it, its services with no pipe of ours as output).
"$(dirname "$WINE")/wineserver" -p 30 </dev/null >/dev/null 2>&1 || true
"$WINE" "$windows_ctl" --help </dev/null >/dev/null 2>&1 || true
# run SIDE NAME ARGS...: one command in SIDE's copy; its output kept under NAME.
run() {
  local side=$1 name=$2
  shift 2
  local ctl=("$linux_ctl")
  [ "$side" = windows ] && ctl=("$WINE" "$windows_ctl")
  local code=0
  (cd "$work/$side" && "${ctl[@]}" "$@" >"../out-$side/$name.out" 2>"../out-$side/$name.err") ||
    code=$?
  echo "$code" >"$work/out-$side/$name.code"
}
both() {
  run linux "$@"
  run windows "$@"
}

for side in linux windows; do
  mkdir -p "$work/$side/$data" "$work/out-$side" "$work/run"
  cp "$work"/fixtures/* "$work/$side/$data/"
  # Settings, caches and flash locks of the Linux build stay inside the work folder.
  export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run"
done

for hex in "$work/fixtures"/*.hex; do
  name=$(basename "$hex")
  both "hex-info $name" hex-info "$data/$name"
  both "hex-info --json $name" hex-info --json "$data/$name"
done
both "hex-info --to-bin" hex-info "$data/fw.hex" --to-bin "$data/fw out.bin"
both "info" --simulate voq info
both "info --json" --simulate voq --json info
both "flash" --simulate voq flash "$data/fw.hex"
both "upload" --simulate voq upload --out "$data/upload"

# The uploads' names hold their time: each side's outputs are compared with its own name taken out.
for side in linux windows; do
  mts=$(cd "$work/$side/$data/upload" && ls ./*.mts)
  mts=${mts#./}
  stem=${mts%.mts}
  sed -i "s/$stem/UPLOAD/g" "$work/out-$side/upload.out" "$work/out-$side/upload.err"
  mv "$work/$side/$data/upload/$stem.mts" "$work/$side/$data/upload/UPLOAD.mts"
  mv "$work/$side/$data/upload/$stem.txt" "$work/$side/$data/upload/UPLOAD.txt"
done
# The measurement fixtures: the Linux upload, whole and cut inside a record.
for side in linux windows; do
  cp "$work/linux/$data/upload/UPLOAD.mts" "$work/$side/$data/messung 1.mts"
  head -c 1001 "$work/linux/$data/upload/UPLOAD.mts" >"$work/$side/$data/cut.mts"
done
for m in "messung 1" cut; do
  both "report $m" report "$data/$m.mts"
  both "export $m" export "$data/$m.mts" --csv "$data/$m.csv"
done
both "report of no measurement" report "$data/fw.hex"

# Everything either side printed or wrote.
if ! diff -r "$work/out-linux" "$work/out-windows" >"$work/diff" ||
  ! diff -r "$work/linux" "$work/windows" >>"$work/diff"; then
  failed=1
  head -c 4000 "$work/diff"
fi
commands=$(find "$work/out-linux" -name '*.code' | wc -l)
files=$(find "$work/linux" -type f | wc -l)
if [ "$failed" -ne 0 ]; then
  echo "compare-cli: the Linux and Windows builds differ (above)" >&2
  exit 1
fi
echo "compare-cli: ${commands} commands and ${files} files the same on Linux and Windows"
