#!/usr/bin/env bash
# Installs what `make cluster-test` runs a one-node cluster scheduler with:
# its daemons, the authentication service they share, and Python for the
# step that merges the batch's reports. Idempotent like install-deps.sh.
set -euo pipefail

packages=(slurm-wlm munge python3)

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
