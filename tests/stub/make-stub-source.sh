#!/usr/bin/env bash
# Writes the C source and the version script of a stand-in for a shared
# library: it exports every symbol the real one exports, with the same
# versions, except one. That one is kept only under a hidden version, so
# other libraries' versioned references to it still resolve while a plain
# dlsym() of the name fails, as with a build that lacks the entry point.
# Usage: make-stub-source.sh REAL_LIBRARY OMITTED_SYMBOL OUT.c OUT.map
set -euo pipefail
real=$1
omitted=$2
out_c=$3
out_map=$4

symbols=$(nm -D --defined-only "$real")
if [ -z "$symbols" ]; then
  echo "no exported symbols in $real" >&2
  exit 1
fi

echo "$symbols" | awk -v omitted="$omitted" -v real="$real" -v out_map="$out_map" '
BEGIN {
  print "/* Generated from " real " by make-stub-source.sh. */"
  print "/* The stand-in is never called: it only has to load and bind. */"
}
$2 == "A" { versions[$3] = 1; next }
{
  type = $2; full = $3
  name = full; version = ""; hidden = 0
  if (index(full, "@@")) { split(full, part, "@@"); name = part[1]; version = part[2] }
  else if (index(full, "@")) { split(full, part, "@"); name = part[1]; version = part[2]; hidden = 1 }
  if (version != "") versions[version] = 1
  data = (type ~ /^[DdBbRrVv]$/)
  if (name == omitted) hidden = 1
  if (hidden) {
    local_name = "stub_hidden_" name
    if (data) print "char " local_name "[16];"
    else print "void *" local_name "(void) { return 0; }"
    print "__asm__(\".symver " local_name ", " name "@" version "\");"
    # Listed in its node as well, or "local: *" would hide the alias too.
    exported[version] = exported[version] "    " name ";\n"
  } else {
    if (data) print "char " name "[16];"
    else print "void *" name "(void) { return 0; }"
    exported[version] = exported[version] "    " name ";\n"
  }
}
END {
  n = 0
  for (v in versions) {
    printf "%s {\n  global:\n%s", v, exported[v] > out_map
    if (++n == 1) printf "  local: *;\n" > out_map
    printf "};\n" > out_map
  }
}' > "$out_c"
