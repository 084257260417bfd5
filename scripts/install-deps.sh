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
  # Decoders of another make, which the tests hold the outputs to.
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
)

exec bash "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
