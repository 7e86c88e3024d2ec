// The denoising networks as graphs for the net writer, from their weight files.
//
// A weight file is "ZDNW", a u32 count, then for each tensor a u32 name length, the name, a u32
// rank, u32 dims and little-endian floats. Besides each convolution's "<layer>.weight" and
// "<layer>.bias" it holds "probe.input" and "probe.output": an input and what the trained net
// gives for it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "netwriter/graph.h"

namespace zephyl::denoisers {

struct Tensor {
  std::vector<int> dims;
  std::vector<float> values;
};
using WeightFile = std::map<std::string, Tensor>;

// Throws std::runtime_error for a file that cannot be read or is not whole.
WeightFile readWeightFile(const std::string& path);

enum class Kind { kRgb, kRaw };

// Channels of the net's input and output: 3 for RGB, 4 (R, Gr, Gb, B) for RAW.
int channelsOf(Kind kind);

// The net over an input of `height` x `width`, multiples of 8 for RGB and of 4 for RAW.
nn::writer::Graph denoiserGraph(const WeightFile& weights, Kind kind, int height, int width);

}  // namespace zephyl::denoisers
