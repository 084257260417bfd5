#!/bin/bash
# The step after a batch's job array: merges the slices' reports into
# OUTDIR/report.json and prints the batch's counts (into the step's log).
#
#   sbatch --dependency=afterany:ARRAY vconv-merge.sbatch MERGE-REPORTS.py OUTDIR TASKS
#
# Every path comes as an argument, so no folder name is ever read as shell
# text, whatever quotes, blanks or dollars it holds.
#SBATCH --job-name=vconv-merge
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: sbatch $0 MERGE-REPORTS.py OUTDIR TASKS" >&2
  exit 2
fi
merger=$1
outdir=$2
tasks=$3
# A slice that never wrote its report leaves its pattern unmatched; the
# merger names the slices missing from --expect.
shopt -s nullglob
exec python3 "$merger" --expect "$tasks" --output "$outdir/report.json" "$outdir"/reports/slice-*-of-"$tasks".json
