#!/usr/bin/env bash
# Installs those Debian packages of a list (packages.txt by default) that are missing.
set -euo pipefail
list=${1:-$(dirname "$0")/../packages.txt}

missing=()
for package in $(sed 's/#.*//' "$list"); do
  if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) != installed ]]; then
    missing+=("$package")
  fi
done
((${#missing[@]})) || exit 0

echo "Installing: ${missing[*]}"
sudo=()
((EUID == 0)) || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
