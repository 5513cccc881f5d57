#!/usr/bin/env bash
# Install on this machine those of the named Debian packages that are missing:
#   bash .ci/lib/host-packages.sh NAME... [@FILE...]
# (@FILE: the names in FILE, one a line, # for comments). When all are installed it
# calls no apt at all, so it may run while another step uses apt.
set -euo pipefail
cd "$(dirname "$0")/../.."

wanted=()
for arg in "$@"; do
  if [ "${arg#@}" != "$arg" ]; then
    while read -r name; do wanted+=("$name"); done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "${arg#@}")
  else
    wanted+=("$arg")
  fi
done

missing=()
for name in "${wanted[@]}"; do
  if [ "$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true)" != installed ]; then
    missing+=("$name")
  fi
done
[ "${#missing[@]}" != 0 ] || exit 0

echo "host packages: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -q
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
