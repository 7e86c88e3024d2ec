#!/bin/sh
# Installs the build in $1 below $2, and builds and runs a C99 caller against it, once through the
# CMake package and once through pkg-config; then the README's example, as the README builds it.
set -e
caller=$(dirname "$0")/caller
rm -rf "$2"
cmake --install "$1" --prefix "$2/prefix"

cmake -S "$caller" -B "$2/build" -G Ninja -DCMAKE_PREFIX_PATH="$2/prefix"
cmake --build "$2/build"
"$2/build/caller"

PKG_CONFIG_PATH=$(dirname "$(find "$2/prefix" -name zephyl.pc)")
export PKG_CONFIG_PATH
cc -std=c99 -pedantic -Wall -Wextra -Werror "$caller/caller.c" -o "$2/caller" \
  $(pkg-config --cflags --libs zephyl)
LD_LIBRARY_PATH=$(pkg-config --variable=libdir zephyl) "$2/caller"

# The C program that the README shows, so that what a new user copies stays true.
readme=$(dirname "$0")/../../README.md
awk '/^```c$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$readme" > "$2/night.c"
(cd "$2" && cc -std=c99 -pedantic -Wall -Wextra -Werror night.c -o night \
  $(pkg-config --cflags --libs zephyl))
LD_LIBRARY_PATH=$(pkg-config --variable=libdir zephyl) "$2/night"
