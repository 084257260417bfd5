#!/usr/bin/env python3
"""Merges the JSON reports of a batch's slices into one and prints the
batch's counts.

    merge-reports.py [--expect N] [--output MERGED.json] REPORT.json...

The counts go to standard output, one line: "12 files: 12 completed,
0 failed, 0 stopped, 0 not converted, 0 skipped". With --expect N a missing
slice report (a task that never ran or was killed) is named. Exit status 0
when every report was read and every file completed, 1 otherwise.
"""
import argparse
import json
import os
import re
import sys

OUTCOMES = ["completed", "failed", "stopped", "not converted", "skipped"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expect", type=int, help="the number of slices the batch had")
    parser.add_argument("--output", help="where the merged report goes (default: standard output is left alone)")
    parser.add_argument("reports", nargs="*")
    args = parser.parse_args()

    files = []
    ok = True
    for path in args.reports:
        try:
            with open(path, encoding="utf-8", errors="surrogateescape") as stream:
                files.extend(json.load(stream))
        except (OSError, ValueError) as error:
            print(f"{path}: {error}", file=sys.stderr)
            ok = False
    if args.expect is not None and len(args.reports) != args.expect:
        print(f"{len(args.reports)} of {args.expect} slice reports found", file=sys.stderr)
        # submit.sh names them slice-I-of-N.json: say which slices are missing.
        found = set()
        for path in args.reports:
            match = re.fullmatch(r"slice-(\d+)-of-(\d+)\.json", os.path.basename(path))
            if match and int(match.group(2)) == args.expect:
                found.add(int(match.group(1)))
        if found:
            for index in range(1, args.expect + 1):
                if index not in found:
                    print(f"no report of slice {index} of {args.expect}", file=sys.stderr)
        ok = False

    counts = {outcome: 0 for outcome in OUTCOMES}
    for entry in files:
        counts[entry.get("outcome", "failed")] = counts.get(entry.get("outcome", "failed"), 0) + 1
    if args.output:
        temporary = args.output + ".part"
        with open(temporary, "w", encoding="utf-8") as stream:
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
