// The segmenters' trained networks, compiled into the library as engine models for OpenCL in half
// precision. Their weights are in models/segmenters; docs/networks.md describes them.
#pragma once

#include <cstdint>
#include <span>

namespace zephyl {

struct BuiltInNet {
  std::span<const uint8_t> image;
  std::span<const uint8_t> params;
};

// 3 x 384 x 384 normalised R, G, B in; the probabilities of ground and sky out.
BuiltInNet builtInSkyNet();

// 3 x 320 x 320 B, G, R divided by 255 in; the logits of background and person out.
BuiltInNet builtInPortraitNet320();

// 288 x 288 x 3 interleaved B, G, R bytes in; the probabilities of background and person out.
BuiltInNet builtInPortraitNet288();

}  // namespace zephyl
