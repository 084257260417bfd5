#!/usr/bin/env bash
# Installs what `make cluster-test` runs a one-node cluster scheduler with:
# its daemons, the authentication service they share, and Python for the
# step that merges the batch's reports. Idempotent like install-deps.sh.
set -euo pipefail

packages=(slurm-wlm munge python3)

exec bash "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
