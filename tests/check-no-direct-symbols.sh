#!/usr/bin/env bash
# Every media library and SDL is bound at run time: no program of the build
# may need one of those libraries or carry an undefined reference to one of
# their symbols. A direct call that slipped past the loader would pin the
# system copy and make the library folder useless.
# Usage: check-no-direct-symbols.sh BUILD_DIR [PROGRAM_LIST]
# PROGRAM_LIST names every program the build defines, one per line; each must
# exist (a program that was not built cannot be vouched for). Any other
# program found under BUILD_DIR is checked as well, except the copies tests
# make in their scratch folders, which may be half written while this runs.
set -u
build_dir=$1
program_list=${2:-}
status=0

symbol_pattern=' (av[a-z0-9]*|ff|sws|swr|swscale|swresample|postproc|pp|SDL[0-9]*)_'
library_pattern='\[lib(avcodec|avdevice|avfilter|avformat|avutil|swresample|swscale|postproc|SDL[0-9.-]*)\.so'

programs=()
if [ -n "$program_list" ]; then
  if [ ! -f "$program_list" ]; then
    echo "program list $program_list not found"
    exit 1
  fi
  while IFS= read -r program; do
    [ -z "$program" ] && continue
    if [ ! -f "$program" ]; then
      echo "$program is not built"
      status=1
      continue
    fi
    programs+=("$program")
  done < "$program_list"
fi
while IFS= read -r -d '' binary; do
  head -c 4 "$binary" | grep -q "ELF" || continue
  programs+=("$binary")
done < <(find "$build_dir" -type f -perm -u+x ! -name '*.so*' ! -name '*.sh' ! -path '*/CMakeFiles/*' ! -path '*/scratch/*' -print0)

count=0
while IFS= read -r binary; do
  [ -z "$binary" ] && continue
  count=$((count + 1))
  if ! dynamic=$(readelf -d "$binary" 2>&1); then
    echo "$binary: readelf failed: $dynamic"
    status=1
    continue
  fi
  needed=$(echo "$dynamic" | grep '(NEEDED)' | grep -E "$library_pattern" || true)
  if [ -n "$needed" ]; then
    echo "$binary links a run-time bound library:"
    echo "$needed"
    status=1
  fi
  if ! undefined=$(nm -D --undefined-only "$binary" 2>&1); then
    echo "$binary: nm failed: $undefined"
    status=1
    continue
  fi
  hits=$(echo "$undefined" | grep -E "$symbol_pattern" || true)
  if [ -n "$hits" ]; then
    echo "$binary references library symbols directly:"
    echo "$hits"
    status=1
  fi
done < <(printf '%s\n' "${programs[@]}" | xargs -r -d '\n' realpath | sort -u)

if [ $count -eq 0 ]; then
  echo "no program found under $build_dir"
  exit 1
fi
echo "checked $count programs"
exit $status
