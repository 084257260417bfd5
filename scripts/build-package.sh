#!/usr/bin/env bash
# Builds the Debian package with Debian's own tools, in a copy of the
# checkout inside FOLDER (build-package by default), so that the checkout
# gets no debian/ build leftovers and the package files land in FOLDER, not
# in the checkout's parent (with the debug symbols' vconv-dbgsym package).
# Prints the path of the .deb last.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-package}")
version=$(dpkg-parsechangelog -S Version)
source_copy="$out/vconv-$version"

rm -rf "$source_copy"
mkdir -p "$source_copy"
# The files of the checkout, without its build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$source_copy"
else
  tar --exclude='./build*' -cf - . | tar -xf - -C "$source_copy"
fi

rm -f "$out"/vconv_*.deb "$out"/vconv-dbgsym_*.deb "$out"/vconv_*.buildinfo "$out"/vconv_*.changes
(cd "$source_copy" && VCONV_DEB_BUILD_DIR="$out/obj" dpkg-buildpackage -b -us -uc)
deb="$out/vconv_${version}_amd64.deb"
test -f "$deb"
echo "$deb"
