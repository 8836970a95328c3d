#!/bin/bash
# One step of an export on a Slurm cluster. rvfexport-submit submits it three
# times: the plan, an array over the shards after it, the finish after the
# array (afterok, so the finish runs only when every shard succeeded).
#
#   sbatch rvfexport.sbatch plan   OUTDIR SOURCE... [EXPORT-OPTIONS...]
#   sbatch --array=0-(N-1) rvfexport.sbatch shard OUTDIR N
#   sbatch rvfexport.sbatch finish OUTDIR [--keep-parts]
#
# A failed shard is run again with its task id alone; units already done and
# intact are not redone:
#   sbatch --array=I rvfexport.sbatch shard OUTDIR N
#
# OUTDIR must be on a file system that every node sees, and so must the
# sources. RVFEXPORT names the program (default: Rvfexport on PATH).
#
#SBATCH --job-name=rvfexport
#SBATCH --cpus-per-task=1
#SBATCH --ntasks=1

set -uo pipefail

program=${RVFEXPORT:-Rvfexport}
step=${1:-}
outdir=${2:-}
if [ -z "$step" ] || [ -z "$outdir" ]; then
  echo "rvfexport.sbatch: usage: rvfexport.sbatch plan|shard|finish OUTDIR ..." >&2
  exit 2
fi
shift 2

# Workers per task: the CPUs Slurm gave this task, not the node's cores.
workers=${SLURM_CPUS_PER_TASK:-1}

echo "rvfexport.sbatch: $step of $outdir on $(hostname -s), job ${SLURM_JOB_ID:-?}" \
     "task ${SLURM_ARRAY_TASK_ID:--}, $workers worker(s), started $(date '+%F %T')"

status=0
case $step in
  plan)
    "$program" export "$@" -O "$outdir" --plan || status=$?
    ;;
  shard)
    shards=${1:?rvfexport.sbatch: shard needs the number of shards}
    "$program" export --shard auto --shards "$shards" -O "$outdir" -j "$workers" || status=$?
    ;;
  finish)
    "$program" export --finish -O "$outdir" "$@" || status=$?
    ;;
  *)
    echo "rvfexport.sbatch: unknown step \"$step\" (plan, shard or finish)" >&2
    exit 2
    ;;
esac

# 9: complete, with undecodable frames listed (in the unit records, then the
# report). The work is done, so the next step may run.
if [ "$status" -eq 9 ]; then
  echo "rvfexport.sbatch: $step complete; undecodable frames are listed in the report"
  status=0
fi
echo "rvfexport.sbatch: $step ended with status $status at $(date '+%F %T')"
exit "$status"
