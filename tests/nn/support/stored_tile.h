// A tile layer of its own stored words, which the writer's Tile does not make: repeats of all
// five axes (a depth repeat among them), or the output's dims. The OpenCL and Vulkan tests of
// depth tiling share it.
#pragma once

#include <array>
#include <cstdint>

#include "netwriter/image_builder.h"
#include "nn/ops/shape/move_vulkan.h"
#include "nn/ops/shape/tile.h"
#include "nn/support/reference.h"

namespace zephyl::nn::test {

struct StoredTile {
  std::array<int32_t, 4> repeats{};
  int32_t repeatD = 0;
  std::array<int32_t, 4> nchw{};
  void describe(writer::Node& node) const {
    auto& layer = node.makeLayer<QenN_TileLayer>();
    layer.repeats = repeats;
    layer.repeatD = repeatD;
    layer.nchw = nchw;
  }
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_TileOclEnv>(); }
  static void bindVulkan(writer::Node& node) { node.makeEnv<QenN_TileVkEnv>(); }
};

// `input` of `volume` tiled to `tiled`: every axis repeats the input's, depth slices inside each
// batch item.
inline Array tiledVolume(const Array& input, const Dims& volume, const Dims& tiled) {
  return generate(tiled, [&](const Dims& p) {
    return input.at(p.n % volume.n, p.c % volume.c, p.h % volume.h, p.w % volume.w, p.d % volume.d);
  });
}

}  // namespace zephyl::nn::test
