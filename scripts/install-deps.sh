#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: runs apt-get only when something is missing, and
# `apt-get update` only once in that case.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config binutils ccache
  libavcodec-dev libavformat-dev libavfilter-dev libavdevice-dev
  libavutil-dev libswresample-dev libswscale-dev
  libsdl2-dev qt6-base-dev libqt6svg6 qt6-translations-l10n libpcre2-dev libjpeg62-turbo-dev
  libgtest-dev libgmock-dev fonts-wqy-microhei
  dvdauthor vcdimager
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
