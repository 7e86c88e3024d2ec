#!/usr/bin/env bash
# Measures a set of denoiser weights with the picture benchmark: builds the library with them in a
# build of its own (build/weights) and runs the benchmark there, which writes its figures and strips
# to build/weights/picture/LABEL. The RAW weights default to the committed ones. One run at a time.
#
#   tools/picture_weights.sh LABEL RGB.weights [RAW.weights]
set -euo pipefail
(($# == 2 || $# == 3)) || { echo "usage: $0 LABEL RGB.weights [RAW.weights]" >&2; exit 2; }
cd "$(dirname "$0")/.."
label=$1
rgb=$(realpath "$2")
raw=$(realpath "${3:-models/denoisers/raw_denoiser.weights}")
build=build/weights
cmake --preset release -B "$build" -DZEPHYL_RGB_DENOISER_WEIGHTS="$rgb" \
  -DZEPHYL_RAW_DENOISER_WEIGHTS="$raw" > /dev/null
cmake --build "$build" -j "${JOBS:-4}" --target picture_bench > /dev/null
ZEPHYL_PICTURE_DIR="$build/picture/$label" "$build/bench/picture_bench"
