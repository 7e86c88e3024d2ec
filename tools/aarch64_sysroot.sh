#!/usr/bin/env bash
# Unpacks the arm64 builds of our dependencies into a private sysroot, leaving the system's own
# package state alone, and prints the sysroot's path. Does nothing when it is already there.
set -euo pipefail
packages=(libopencv-core-dev libopencv-imgproc-dev libopencv-video-dev libhwy-dev libgtest-dev
  libgmock-dev libpng-dev opencl-c-headers)
home=${XDG_CACHE_HOME:-$HOME/.cache}/zephyl/aarch64
sysroot=$home/sysroot

mkdir -p "$home"
exec 9>"$home/lock"
flock 9
if [[ $(cat "$home/packages" 2>/dev/null) != "${packages[*]}" ]]; then
  rm -rf "$sysroot" "$home/apt"
  mkdir -p "$sysroot" "$home"/apt/{lists,archives}/partial
  touch "$home/apt/status"
  apt=(apt-get -qq -o APT::Architecture=arm64 -o APT::Architectures=arm64
    -o "APT::Sandbox::User=$(id -un)" -o Debug::NoLocking=1 -o "Dir::Cache=$home/apt"
    -o "Dir::State::Lists=$home/apt/lists" -o "Dir::State::Status=$home/apt/status")
  "${apt[@]}" update >&2
  "${apt[@]}" install -y --download-only --no-install-recommends "${packages[@]}" >&2
  # The cross compiler brings its own headers of the C library, and the two sets do not mix.
  rm -f "$home"/apt/archives/{libc6-dev,linux-libc-dev,libstdc++-*-dev,libgcc-*-dev}_*.deb
  for archive in "$home"/apt/archives/*.deb; do dpkg-deb -x "$archive" "$sysroot"; done
  # Absolute links would lead out of the sysroot.
  find "$sysroot" -type l -lname '/*' | while read -r link; do
    ln -sfn "$sysroot$(readlink "$link")" "$link"
  done
  rm -rf "$home/apt"
  echo "${packages[*]}" >"$home/packages"
fi
echo "$sysroot"
