#!/bin/bash
# Submits a batch as a job array of N tasks, each converting its slice of
# LIST into OUTDIR, and a step that runs once they have all ended (whatever
# their outcome), merges their reports into OUTDIR/report.json and writes
# the batch's counts to OUTDIR/merge.log. Prints the two job ids.
#
#   submit.sh [--throttle M] LIST OUTDIR N [vconv convert options...]
#
# --throttle M lets at most M tasks run at once (--array=1-N%M). LIST and
# OUTDIR must be on a folder every node sees, and may have any name. VCONV
# names the program when it is not vconv on the nodes' PATH. Submitting
# again into the same OUTDIR converts only what the reports there do not
# list as done; a new OUTDIR starts afresh.
set -euo pipefail
usage="usage: $0 [--throttle M] LIST OUTDIR N [vconv convert options...]"
throttle=
if [ "${1:-}" = --throttle ]; then
  throttle=${2:-}
  shift 2 || true
  if ! [[ $throttle =~ ^[1-9][0-9]*$ ]]; then
    echo "$usage" >&2
    exit 2
  fi
fi
if [ $# -lt 3 ] || ! [[ $3 =~ ^[1-9][0-9]*$ ]]; then
  echo "$usage" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
list=$(realpath "$1")
outdir=$(realpath -m "$2")
tasks=$3
shift 3
# A NUL-separated list is read so by the merge as well.
nul=()
for option in "$@"; do
  [ "$option" = -0 ] && nul=(-0)
done
mkdir -p "$outdir/reports" "$outdir/logs"

# The scheduler reads "%" in a log's name as the start of a pattern.
logs=${outdir//%/%%}
# Paths go to the scripts as arguments, never inside shell text.
array=$(sbatch --parsable --array="1-$tasks${throttle:+%$throttle}" --output="$logs/logs/slice-%a.log" \
  --export=ALL "$here/vconv-array.sbatch" --slices "$tasks" "$list" "$outdir" "$@")
# The merge is a script of its own, given its words as arguments: no shell
# reads the names again.
merge=$(sbatch --parsable --dependency="afterany:$array" --job-name=vconv-merge --output="$logs/merge.log" \
  "$here/merge-reports.py" --expect "$tasks" --list "$list" "${nul[@]}" --folder "$outdir")
echo "$array $merge"
