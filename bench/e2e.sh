#!/usr/bin/env bash
# End-to-end benchmark: a 3,000-frame 640x240 "MJPG" recording with sensor
# noise and caption texts converted to "MP42" by `Rvfexport convert`, against,
# in the same run,
#   floor:  bench/e2e's e2e_floor: the same frames decoded with TurboJPEG and
#           encoded as 640x480 MS-MPEG-4 v2 pictures directly, nothing between;
#   ffmpeg: the equivalent job in one ffmpeg process: MJPEG decode, line
#           doubling, a drawtext caption with a grey border, msmpeg4v2, AVI.
# Rvfexport runs with --threads 1 and, when it has the option, --threads 2
# (reading, decoding and captioning on one thread, compressing and writing on
# the other); floor and ffmpeg run single-threaded. The commands take turns,
# E2E_RUNS rounds (default 3), so that a change in the machine's load falls
# on all of them; the median CPU time (user + system) and wall time and the
# largest peak resident memory are reported, with the ratios between them.
#
#   bench/e2e.sh [BUILD_DIR]     (default build/release)
#   E2E_WIDTH=320 bench/e2e.sh   320x240 frames instead (no line doubling;
#                                ffmpeg goes straight to YUV 4:2:0)
set -euo pipefail
build=${1:-build/release}
bin="$build/bin"
frames=${E2E_FRAMES:-3000}
width=${E2E_WIDTH:-640}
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
  --codec MJPG --width "$width" --frames "$frames" --text-every 6)
"$bin/e2e_floor" "$work/archive" 1 2024031514 --dump-mjpeg "$work/frames.mjpg" >/dev/null

font=$(fc-match -f '%{file}' 'DejaVu Sans:style=Book')
hour=$(date -d '2024-03-15 14:00:00' +%s)
scale=
[ "$width" = 640 ] && scale=scale=640:480:flags=neighbor,
cat >"$work/filter.txt" <<EOF
${scale}format=yuv420p,drawtext=fontfile=$font:fontsize=14:fontcolor=white:borderw=1:bordercolor=gray:x=25:y=4:text='[1] %{pts\:gmtime\:$hour\:%m/%d/%y %H\\\\\:%M\\\\\:%S}'
EOF

# A job is a name, the file it writes anew each time (or -) and a command.
names=()
outputs=()
commands=()
job() {
  names+=("$1")
  outputs+=("$2")
  shift 2
  commands+=("$(printf '%q ' "$@")")
}

threads=0
"$bin/Rvfexport" convert --help 2>/dev/null | grep -q -- '--threads' && threads=1
if ((threads)); then
  job rvf-1 "$work/rvfexport.avi" "$bin/Rvfexport" convert -q -y --threads 1 "$recording" -o "$work/rvfexport.avi"
  job rvf-2 "$work/rvfexport2.avi" "$bin/Rvfexport" convert -q -y --threads 2 "$recording" -o "$work/rvfexport2.avi"
else
  job Rvfexport "$work/rvfexport.avi" "$bin/Rvfexport" convert -q -y "$recording" -o "$work/rvfexport.avi"
fi
job floor - "$bin/e2e_floor" "$work/archive" 1 2024031514
job ffmpeg - ffmpeg -v error -y -threads 1 -filter_threads 1 -f mjpeg -framerate 6 \
  -i "$work/frames.mjpg" -filter_script:v "$work/filter.txt" -threads 1 \
  -c:v msmpeg4v2 -q:v 5 -g 15 -bf 0 -f avi "$work/ffmpeg.avi"

# The jobs take turns; "NAME cpu wall rss_kib" per job (medians, largest rss).
declare -A cpus walls rss
for ((i = 0; i < runs; i++)); do
  for ((j = 0; j < ${#names[@]}; j++)); do
    name=${names[j]}
    [ "${outputs[j]}" = - ] || rm -f "${outputs[j]}"  # convert never replaces a file
    eval "/usr/bin/time -f '%U %S %e %M' -o \"\$work/time.txt\" ${commands[j]}" \
      >/dev/null 2>"$work/stderr.txt" || {
      echo "e2e.sh: $name failed:" >&2
      cat "$work/stderr.txt" >&2
      exit 1
    }
    read -r user sys wall kib <"$work/time.txt"
    cpus[$name]+="$(echo "$user + $sys" | bc) "
    walls[$name]+="$wall "
    ((kib > ${rss[$name]:-0})) && rss[$name]=$kib
  done
done
median() { printf '%s\n' $1 | sort -g | sed -n "$(((runs + 1) / 2))p"; }
results=()
for name in "${names[@]}"; do
  results+=("$name $(median "${cpus[$name]}") $(median "${walls[$name]}") ${rss[$name]}")
done

written=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$work/rvfexport.avi")
[ "$written" = "$frames" ] || { echo "e2e.sh: Rvfexport wrote $written of $frames frames" >&2; exit 1; }

if ((threads)); then
  cmp -s "$work/rvfexport.avi" "$work/rvfexport2.avi" ||
    { echo "e2e.sh: --threads 2 wrote other bytes than --threads 1" >&2; exit 1; }
fi

if [ "$width" = 640 ]; then size="640x240 MJPG with captions -> MP42 640x480"; else size="320x240 MJPG with captions -> MP42 320x240"; fi
echo "== e2e: $frames frames $size, median of $runs"
printf '%-10s %9s %9s %10s %12s\n' "" "cpu s" "wall s" "frames/s" "peak RSS"
declare -A cpu wall kib
for line in "${results[@]}"; do
  read -r name c w k <<<"$line"
  cpu[$name]=$c
  wall[$name]=$w
  kib[$name]=$k
  printf '%-10s %9.2f %9.2f %10.1f %8.1f MiB\n' "$name" "$c" "$w" \
    "$(echo "$frames / $w" | bc -l)" "$(echo "$k / 1024" | bc -l)"
done
one=${names[0]}
printf 'Rvfexport / floor:  %.2fx cpu (aim: at most 1.30x)\n' "$(echo "${cpu[$one]} / ${cpu[floor]}" | bc -l)"
printf 'Rvfexport / ffmpeg: %.2fx cpu (aim: below 1.00x)\n' "$(echo "${cpu[$one]} / ${cpu[ffmpeg]}" | bc -l)"
if ((threads)); then
  printf 'threads 2 / threads 1: %.2fx wall (aim: at most 0.60x)\n' \
    "$(echo "${wall[rvf-2]} / ${wall[rvf-1]}" | bc -l)"
  printf 'speed, threads 2 / ffmpeg: %.2fx (frames per wall second; aim: at least 3x)\n' \
    "$(echo "${wall[ffmpeg]} / ${wall[rvf-2]}" | bc -l)"
  printf 'peak RSS, threads 2: %.1f MiB (aim: at most 48 MiB)\n' "$(echo "${kib[rvf-2]} / 1024" | bc -l)"
fi
