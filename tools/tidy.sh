#!/usr/bin/env bash
# Runs clang-tidy over the sources below the given folders (src by default).
set -euo pipefail
cd "$(dirname "$0")/.."
find "${@:-src}" -name '*.cpp' -print0 |
  xargs -0 -n 4 -P "${JOBS:-$(nproc)}" clang-tidy -p build/release --quiet \
    --extra-arg=-Wno-everything --extra-arg=-fno-caret-diagnostics
