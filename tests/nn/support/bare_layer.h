// For tests of a layer class alone, and of the engine around an operator that does nothing.
#pragma once

#include <functional>
#include <vector>

#include "netwriter/image_builder.h"
#include "nn/ops/shape/shape_only.h"

namespace zephyl::nn::test {

// An operation for any layer class, with an empty OpEnv on every device. Create takes it only on a
// layer class that no OpEnv computes; on any other it serves the shape rule alone (Described).
template <class Layer>
struct BareLayer {
  std::function<void(Layer&)> set = [](Layer&) {};

  void describe(writer::Node& node) const { set(node.makeLayer<Layer>()); }
  static void bindCpu(writer::Node& node) { node.makeEnv<QenN_EmptyEnv<0x113>>(); }
  static void bindOpenCl(writer::Node& node) { bindCpu(node); }
};

// An operation's layer in an arena of its own, after shape inference and without an OpEnv.
template <class Layer>
class Described {
 public:
  template <class Piece>
  Described(const Piece& piece, const std::vector<Dims>& inputs, const writer::Format& format = {})
      : builder_({}, inputs.size() + 2),
        node_(builder_, tensors(inputs, format), tensors({Dims{}}, format)) {
    builder_.describe(writer::OperationOf<Piece>(piece), node_);
  }

  Layer* operator->() const { return &node_.layer<Layer>(); }
  const Dims& output() const { return node_.output().dims; }
  const writer::Node& node() const { return node_; }

 private:
  std::vector<Ref<QenN_Tensor>> tensors(const std::vector<Dims>& sizes,
                                        const writer::Format& format) {
    std::vector<Ref<QenN_Tensor>> made;
    for (const Dims& dims : sizes) {
      made.push_back(builder_.addActivation(format));
      builder_.net()[made.back()].dims = dims;
    }
    return made;
  }

  writer::ImageBuilder builder_;
  writer::Node node_;
};

}  // namespace zephyl::nn::test
