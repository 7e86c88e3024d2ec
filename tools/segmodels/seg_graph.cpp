/*
 * Parses a weight file into a flat list of convolutions, then lays them out as an encoder-decoder
 * graph with skip connections. The two halves share only the order of that list: the graph builder
 * takes layers one after another, so its steps must follow the file's order exactly. Parsing
 * checks the layer count and each layer's dimensions, and the builder checks the count again
 * because it accepts a list from elsewhere.
 */
#include "segmodels/seg_graph.h"

#include <cstdint>
#include <cstring>

#include "netwriter/ops/convolution.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/resample.h"
#include "netwriter/ops/shape.h"
#include "netwriter/ops/softmax.h"

namespace zephyl::segmodels {
namespace {

using nn::writer::Error;
using nn::writer::Graph;
using nn::writer::Value;

constexpr int kEncoderLevels = 5;
constexpr int kDecoderLevels = 4;
constexpr int kLayerCount = kEncoderLevels + kDecoderLevels + 3;  // extra, bottom, head
constexpr int kExtraAfter = 1;                                    // encoder level it refines

// Walks forward through bytes it does not own, so the file's storage must outlive it. Values are
// copied in the host's byte order.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> file) : file_(file) {}

  template <class T>
  T next() {
    T value;
    take(&value, sizeof value);
    return value;
  }

  std::vector<float> floats(size_t count) {
    std::vector<float> values(count);
    take(values.data(), count * sizeof(float));
    return values;
  }

 private:
  void take(void* out, size_t bytes) {
    // offset_ never passes the end, so this subtraction cannot wrap, whereas offset_ + bytes
    // could.
    if (file_.size() - offset_ < bytes) throw Error("the weight file is cut short");
    std::memcpy(out, file_.data() + offset_, bytes);
    offset_ += bytes;
  }

  std::span<const std::byte> file_;
  size_t offset_ = 0;
};

Value convolve(Graph& graph, const StoredConvolution& layer, const Value& input, int stride,
               bool relu) {
  // With a square odd kernel this keeps the size at stride 1 and halves an even one at stride 2:
  // kernel 3 pads 1, and 320 becomes 160.
  const int pad = layer.kernelH / 2;
  return graph.add(
      nn::writer::Convolution{.outputs = layer.outputs,
                              .kernel = {layer.kernelH, layer.kernelW},
                              .stride = {stride, stride},
                              .pads = {pad, pad, pad, pad},
                              .activation = relu ? nn::Activation::kRelu : nn::Activation::kNone,
                              .weights = layer.weights,
                              .bias = layer.bias},
      input);
}

Value doubled(Graph& graph, const Value& input) {
  return graph.add(nn::writer::ResizeBilinear{.factor = 2.0F, .halfPixel = true}, input);
}

}  // namespace

std::vector<StoredConvolution> readWeights(std::span<const std::byte> file) {
  Reader reader(file);
  if (reader.next<uint32_t>() != 0x3157535A) throw Error("not a weight file");  // "ZSW1"
  const auto count = reader.next<int32_t>();
  if (count != kLayerCount) throw Error("the weight file holds another network");
  std::vector<StoredConvolution> layers(count);
  for (StoredConvolution& layer : layers) {
    layer.outputs = reader.next<int32_t>();
    layer.inputs = reader.next<int32_t>();
    layer.kernelH = reader.next<int32_t>();
    layer.kernelW = reader.next<int32_t>();
    const int64_t size = int64_t{layer.outputs} * layer.inputs * layer.kernelH * layer.kernelW;
    if (layer.outputs <= 0 || layer.inputs <= 0 || layer.kernelH <= 0 || layer.kernelW <= 0 ||
        size > (int64_t{1} << 26)) {
      throw Error("a layer of the weight file has no sensible shape");
    }
    layer.weights = reader.floats(static_cast<size_t>(size));
    layer.bias = reader.floats(static_cast<size_t>(layer.outputs));
  }
  return layers;
}

Graph segmentationGraph(const std::vector<StoredConvolution>& layers, const SegNetShape& shape) {
  if (layers.size() != kLayerCount) throw Error("the network needs all its layers");
  // Five halvings need a factor of 2^5: 320 goes 160, 80, 40, 20, 10. Otherwise a doubled decoder
  // map could differ in size from its skip and Concat could not join them.
  if (shape.side <= 0 || shape.side % 32 != 0) throw Error("the side must be a multiple of 32");
  Graph graph;
  Value x = graph.input({1, layers.front().inputs, shape.side, shape.side});
  if (shape.inputBytes) {
    const auto planes = static_cast<size_t>(layers.front().inputs);
    x = graph.add(nn::writer::Scale{.scale = std::vector<float>(planes, 1.0F / 255.0F)}, x);
  }
  // Each step below advances this iterator, so moving a convolution gives it another layer's
  // weights.
  auto layer = layers.begin();
  std::vector<Value> skips;
  for (int level = 0; level < kEncoderLevels; ++level) {
    x = convolve(graph, *layer++, x, 2, true);
    if (level == kExtraAfter) x = convolve(graph, *layer++, x, 1, true);
    // Saved after the extra layer, so the quarter-size skip carries the refined result.
    skips.push_back(x);
  }
  x = convolve(graph, *layer++, x, 1, true);
  for (int level = 0; level < kDecoderLevels; ++level) {
    // Runs through skips 3, 2, 1, 0. The deepest one, 4, is left out because x already came from
    // it through the bottom layer. For side 320, the first pass doubles 10 to 20 and joins skip 3,
    // also 20.
    const Value skip = skips[kEncoderLevels - 2 - level];
    x = graph.add(nn::writer::Concat{}, {doubled(graph, x), skip});
    x = convolve(graph, *layer++, x, 1, true);
  }
  // The decoder ends at half size, so this last doubling restores the full side. The head has no
  // ReLU, which would cut off negative logits.
  x = doubled(graph, convolve(graph, *layer, x, 1, false));
  if (shape.softmax) x = graph.add(nn::writer::Softmax{}, x);
  graph.output(x);
  return graph;
}

}  // namespace zephyl::segmodels
