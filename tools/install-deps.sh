#!/usr/bin/env bash
# Installs what is missing on Debian 12 (run as root): the groups of
# tools/packages.list named on the command line, or all of them.
#
#   tools/install-deps.sh [GROUP...]
set -euo pipefail
list=$(dirname "$0")/packages.list
packages=()
while read -r group rest; do
  [[ -z $group || $group == \#* ]] && continue
  if (($# == 0)) || [[ " $* " == *" $group "* ]]; then
    read -ra names <<<"$rest"
    packages+=("${names[@]}")
  fi
done <"$list"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
if ((EUID != 0)); then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
