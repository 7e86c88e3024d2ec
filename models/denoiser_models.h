// The denoisers' trained networks, compiled into the library. Each has a DSP container, which the
// DSP runtime loads, and an engine image with its param block for OpenCL in half precision. Both
// take 512 x 512 tiles of gamma-coded samples in [0, 1]: R, G, B for the RGB denoiser, R, Gr, Gb, B
// quads for the RAW one, and give the same channels denoised.
#pragma once

#include <cstdint>
#include <span>

namespace zephyl {

struct BuiltInDenoiser {
  std::span<const uint8_t> dspContainer;
  std::span<const uint8_t> engineImage;
  std::span<const uint8_t> engineParams;
};

BuiltInDenoiser builtInRgbDenoiser();
BuiltInDenoiser builtInRawDenoiser();

}  // namespace zephyl
