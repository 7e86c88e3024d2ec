/*
 * Reads a weight file into named tensors and builds a U-shaped denoising net from them.
 * readWeightFile parses the bytes through Reader, which throws rather than read past the end.
 * denoiserGraph then asks Builder for layers by name, and Builder looks up their tensors, checks
 * them against the input's channels and adds operations to the Graph. Layers run in the order of
 * those calls, inner calls first.
 */
#include "denoisers/denoiser_graph.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "netwriter/ops/convolution.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/shape.h"

namespace zephyl::denoisers {
namespace {

using nn::Activation;
using nn::writer::Convolution;
using nn::writer::DepthToSpace;
using nn::writer::Eltwise;
using nn::writer::Graph;
using nn::writer::Value;

class Reader {
 public:
  explicit Reader(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

  uint32_t word() {
    uint32_t value;
    take(&value, sizeof value);
    return value;
  }
  // at_ never passes the end, so the subtraction cannot wrap, whereas at_ + size could for a huge
  // size. Copying also lets a word start at an unaligned place, as it may after a name.
  void take(void* to, size_t size) {
    if (size > bytes_.size() - at_) throw std::runtime_error("weight file is cut short");
    std::memcpy(to, bytes_.data() + at_, size);
    at_ += size;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::vector<char> bytes_;
  size_t at_ = 0;
};

const Tensor& find(const WeightFile& weights, const std::string& name) {
  const auto found = weights.find(name);
  if (found == weights.end()) throw std::runtime_error("weight file lacks " + name);
  return found->second;
}

// Keeps references to both arguments, so the weights and the graph must outlive it.
class Builder {
 public:
  Builder(const WeightFile& weights, Graph& graph) : weights_(weights), graph_(graph) {}

  // A convolution of the named layer: a 2 x 2 one steps by 2, the others keep the size.
  Value conv(const std::string& name, const Value& input, Activation activation) {
    const Tensor& weight = find(weights_, name + ".weight");
    const Tensor& bias = find(weights_, name + ".bias");
    // The rank is tested first because dims is indexed next. A 16 x 3 x 3 x 3 weight takes 3
    // channels and gives 16.
    if (weight.dims.size() != 4 || weight.dims[1] != input.dims.c)
      throw std::runtime_error(name + " does not fit its input");
    const int kernel = weight.dims[2];
    const int step = kernel == 2 ? 2 : 1;
    const int pad = kernel == 3 ? 1 : 0;
    return graph_.add(Convolution{.outputs = weight.dims[0],
                                  .kernel = {kernel, kernel},
                                  .stride = {step, step},
                                  .pads = {pad, pad, pad, pad},
                                  .activation = activation,
                                  .weights = weight.values,
                                  .bias = bias.values},
                      input);
  }

  // DepthToSpace trades a quarter of the channels for twice the height and width, so the
  // convolution must give four times the channels wanted: 12 for an RGB output.
  Value up(const std::string& name, const Value& input) {
    return graph_.add(DepthToSpace{.block = 2}, conv(name, input, Activation::kNone));
  }

  Value sum(const Value& a, const Value& b, Activation activation) {
    return graph_.add(Eltwise{.activation = activation}, {a, b});
  }

 private:
  const WeightFile& weights_;
  Graph& graph_;
};

}  // namespace

WeightFile readWeightFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path);
  Reader reader(std::vector<char>(std::istreambuf_iterator<char>(file), {}));
  char magic[4];
  reader.take(magic, 4);
  if (std::memcmp(magic, "ZDNW", 4) != 0) throw std::runtime_error(path + " is no weight file");
  WeightFile weights;
  for (uint32_t count = reader.word(); count > 0; --count) {
    std::string name(reader.word(), '\0');
    reader.take(name.data(), name.size());
    Tensor tensor;
    // Starting at 1 lets a tensor of rank 0 hold one value. Dims 16, 3, 3, 3 give 432 elements, so
    // 1728 bytes are taken.
    size_t elements = 1;
    for (uint32_t rank = reader.word(); rank > 0; --rank) {
      tensor.dims.push_back(static_cast<int>(reader.word()));
      elements *= tensor.dims.back();
    }
    tensor.values.resize(elements);
    reader.take(tensor.values.data(), elements * sizeof(float));
    weights[name] = std::move(tensor);
  }
  if (!reader.done()) throw std::runtime_error(path + " has trailing bytes");
  return weights;
}

int channelsOf(Kind kind) { return kind == Kind::kRgb ? 3 : 4; }

// With 2 x 2 "d" layers, RGB shrinks 512 to 256, 128 and 64 before it grows back, and the two
// sides of a sum must match in size. RAW stops at 128 and refines there.
Graph denoiserGraph(const WeightFile& weights, Kind kind, int height, int width) {
  Graph graph;
  Builder net(weights, graph);
  const Value x = graph.input({1, channelsOf(kind), height, width});
  // The first step down is linear, as in training.
  const Value e1 = net.conv("e1", net.conv("d1", x, Activation::kNone), Activation::kRelu);
  const Value e2 = net.conv("e2", net.conv("d2", e1, Activation::kRelu), Activation::kRelu);
  Value s2;
  if (kind == Kind::kRgb) {
    const Value e3 = net.conv("e3", net.conv("d3", e2, Activation::kRelu), Activation::kRelu);
    s2 = net.sum(net.up("u2", e3), e2, Activation::kRelu);
  } else {
    s2 = net.conv("f2", e2, Activation::kRelu);
  }
  const Value s1 = net.sum(net.up("u1", s2), e1, Activation::kRelu);
  // The last layer gives a correction to x. Neither it nor the sum has an activation, so values
  // can be lowered as well as raised.
  graph.output(net.sum(x, net.up("o", s1), Activation::kNone));
  return graph;
}

}  // namespace zephyl::denoisers
