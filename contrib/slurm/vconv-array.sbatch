#!/bin/bash
# One task of a job array converting a shared file list: task I of N takes
# the I-th slice of the list (vconv convert --slice I/N), writes its outputs
# into the shared output folder and its JSON report as
# OUTDIR/reports/slice-I-of-N.json. Every task reads the same list, so the
# slices neither overlap nor miss a file.
#
#   sbatch --array=1-N vconv-array.sbatch LIST OUTDIR [vconv convert options...]
#
# submit.sh submits the array together with the step that merges the reports.
#SBATCH --job-name=vconv
#SBATCH --cpus-per-task=2
set -euo pipefail

if [ $# -lt 2 ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "usage: sbatch --array=1-N $0 LIST OUTDIR [vconv convert options...]" >&2
  exit 2
fi
list=$1
outdir=$2
shift 2
if [ "${SLURM_ARRAY_TASK_STEP:-1}" != 1 ]; then
  echo "$0: the array must count its tasks one by one (--array=1-N)" >&2
  exit 2
fi
# The tasks' ids may start anywhere (--array=0-3 as well as 1-4).
index=$((SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN + 1))
count=$SLURM_ARRAY_TASK_COUNT
mkdir -p "$outdir/reports"
exec "${VCONV:-vconv}" convert --from-list "$list" --slice "$index/$count" \
  --report "$outdir/reports/slice-$index-of-$count.json" -o "$outdir" "$@"
