#!/bin/bash
# Submits a batch as a job array of TASKS tasks, each converting its slice
# of LIST into OUTDIR, and a step that runs once they have all ended
# (whatever their outcome), merges their reports into OUTDIR/report.json and
# writes the batch's counts to OUTDIR/merge.log. Prints the two job ids.
#
#   submit.sh LIST OUTDIR TASKS [vconv convert options...]
#
# LIST and OUTDIR must be on a folder every node sees. VCONV names the
# program when it is not vconv on the nodes' PATH.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 LIST OUTDIR TASKS [vconv convert options...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
list=$(realpath "$1")
outdir=$(realpath -m "$2")
tasks=$3
shift 3
case $tasks in
  '' | *[!0-9]* | 0)
    echo "$0: TASKS must be a whole number from 1: $tasks" >&2
    exit 2
    ;;
esac
mkdir -p "$outdir/reports" "$outdir/logs"
rm -f "$outdir"/reports/slice-*-of-*.json

# The scheduler reads "%" in a log's name as the start of a pattern.
logs=${outdir//%/%%}
# Paths go to the scripts as arguments, never inside shell text.
array=$(sbatch --parsable --array="1-$tasks" --output="$logs/logs/slice-%a.log" \
  --export=ALL "$here/vconv-array.sbatch" "$list" "$outdir" "$@")
merge=$(sbatch --parsable --dependency="afterany:$array" --output="$logs/merge.log" \
  "$here/vconv-merge.sbatch" "$here/merge-reports.py" "$outdir" "$tasks")
echo "$array $merge"
