#!/bin/bash
# Runs a real batch on a one-node cluster scheduler on this machine: installs
# Debian's slurm-wlm and munge, starts munged, slurmctld and slurmd on
# localhost with a configuration of their own (own ports, own folders, own
# munge socket, so nothing of the machine's is touched), makes 12 small
# input files, submits them as a job array of 4 with submit.sh (at most 2
# tasks at once), waits, checks every output and the merged report, runs
# slice 3 again alone after one of its outputs was removed, and stops the
# daemons it started.
#
#   cluster-test.sh VCONV
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vconv=$(realpath "${1:?usage: $0 PATH-TO-vconv}")
files=12
tasks=4

bash "$here/../../scripts/install-cluster-deps.sh"

work=$(mktemp -d /tmp/vconv-cluster.XXXXXX)
chmod 755 "$work"
started=()
stop_daemons() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  echo "cluster test: stopped the daemons it started (${started[*]:-none})"
}
trap 'stop_daemons; rm -rf "$work"' EXIT
log() { echo "cluster test: $*"; }

# munge: a key and a socket of this test's own.
mkdir -p "$work/munge"
chmod 700 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key" --force
/usr/sbin/munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" --seed-file="$work/munge/seed"
for _ in $(seq 100); do [ -s "$work/munge/munged.pid" ] && break; sleep 0.1; done
started+=("$(cat "$work/munge/munged.pid")")
log "munged $(cat "$work/munge/munged.pid") on $work/munge/socket"

# The cluster: one node, localhost only, ports away from the usual ones.
mkdir -p "$work/state" "$work/spool" "$work/log"
cpus=$(nproc)
memory=$(awk '/MemTotal/ {print int($2 / 1024 / 2)}' /proc/meminfo)
cat >"$work/slurm.conf" <<CONF
ClusterName=vconvtest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=16817
SlurmdPort=16818
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
NodeName=vconvnode NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=batch Nodes=vconvnode Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"
/usr/sbin/slurmctld -i
for _ in $(seq 100); do [ -s "$work/slurmctld.pid" ] && break; sleep 0.1; done
started+=("$(cat "$work/slurmctld.pid")")
/usr/sbin/slurmd -N vconvnode
for _ in $(seq 100); do [ -s "$work/slurmd.pid" ] && break; sleep 0.1; done
started+=("$(cat "$work/slurmd.pid")")
log "slurmctld $(cat "$work/slurmctld.pid"), slurmd $(cat "$work/slurmd.pid")"
ready=0
for _ in $(seq 300); do
  if sinfo -h -N -o '%T' 2>/dev/null | grep -qE '^(idle|mixed|allocated)'; then ready=1; break; fi
  sleep 0.2
done
if [ $ready != 1 ]; then
  sinfo -N -l || true
  tail -n 30 "$work/log/slurmctld.log" "$work/log/slurmd.log" || true
  log "FAILED: the node did not come up"
  exit 1
fi
sinfo -N -o '%N %T %c'

# The batch: 12 short clips made by the program itself.
mkdir -p "$work/in"
: >"$work/list.txt"
for i in $(seq -w 1 $files); do
  "$vconv" run --log-level error --input-options "-f lavfi" \
    "testsrc=duration=1:size=160x120:rate=10" "$work/in/clip$i.mkv" 2>/dev/null
  echo "$work/in/clip$i.mkv" >>"$work/list.txt"
done
log "$files inputs in $work/in"

# A folder name a shell or the scheduler would misread if it ever met it
# as text: it reaches every script as an argument.
out="$work/out 'q' \$HOME %a"
read -r array merge < <(VCONV="$vconv" "$here/submit.sh" --throttle 2 "$work/list.txt" "$out" $tasks --format MP4 --jobs 1)
log "submitted the array $array ($tasks tasks) and the merge $merge"
throttle=$(scontrol show job "$array" 2>/dev/null | grep -o 'ArrayTaskThrottle=[0-9]*' | head -1 || true)
# Waits until none of the jobs is queued or running.
wait_jobs() {
  for _ in $(seq 1200); do
    if [ -z "$(squeue -h -j "$1" 2>/dev/null)" ]; then return 0; fi
    sleep 0.5
  done
  squeue || true
  log "FAILED: the jobs $1 did not end within 10 minutes"
  exit 1
}
wait_jobs "$array,$merge"

