#!/usr/bin/env bash
# Confirms that packages.txt is all a fresh machine needs: makes a minimal Debian 12 root with
# debootstrap, puts the committed tree in it, and runs `make demo` and `make test` there as a new
# user would, with nothing installed beforehand but make. Needs root and debootstrap.
#
#   tools/fresh_root_check.sh [FOLDER]   (default: build/fresh-root; MIRROR= picks the mirror)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=$(realpath -m "${1:-$top/build/fresh-root}")
jobs=${JOBS:-$(nproc)}
if [[ $root == / ]]; then
  echo "the fresh root must be a folder of its own" >&2
  exit 2
fi

mounted=()
release() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; --i)); do umount -l "${mounted[i]}" || true; done
}
trap release EXIT

if [[ ! -x $root/usr/bin/apt-get ]]; then
  rm -rf "$root"
  debootstrap --variant=minbase bookworm "$root" ${MIRROR:+"$MIRROR"}
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
for fs in proc sys dev; do
  mount --rbind "/$fs" "$root/$fs"
  # A slave copy, so that unmounting it later cannot carry over to the host's own mounts.
  mount --make-rslave "$root/$fs"
  mounted+=("$root/$fs")
done

# The tree as a clone has it: committed files only.
rm -rf "$root/zephyl"
mkdir -p "$root/zephyl"
git -C "$top" archive --format=tar HEAD | tar -x -C "$root/zephyl"

chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root JOBS="$jobs" \
  /bin/bash -euc '
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends make
    cd /zephyl
    make demo
    make test'
echo "packages.txt suffices for make demo and make test"
