#!/usr/bin/env bash
# Checks a built vconv .deb without installing it: lintian, the file list,
# the desktop entry and metainfo, the licence, the cluster examples, the
# hand-written library dependencies against what the program loads, and the
# programs run from an unpacked copy (vconv version, vconv-gui's answers
# without a window, a short conversion with its report, the window opening
# and closing on the offscreen platform).
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "package check: FAILED: $*" >&2; failures=$((failures + 1)); }
pass() { echo "package check: ok: $*"; }

# Lintian: no error; its warnings are shown for the record.
if lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1; then
  pass "lintian finds no error"
else
  fail "lintian reports errors"
fi
sed 's/^/  lintian: /' "$work/lintian.txt"

# The file list.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files.txt"
expected=(
  /usr/bin/vconv /usr/bin/vconv-gui
  /usr/share/applications/vconv-gui.desktop
  /usr/share/metainfo/org.example.vconv.metainfo.xml
  /usr/share/icons/hicolor/scalable/apps/vconv-gui.svg
  /usr/share/vconv/Config.ini /usr/share/vconv/WaterMark.png /usr/share/vconv/help/index.html /usr/share/vconv/help/style.css
  /usr/share/vconv/img/backdrop.bmp /usr/share/vconv/img/play.bmp /usr/share/vconv/img/suspend.bmp
  /usr/share/vconv/img/sound.bmp /usr/share/vconv/img/Nsound.bmp
  /usr/share/man/man1/vconv.1.gz /usr/share/man/man1/vconv-gui.1.gz
  /usr/share/bash-completion/completions/vconv
  /usr/share/doc/vconv/copyright /usr/share/doc/vconv/changelog.gz
)
examples=(submit.sh vconv-array.sbatch merge-reports.py)
for file in "${examples[@]}" README.md; do expected+=("/usr/share/doc/vconv/examples/slurm/$file"); done
for size in 16 22 24 32 48 64 128 256; do expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/vconv-gui.png"); done
missing=0
for file in "${expected[@]}"; do
  grep -qxF "$file" "$work/files.txt" || { fail "the package lacks $file"; missing=1; }
done
[ $missing = 0 ] && pass "the package holds its ${#expected[@]} expected files"
# Nothing beside the programs: an installed program keeps no settings there.
extra=$(grep -E '^/usr/bin/.' "$work/files.txt" | grep -vxE '/usr/bin/(vconv|vconv-gui)' || true)
[ -z "$extra" ] && pass "nothing else under /usr/bin" || fail "more under /usr/bin: $extra"
outside=$(grep -vE '^/(usr/?|usr/bin/.*|usr/share/.*)?$' "$work/files.txt" || true)
[ -z "$outside" ] && pass "nothing outside /usr/bin and /usr/share" || fail "files outside /usr: $outside"

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/vconv-gui.desktop" && pass "desktop-file-validate" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.vconv.metainfo.xml" >"$work/as.txt" 2>&1 &&
  pass "appstreamcli validate" || { cat "$work/as.txt"; fail "appstreamcli validate"; }

# The licence: GPL-3.0-or-later in the copyright file and the metainfo, and
# no placeholder address anywhere.
copyright="$root/usr/share/doc/vconv/copyright"
if grep -qx 'License: GPL-3.0+' "$copyright" && grep -q 'version 3 of the License, or' "$copyright" &&
   ! grep -qi proprietary "$copyright" &&
   grep -q '<project_license>GPL-3.0-or-later</project_license>' "$root/usr/share/metainfo/org.example.vconv.metainfo.xml"; then
  pass "the copyright file and the metainfo name GPL-3.0-or-later"
else
  fail "the copyright file or the metainfo does not name GPL-3.0-or-later"
fi
placeholders=$( (dpkg-deb -f "$deb"; cat "$copyright" "$root/usr/share/metainfo/org.example.vconv.metainfo.xml";
  strings "$root/usr/bin/vconv-gui") | grep -c 'example\.org' || true)
[ "$placeholders" = 0 ] && pass "no example.org address" || fail "$placeholders example.org addresses"

# The cluster examples: executable, read by their interpreters, and the
# merge run on two slice reports of which one is missing.
slurm="$root/usr/share/doc/vconv/examples/slurm"
ok=1
for file in "${examples[@]}"; do
  [ -x "$slurm/$file" ] || { fail "$file is not executable"; ok=0; }
done
bash -n "$slurm/submit.sh" && bash -n "$slurm/vconv-array.sbatch" &&
  python3 -m py_compile "$slurm/merge-reports.py" 2>/dev/null || { fail "a cluster example does not parse"; ok=0; }
mkdir -p "$work/batch/reports"
printf 'a.mkv\nb.mkv\nc.mkv\n' >"$work/batch/list.txt"
echo '[{"input": "a.mkv", "outcome": "completed"}, {"input": "c.mkv", "outcome": "completed"}]' \
  >"$work/batch/reports/slice-1-of-2.json"