failures=0
fail() { log "FAILED: $*"; failures=$((failures + 1)); }
for i in $(seq -w 1 $files); do
  output="$out/clip${i}_(new).mp4"
  if [ -s "$output" ] && "$vconv" info "$output" >/dev/null 2>&1; then :; else fail "missing or unreadable: $output"; fi
done
[ $failures = 0 ] && log "all $files outputs are there and open"
for i in $(seq 1 $tasks); do
  report="$out/reports/slice-$i-of-$tasks.json"
  [ -s "$report" ] || fail "no report of slice $i"
  log "slice $i: $(grep -c '"outcome"' "$report" 2>/dev/null || echo 0) files"
done
echo "--- merge.log"
cat "$out/merge.log" || fail "no merge.log"
grep -qx "$files files: $files completed, 0 failed, 0 stopped, 0 not converted, 0 skipped" "$out/merge.log" ||
  fail "the merged counts are not $files completed"
python3 - "$out/report.json" "$work/list.txt" <<'PY' || fail "the merged report does not hold every input once, completed"
import json, sys
entries = json.load(open(sys.argv[1]))
inputs = [line.strip() for line in open(sys.argv[2]) if line.strip()]
assert sorted(e["input"] for e in entries) == sorted(inputs), "inputs differ"
assert all(e["outcome"] == "completed" and e["size"] > 0 and e["output_duration"] > 0 for e in entries)
print(f"merged report: {len(entries)} entries, every one completed")
PY
# A task killed before it wrote its report: the merge names the slice.
partial=("$out"/reports/slice-*-of-$tasks.json)
unset "partial[$((tasks - 1))]"
if python3 "$here/merge-reports.py" --expect $tasks "${partial[@]}" >"$work/partial.txt" 2>&1; then
  fail "a merge without the report of slice $tasks passed"
elif grep -qx "no report of slice $tasks of $tasks" "$work/partial.txt"; then
  log "a merge without the report of slice $tasks names it"
else
  cat "$work/partial.txt"
  fail "a merge without the report of slice $tasks does not name it"
fi
for i in $(seq 1 $tasks); do
  state=$(scontrol show job "${array}_$i" 2>/dev/null | grep -o 'JobState=[A-Z]*' || true)
  [ -n "$state" ] && log "task $i: $state"
done
[ "$throttle" = ArrayTaskThrottle=2 ] && log "the array ran at most 2 tasks at once" ||
  fail "the array's throttle is '$throttle', not 2"

# Slice 3 of 4 again, alone, after one of its outputs was removed: only
# that file is converted again, the other slices' reports stay as they were,
# and the merge run again counts every file completed.
gone="$out/clip03_(new).mp4"
rm -f "$gone"
before=$(stat -c %Y "$out/reports/slice-1-of-$tasks.json")
again=$(VCONV="$vconv" sbatch --parsable --array=3 --output="$out/logs/again-%a.log" --export=ALL \
  "$here/vconv-array.sbatch" --slices $tasks "$work/list.txt" "$out" --format MP4 --jobs 1)
wait_jobs "$again"
grep -q "2 of 3 files skipped" "$out/logs/again-3.log" || fail "slice 3 again did not skip its two done files"
[ -s "$gone" ] && "$vconv" info "$gone" >/dev/null 2>&1 || fail "slice 3 again did not make $gone anew"
[ "$(stat -c %Y "$out/reports/slice-1-of-$tasks.json")" = "$before" ] || fail "slice 3 again touched slice 1's report"
if python3 "$here/merge-reports.py" --expect $tasks --list "$work/list.txt" --folder "$out" >"$work/again.txt" 2>&1 &&
   grep -qx "$files files: $files completed, 0 failed, 0 stopped, 0 not converted, 0 skipped" "$work/again.txt"; then
  log "slice 3 alone redid its one missing file, and the merge run again counts $files completed"
else
  cat "$work/again.txt" "$out/logs/again-3.log"
  fail "the merge after slice 3 ran again"
fi
if [ $failures -gt 0 ]; then
  for f in "$out"/logs/*.log; do echo "--- $f"; cat "$f"; done
  log "$failures checks FAILED"
  exit 1
fi
log "passed: $files files over $tasks array tasks"
