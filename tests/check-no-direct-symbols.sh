#!/usr/bin/env bash
# Every media library and SDL is bound at run time: no program of the build
# may carry an undefined reference to one of their symbols.
set -u
build_dir=$1
status=0
count=0
while IFS= read -r -d '' binary; do
  head -c 4 "$binary" | grep -q "ELF" || continue
  count=$((count + 1))
  hits=$(nm -D --undefined-only "$binary" | grep -E ' (av|avcodec|avformat|avfilter|avio|avdevice|avutil|sws|swr|swscale|swresample|SDL)_' || true)
  if [ -n "$hits" ]; then
    echo "$binary references library symbols directly:"
    echo "$hits"
    status=1
  fi
done < <(find "$build_dir" -type f -perm -u+x ! -name '*.so*' ! -name '*.sh' ! -path '*/CMakeFiles/*' -print0)
if [ $count -eq 0 ]; then
  echo "no program found under $build_dir"
  exit 1
fi
echo "checked $count programs"
exit $status
