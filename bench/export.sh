#!/usr/bin/env bash
# Export benchmark: the three figures of "Rvfexport export", each a ratio
# from one run (run it alone: other work on the machine skews wall times).
#   1. -j 2 against -j 1: four hour files of one camera (EXPORT_FRAMES frames
#      each, 640x240 MJPG with captions), wall time; aim at least 1.85x.
#   2. --native-only of a one-hour recording (21,600 frames at 6 fps)
#      against cp of the same file, wall time, warm cache; aim at most 3x.
#   3. Peak memory of a process (the parent or a worker, whichever is
#      larger): a 24-hour export of one camera against one hour of it; flat
#      (ratio about 1) and at most 64 MiB.
#
#   bench/export.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
build=${1:-build/release}
bin="$build/bin"
frames=${EXPORT_FRAMES:-1500}
hourFrames=${EXPORT_HOUR_FRAMES:-21600}
dayFrames=${EXPORT_DAY_FRAMES:-600}
for tool in rvfgen Rvfexport; do
  [ -x "$bin/$tool" ] || { echo "export.sh: $bin/$tool is missing (release build)" >&2; exit 1; }
done
export KVX_ENGINE_DIR="${KVX_ENGINE_DIR:-$(cd "$build/lib" && pwd)}"
export TZ=UTC
work=$(mktemp -d "${TMPDIR:-/tmp}/rvf-export-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# wall SECONDS and peak KiB of a command: "wall kib"
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    echo "export.sh: failed: $*" >&2
    cat "$work/stderr.txt" >&2
    exit 1
  }
  cat "$work/time.txt"
}

echo "== writing the sample recordings"
for hour in 10 11 12 13; do
  "$bin/rvfgen" --out "$work/four" --camera 1 --hour 20240315$hour --codec MJPG --width 640 \
    --frames "$frames" --text-every 6 --seed $hour >/dev/null
done
one=$("$bin/rvfgen" --out "$work/hour" --camera 1 --hour 2024031510 --codec MJPG --width 640 \
  --frames "$hourFrames" --text-every 6)
for hour in $(seq 0 23); do
  "$bin/rvfgen" --out "$work/day" --camera 1 --hour "$(printf '20240315%02d' "$hour")" --codec MJPG \
    --width 640 --frames "$dayFrames" --text-every 6 --seed "$hour" >/dev/null
done
mkdir -p "$work/oneday/Camera1/20240315"
cp "$work"/day/Camera1/20240315/2024031500_01.rvf "$work/oneday/Camera1/20240315/"

echo "== 1. four hour files, -j 1 and -j 2"
read -r j1 _ <<<"$(measure "$bin/Rvfexport" export "$work/four" -O "$work/j1" -q -j 1)"
read -r j2 _ <<<"$(measure "$bin/Rvfexport" export "$work/four" -O "$work/j2" -q -j 2)"
for f in "$work"/j1/*.avi; do cmp -s "$f" "$work/j2/$(basename "$f")" || { echo "export.sh: -j 1 and -j 2 differ" >&2; exit 1; }; done
printf '%d frames: -j 1 %.2f s, -j 2 %.2f s: %.2fx faster (aim: at least 1.85x)\n' \
  $((4 * frames)) "$j1" "$j2" "$(echo "$j1 / $j2" | bc -l)"

echo "== 2. --native-only of one hour against cp"
bytes=$(stat -c %s "$one")
cat "$one" >/dev/null  # warm cache for both
read -r cpw _ <<<"$(measure cp "$one" "$work/copy.rvf")"
rm -f "$work/copy.rvf"
read -r nw _ <<<"$(measure "$bin/Rvfexport" export "$one" -O "$work/native" -q --native-only)"
printf '%d frames, %d MB: cp %.2f s, --native-only %.2f s: %.2fx (aim: at most 3x)\n' \
  "$hourFrames" $((bytes / 1000000)) "$cpw" "$nw" "$(echo "$nw / $cpw" | bc -l)"

echo "== 3. peak memory, one hour against 24 hours of one camera"
read -r _ hourKib <<<"$(measure "$bin/Rvfexport" export "$work/oneday" -O "$work/m1" -q -j 1 --native)"
read -r _ dayKib <<<"$(measure "$bin/Rvfexport" export "$work/day" -O "$work/m24" -q -j 1 --native)"
read -r _ longKib <<<"$(measure "$bin/Rvfexport" export "$one" -O "$work/mlong" -q -j 1 --native)"
printf 'peak resident memory of a process: 1 hour file %.1f MiB, 24 hour files %.1f MiB (%.2fx), one unit of %d frames %.1f MiB (aim: flat, at most 64 MiB)\n' \
  "$(echo "$hourKib / 1024" | bc -l)" "$(echo "$dayKib / 1024" | bc -l)" "$(echo "$dayKib / $hourKib" | bc -l)" \
  "$hourFrames" "$(echo "$longKib / 1024" | bc -l)"
