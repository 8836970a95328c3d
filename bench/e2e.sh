#!/usr/bin/env bash
# End-to-end benchmark: a 3,000-frame 640x240 "MJPG" recording with caption
# texts converted to "MP42" by `Rvfexport convert`, against, in the same run,
#   floor:  bench/e2e's e2e_floor: the same frames decoded with TurboJPEG and
#           encoded as 640x480 MS-MPEG-4 v2 pictures directly, nothing between;
#   ffmpeg: the equivalent job in one ffmpeg process: MJPEG decode, line
#           doubling, a drawtext caption with a grey border, msmpeg4v2, AVI.
# Everything single-threaded. Each command runs E2E_RUNS times (default 3);
# the median CPU time (user + system) and wall time and the largest peak
# resident memory are reported, with the ratios of Rvfexport to the others.
#
#   bench/e2e.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
build=${1:-build/release}
bin="$build/bin"
frames=${E2E_FRAMES:-3000}
runs=${E2E_RUNS:-3}
for tool in rvfgen Rvfexport e2e_floor; do
  [ -x "$bin/$tool" ] || { echo "e2e.sh: $bin/$tool is missing (release build)" >&2; exit 1; }
done
export KVX_ENGINE_DIR="${KVX_ENGINE_DIR:-$(cd "$build/lib" && pwd)}"
# Frame times are local: one zone for all three, so the captions agree.
export TZ=UTC

work=$(mktemp -d "${TMPDIR:-/tmp}/rvf-e2e-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

recording=$("$bin/rvfgen" --out "$work/archive" --camera 1 --hour 2024031514 \
  --codec MJPG --width 640 --frames "$frames" --text-every 6)
"$bin/e2e_floor" "$work/archive" 1 2024031514 --dump-mjpeg "$work/frames.mjpg" >/dev/null

font=$(fc-match -f '%{file}' 'DejaVu Sans:style=Book')
hour=$(date -d '2024-03-15 14:00:00' +%s)
cat >"$work/filter.txt" <<EOF
scale=640:480:flags=neighbor,format=yuv420p,drawtext=fontfile=$font:fontsize=14:fontcolor=white:borderw=1:bordercolor=gray:x=25:y=4:text='[1] %{pts\:gmtime\:$hour\:%m/%d/%y %H\\\\\:%M\\\\\:%S}'
EOF

# measure NAME COMMAND...: prints "NAME cpu wall rss_kib" (medians, largest rss).
measure() {
  local name=$1
  shift
  local cpus=() walls=() rss=0
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%U %S %e %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
      echo "e2e.sh: $name failed:" >&2
      cat "$work/stderr.txt" >&2
      exit 1
    }
    read -r user sys wall kib <"$work/time.txt"
    cpus+=("$(echo "$user + $sys" | bc)")
    walls+=("$wall")
    ((kib > rss)) && rss=$kib
  done
  local cpu wall
  cpu=$(printf '%s\n' "${cpus[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  wall=$(printf '%s\n' "${walls[@]}" | sort -g | sed -n "$(((runs + 1) / 2))p")
  echo "$name $cpu $wall $rss"
}

results=()
results+=("$(measure Rvfexport "$bin/Rvfexport" convert -q -y "$recording" -o "$work/rvfexport.avi")")
results+=("$(measure floor "$bin/e2e_floor" "$work/archive" 1 2024031514)")
results+=("$(measure ffmpeg ffmpeg -v error -y -threads 1 -filter_threads 1 -f mjpeg -framerate 6 \
  -i "$work/frames.mjpg" -filter_script:v "$work/filter.txt" -threads 1 \
  -c:v msmpeg4v2 -q:v 5 -g 15 -bf 0 -f avi "$work/ffmpeg.avi")")

written=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$work/rvfexport.avi")
[ "$written" = "$frames" ] || { echo "e2e.sh: Rvfexport wrote $written of $frames frames" >&2; exit 1; }

echo "== e2e: $frames frames 640x240 MJPG with captions -> MP42 640x480, single-threaded, median of $runs"
printf '%-10s %9s %9s %10s %12s\n' "" "cpu s" "wall s" "frames/s" "peak RSS"
for line in "${results[@]}"; do
  read -r name cpu wall kib <<<"$line"
  printf '%-10s %9.2f %9.2f %10.1f %8.1f MiB\n' "$name" "$cpu" "$wall" \
    "$(echo "$frames / $cpu" | bc -l)" "$(echo "$kib / 1024" | bc -l)"
done
read -r _ ours _ _ <<<"${results[0]}"
read -r _ floor _ _ <<<"${results[1]}"
read -r _ ff _ _ <<<"${results[2]}"
printf 'Rvfexport / floor:  %.2fx cpu (aim: at most 1.30x)\n' "$(echo "$ours / $floor" | bc -l)"
printf 'Rvfexport / ffmpeg: %.2fx cpu (aim: below 1.00x)\n' "$(echo "$ours / $ff" | bc -l)"