if ! python3 "$slurm/merge-reports.py" --expect 2 --list "$work/batch/list.txt" --folder "$work/batch" \
     >"$work/merge.txt" 2>&1 && grep -qx '  b.mkv' "$work/merge.txt" &&
   grep -q '"not converted"' "$work/batch/report.json"; then
  [ $ok = 1 ] && pass "the cluster examples are there, and the merge names the file of a missing slice"
else
  cat "$work/merge.txt"
  fail "the merge of the cluster examples"
fi

# The programs from the unpacked copy.
vconv="$root/usr/bin/vconv"
version=$(dpkg-deb -f "$deb" Version)
[ "$("$vconv" --version)" = "vconv $version" ] && pass "vconv --version says $version" ||
  fail "vconv --version: $("$vconv" --version 2>&1)"
if "$vconv" version >"$work/version.txt" 2>&1; then
  pass "vconv version loads every library"
  sed 's/^/  /' "$work/version.txt"
else
  cat "$work/version.txt"
  fail "vconv version"
fi
# Each library file the loader opened must come from a package the .deb
# depends on: those the package tools cannot see.
depends=$(dpkg-deb -f "$deb" Depends)
for file in $(awk '{print $3}' "$work/version.txt"); do
  case $file in /*) ;; *) continue ;; esac
  # dpkg knows some files by their path before /usr was merged (/lib/...).
  owner=""
  for path in "$file" "$(realpath "$file")" "${file#/usr}"; do
    owner=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1) && [ -n "$owner" ] && break
    owner=""
  done
  if [ -z "$owner" ]; then
    fail "no package owns $file"
  elif grep -qE "(^|[ ,|])$owner( |,|$)" <<<"$depends"; then
    pass "Depends names $owner ($file)"
  else
    fail "Depends lacks $owner, which holds $file"
  fi
done

# The window's answers without a window.
window="$root/usr/bin/vconv-gui"
[ "$("$window" --version)" = "vconv-gui $version" ] 2>/dev/null && pass "vconv-gui --version" ||
  fail "vconv-gui --version: $("$window" --version 2>&1)"
help=$("$window" --help 2>&1 || true)
grep -q '^Usage: vconv-gui' <<<"$help" && pass "vconv-gui --help" || fail "vconv-gui --help: $help"
if nodisplay=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$window" 2>&1); then
  fail "vconv-gui without a display ended with status 0"
elif [ "$(wc -l <<<"$nodisplay")" = 1 ] && grep -q 'needs a display.*vconv' <<<"$nodisplay"; then
  pass "vconv-gui without a display says so in one line"
else
  fail "vconv-gui without a display: $nodisplay"
fi

# A short conversion: a test picture made by the library's own source, then
# the batch command with its report.
media="$work/media"
mkdir -p "$media"
if "$vconv" run --log-level error --input-options "-f lavfi" "testsrc=duration=1:size=160x120:rate=10" \
    "$media/clip.mkv" >"$work/run.txt" 2>&1 &&
   "$vconv" convert --format MP4 --report "$media/report.json" -o "$media/out" "$media/clip.mkv" \
    >"$work/convert.txt" 2>&1 &&
   grep -q '"outcome": "completed"' "$media/report.json" && [ -s "$media/out/clip_(new).mp4" ]; then
  pass "vconv convert made $(stat -c %s "$media/out/clip_(new).mp4") bytes of MP4"
else
  cat "$work/run.txt" "$work/convert.txt" "$media/report.json" 2>/dev/null || true
  fail "vconv convert"
fi

# The window opens and closes: SIGTERM closes it as its close button does,
# once its handler is in place (SigCgt names SIGTERM, bit 15), and the
# settings it writes on closing go to the user's folder.
home="$work/home"
mkdir -p "$home"
HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen "$root/usr/bin/vconv-gui" \
  >"$work/gui.txt" 2>&1 &
gui=$!
ready=0
for _ in $(seq 600); do
  caught=$(awk '/^SigCgt:/ {print $2}' "/proc/$gui/status" 2>/dev/null || true)
  if [ -n "$caught" ] && (( (16#$caught >> 14) & 1 )); then ready=1; break; fi
  kill -0 "$gui" 2>/dev/null || break
  sleep 0.1
done
if [ $ready = 1 ]; then
  kill -TERM "$gui"
  status=0
  wait "$gui" || status=$?
  if [ $status = 0 ] && [ -f "$home/.config/vconv/Config.ini" ] && [ ! -e "$root/usr/bin/Config.ini" ] &&
     cmp -s "$root/usr/share/vconv/Config.ini" <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/vconv/Config.ini); then
    pass "vconv-gui opened and closed, its settings in ~/.config/vconv"
  else
    cat "$work/gui.txt"; ls -R "$home" || true
    fail "vconv-gui closed with status $status or wrote its settings elsewhere"
  fi
else
  kill -KILL "$gui" 2>/dev/null || true
  wait "$gui" 2>/dev/null || true
  cat "$work/gui.txt"
  fail "vconv-gui did not come up"
fi

if [ $failures -gt 0 ]; then
  echo "package check: $failures failed" >&2
  exit 1
fi
echo "package check: all passed"
