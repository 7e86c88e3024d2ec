// An arena image and its param block while they are being written. The arena is a living one: the
// engine's own constructors, shape rules and chooser work in it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "netwriter/device_writer.h"

namespace zephyl::nn::writer {

class ImageBuilder {
 public:
  // The arena never moves, so it is given room for this many layers and tensors at the start.
  ImageBuilder(const Target& target, size_t objectCount);

  QenN_Net& net() { return *reinterpret_cast<QenN_Net*>(arena_.data()); }
  const Target& target() const { return target_; }
  const DeviceWriter& device() const { return device_; }

  Ref<QenN_Tensor> addTensor();
  Ref<QenN_Tensor> addActivation(const Format& format);
  void setList(TensorRefs& list, std::span<const Ref<QenN_Tensor>> tensors);
  ParamOffset addParamBytes(std::span<const std::byte> bytes);

  // The two stages of a layer: its record and output shapes, then its OpEnv.
  void describe(const Operation& operation, Node& node);
  void bind(const Operation& operation, Node& node, LayerVector& list);

  // For the layer being bound. `field` is a word of its OpEnv.
  void reserveScratch(void* field, const BlockShape& shape);
  void reserveLastingScratch(void* field, const BlockShape& shape);  // for the net's whole life
  void reserveCache(size_t bytes);

  // Applies the formats' own alignment words again, which the CPU chooser overwrites.
  void restoreAlignments();

  // Plans the memory, completes the header and cuts the image to its size.
  Model finish();

 private:
  struct Lifetime {
    Ref<QenN_Tensor> tensor;
    Format format;
    int first = 0;
    int last = 0;
  };
  struct ScratchRequest {
    void* field;
    MemoryRequest memory;
  };

  void addCacheTensor();
  void writeMemoryPlan();
  void restoreClassIds();
  std::vector<std::byte> storedImage();

  Target target_;
  const DeviceWriter& device_;
  std::vector<std::byte> arena_;
  std::vector<std::byte> params_;
  std::map<uint32_t, Lifetime> activations_;  // by arena offset
  std::vector<ScratchRequest> scratch_;
  std::vector<Ref<QenN_Layer>> layers_;  // those bound so far; their count is the clock of the plan
  size_t cacheBytes_ = 0;
};

}  // namespace zephyl::nn::writer
