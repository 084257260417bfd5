#!/usr/bin/env python3
"""Merges the JSON reports of a batch's slices into one and prints the
batch's counts.

    merge-reports.py [--expect N [--list LIST [-0]]] [--output MERGED.json] REPORT.json...
    merge-reports.py --expect N [--list LIST [-0]] --folder OUTDIR

The counts go to standard output, one line: "12 files: 12 completed,
0 failed, 0 stopped, 0 not converted, 0 skipped". With --expect N a missing
slice report (a task that never ran or was killed) is named, and with the
batch's LIST (as vconv convert --from-list reads it) each file of that slice
too, which the merged report then lists as "not converted". A file listed
more than once keeps its last outcome, the reports being read oldest first:
run the merge again after a requeued task has ended and the merged report
follows. --folder OUTDIR reads OUTDIR/reports/slice-*-of-N.json, as
submit.sh lays them out, and writes OUTDIR/report.json. Exit status 0 when
every report was read and every file completed, 1 otherwise.

It may be submitted itself (sbatch merge-reports.py --expect N ...).
"""
import argparse
import glob
import json
import os
import re
import sys

OUTCOMES = ["completed", "failed", "stopped", "not converted", "skipped"]


def read_list(path, nul):
    """The names of a list as vconv convert reads them: one per line (the CR
    of a CR LF dropped) or NUL-separated, empty entries skipped."""
    with open(path, "rb") as stream:
        data = stream.read()
    entries = data.split(b"\0") if nul else [line[:-1] if line.endswith(b"\r") else line for line in data.split(b"\n")]
    return [os.fsdecode(entry) for entry in entries if entry]


def slice_of(path, expect):
    match = re.fullmatch(r"slice-(\d+)-of-(\d+)\.json", os.path.basename(path))
    return int(match.group(1)) if match and int(match.group(2)) == expect else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expect", type=int, help="the number of slices the batch had")
    parser.add_argument("--list", help="the batch's list, to name the files of a missing slice")
    parser.add_argument("-0", dest="nul", action="store_true", help="the list's names are separated by NUL bytes")
    parser.add_argument("--folder", help="the batch's OUTDIR: its slice reports in, its report.json out")
    parser.add_argument("--output", help="where the merged report goes (default: standard output is left alone)")
    parser.add_argument("reports", nargs="*")
    args = parser.parse_args()
    reports = list(args.reports)
    if args.folder:
        if args.expect is None:
            parser.error("--folder needs --expect N")
        reports += glob.glob(os.path.join(glob.escape(args.folder), "reports", f"slice-*-of-{args.expect}.json"))
        args.output = args.output or os.path.join(args.folder, "report.json")
    # Oldest first, so that the report of a slice run again has the last word.
    reports.sort(key=lambda path: (os.path.getmtime(path) if os.path.exists(path) else 0, path))

    merged = {}
    ok = True
    for path in reports:
        try:
            with open(path, encoding="utf-8", errors="surrogateescape") as stream:
                entries = json.load(stream)
        except (OSError, ValueError) as error:
            print(f"{path}: {error}", file=sys.stderr)
            ok = False
            continue
        # A file keeps its place and takes its latest entry.
        for entry in entries:
            merged[entry.get("input")] = entry

    if args.expect is not None:
        found = {slice_of(path, args.expect) for path in reports} - {None}
        missing = [index for index in range(1, args.expect + 1) if index not in found]
        if len(reports) != args.expect or missing:
            print(f"{len(reports)} of {args.expect} slice reports found", file=sys.stderr)
            ok = False
        names = read_list(args.list, args.nul) if args.list and missing else []
        for index in missing:
            print(f"no report of slice {index} of {args.expect}", file=sys.stderr)
            # The share vconv convert --slice deals out: every N-th file.
            for name in names[index - 1::args.expect]:
                print(f"  {name}", file=sys.stderr)
                if name not in merged:
                    merged[name] = {"input": name, "output": None, "outcome": "not converted",
                                    "reason": f"no report of slice {index} of {args.expect}", "reason_code": None,
                                    "warnings": [],
                                    "input_duration": None, "output_duration": None, "size": None,
                                    "mtime_ns": None, "seconds": 0}

    files = list(merged.values())
    counts = {outcome: 0 for outcome in OUTCOMES}
    for entry in files:
        counts[entry.get("outcome", "failed")] = counts.get(entry.get("outcome", "failed"), 0) + 1
    if args.output:
        temporary = args.output + ".part"
        with open(temporary, "w", encoding="utf-8", errors="surrogateescape") as stream:
            json.dump(files, stream, indent=1)
            stream.write("\n")
        os.replace(temporary, args.output)
    print(f"{len(files)} files: " + ", ".join(f"{counts[o]} {o}" for o in OUTCOMES))
    for entry in files:
        if entry.get("outcome") != "completed":
            print(f"  {entry.get('input')}: {entry.get('outcome')}: {entry.get('reason', '')}")
    return 0 if ok and files and counts["completed"] == len(files) else 1


if __name__ == "__main__":
    sys.exit(main())
