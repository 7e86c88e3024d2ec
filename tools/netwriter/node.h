// What an operation sees of the net while its layer is being written.
//
// An operation ("piece") is an aggregate of its settings and weights, with these members:
//
//   void describe(Node&) const;    makes the layer and sets its parameters. The inputs have their
//                                  shapes. It also runs when the graph is built, so it is kept
//                                  cheap.
//   void bindCpu(Node&) const;     optional; without it the engine's chooser picks the OpEnv
//   void bindOpenCl(Node&) const;  optional; without it the graph cannot be written for OpenCL
//   void bindVulkan(Node&) const;  optional; the same for Vulkan
//
// Shape inference runs between the two stages. The second makes the OpEnv, adds the params in the
// form which that OpEnv reads, and asks for scratch. References into the net stay valid throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "netwriter/target.h"
#include "nn/core/activation.h"
#include "nn/core/layer.h"
#include "nn/core/layer_class.h"

namespace zephyl::nn::writer {

class ImageBuilder;

class Node {
 public:
  Node(ImageBuilder& builder, std::vector<Ref<QenN_Tensor>> inputs,
       std::vector<Ref<QenN_Tensor>> outputs);

  const Target& target() const;
  QenN_Net& net() const;
  int inputCount() const { return static_cast<int>(inputs_.size()); }
  QenN_Tensor& input(int index = 0) const { return net()[inputs_.at(index)]; }
  QenN_Tensor& output(int index = 0) const { return net()[outputs_.at(index)]; }
  Ref<QenN_Layer> layerRef() const { return layer_; }

  // The layer, with its defaults and its inputs and outputs.
  template <class Layer>
  Layer& makeLayer() {
    makeLayer(Layer::kClassId);
    return layer<Layer>();
  }
  void makeLayer(ClassId id);

  template <class Layer>
  Layer& layer() const {
    return net()[layer_.as<Layer>()];
  }

  // The layer with its tensors, as its OpEnv will see it.
  template <class Layer>
  Op<Layer> op() const {
    return {net(), layer_};
  }

  // The OpEnv, with its defaults.
  template <class Env>
  Env& makeEnv() {
    Env& made = *new (allocateEnv(sizeof(Env))) Env{};
    made.tag = ClassTag::of(Env::kClassId);
    return made;
  }

  // Has the engine choose and construct the CPU OpEnv, and says which class it took.
  ClassId chooseCpuEnv();

  template <class Env>
  Env& env() const {
    return net()[net()[layer_].env.template as<Env>()];
  }

  // Appends a param from values in N, C, D, H, W order. They are stored as half in a half net and
  // as float otherwise, padded as the device wants this layout.
  QenN_Tensor& addParam(std::span<const float> values, const Dims& dims, Layout layout);

  // One value for each channel. None stands for `channels` times `fallback`.
  QenN_Tensor& addChannelParam(std::span<const float> values, int channels, float fallback = 0.0F);

  // The slopes of prelu, one for each output channel. The other activations add nothing.
  void addSlopes(Activation activation, std::span<const float> slopes);

  // The same as addParam for elements that have their type already.
  QenN_Tensor& addTypedParam(std::span<const std::byte> elements, QenN_DataType type,
                             const Dims& dims, Layout layout);

  // A param in a packing of the OpEnv's own: the bytes are stored as they are.
  QenN_Tensor& addPackedParam(std::span<const std::byte> bytes, QenN_DataType type,
                              const Dims& dims, Layout layout);

  // Bytes in the param block that belong to no tensor.
  ParamOffset addParamBytes(std::span<const std::byte> bytes);

  // Scratch lives while this layer runs and overlaps none of its tensors. `field` lies in the
  // OpEnv and is filled in once the memory is planned.
  void reserveScratch(WorkspaceOffset& field, size_t bytes);       // CPU; 64-byte multiples
  void reserveBlock(int32_t& field, const QenN_Tensor& contents);  // OpenCL: the block's index

  // CPU scratch that keeps its contents from the net's create to its release.
  void reserveLastingScratch(WorkspaceOffset& field, size_t bytes);

  // Makes the CPU net's one convolution cache tensor at least this large.
  void reserveCache(size_t bytes);

  // Gives a record outside the graph, such as an OpEnv's intermediate, the type of the output and
  // the device's alignment words for `dims`.
  void formatLikeOutput(QenN_Tensor& record, const Dims& dims) const;

 private:
  void* allocateEnv(uint32_t bytes);

  ImageBuilder& builder_;
  std::vector<Ref<QenN_Tensor>> inputs_;
  std::vector<Ref<QenN_Tensor>> outputs_;
  std::vector<Ref<QenN_Tensor>> params_;
  Ref<QenN_Layer> layer_;
};

}  // namespace zephyl::nn::writer
