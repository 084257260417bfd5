#!/usr/bin/env bash
# Installs the Debian tools that `make package` and `make package-check`
# build and check the .deb with. Idempotent like install-deps.sh: apt-get
# runs only when something is missing.
set -euo pipefail

packages=(
  dpkg-dev debhelper fakeroot lintian desktop-file-utils appstream
)

exec bash "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
