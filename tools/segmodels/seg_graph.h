// The segmentation networks' graph, from the weights that their training stores.
//
// A weight file is "ZSW1", the number of convolutions (i32), then for each: outputs, inputs, kernel
// height and width (i32), the weights [output][input][row][column] and one bias per output (f32),
// all little-endian. The layers come in the order of the encoder (with its extra quarter-size
// layer after the second), the bottom, the decoder and the head.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "netwriter/graph.h"

namespace zephyl::segmodels {

struct StoredConvolution {
  int outputs = 0;
  int inputs = 0;
  int kernelH = 0;
  int kernelW = 0;
  std::vector<float> weights;
  std::vector<float> bias;
};

// Throws nn::writer::Error for a file that is cut short or not of this kind.
std::vector<StoredConvolution> readWeights(std::span<const std::byte> file);

struct SegNetShape {
  int side = 320;           // a multiple of 32
  bool inputBytes = false;  // takes bytes, which the net divides by 255
  bool softmax = false;     // gives probabilities rather than logits
};

// Input {1, 3, side, side}; output {1, classes, side, side}.
nn::writer::Graph segmentationGraph(const std::vector<StoredConvolution>& layers,
                                    const SegNetShape& shape);

}  // namespace zephyl::segmodels
