#!/bin/bash
# One task of a job array converting a shared file list: task I of a batch
# of N slices takes the I-th slice of the list (vconv convert --slice I/N),
# writes its outputs into the shared output folder and its JSON report as
# OUTDIR/reports/slice-I-of-N.json. Every task reads the same list, so the
# slices neither overlap nor miss a file.
#
#   sbatch --array=1-N[%M] vconv-array.sbatch --slices N LIST OUTDIR [vconv convert options...]
#
# N is given, not taken from the array, so that any part of it can be run
# again as it was: --array=3 or --array=1,3 redoes slices 3 (and 1) of N,
# and a requeued task (scontrol requeue) redoes its own. A task passes over
# what its slice's report lists as done (--skip-done), so a re-run converts
# only the files that did not complete. submit.sh submits the array together
# with the step that merges the reports.
#SBATCH --job-name=vconv
#SBATCH --cpus-per-task=2
set -euo pipefail

usage="usage: sbatch --array=1-N $0 --slices N LIST OUTDIR [vconv convert options...]"
if [ $# -lt 4 ] || [ "$1" != --slices ] || [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "$usage" >&2
  exit 2
fi
count=$2
list=$3
outdir=$4
shift 4
index=$SLURM_ARRAY_TASK_ID
if ! [[ $count =~ ^[1-9][0-9]*$ ]] || ! [[ $index =~ ^[1-9][0-9]*$ ]] || [ "$index" -gt "$count" ]; then
  echo "$0: array task $index is no slice of --slices $count (the array's ids run from 1 to N)" >&2
  exit 2
fi
mkdir -p "$outdir/reports"
report="$outdir/reports/slice-$index-of-$count.json"
exec "${VCONV:-vconv}" convert --from-list "$list" --slice "$index/$count" \
  --skip-done "$report" --report "$report" -o "$outdir" "$@"
