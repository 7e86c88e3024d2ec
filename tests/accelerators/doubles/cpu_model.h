// A sub-net as the runtime doubles keep it: a CPU net of this engine, made from a container of
// two blocks (the arena image and the param block, each length a u32 before them).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "nn/kivo.h"

namespace zephyl::nn::doubles {

struct CpuModel {
  std::vector<std::byte> image;
  std::vector<std::byte> params;
  std::vector<std::byte> workspace;
  QenN_Net* net = nullptr;

  CpuModel() = default;
  CpuModel(const CpuModel&) = delete;
  CpuModel& operator=(const CpuModel&) = delete;
  ~CpuModel() {
    if (net != nullptr) static_cast<void>(Kivo_Net_Destroy(net));
  }

  // Null for a container that is not whole or a net that does not start.
  static std::unique_ptr<CpuModel> open(const void* data, uint32_t length) {
    uint32_t sizes[2] = {};
    if (data == nullptr || length < sizeof sizes) return nullptr;
    std::memcpy(sizes, data, sizeof sizes);
    if (uint64_t{sizes[0]} + sizes[1] > length - sizeof sizes) return nullptr;
    auto made = std::make_unique<CpuModel>();
    const auto* bytes = static_cast<const std::byte*>(data) + sizeof sizes;
    made->image.assign(bytes, bytes + sizes[0]);
    made->params.assign(bytes + sizes[0], bytes + sizes[0] + sizes[1]);
    made->workspace.resize(Kivo_Net_Query(made->image.data(), kQueryWorkspaceSize));
    const Result result = Kivo_Net_Create(&made->net, made->image.data(), sizes[0],
                                          made->params.data(), sizes[1], made->workspace.data(),
                                          static_cast<uint32_t>(made->workspace.size()), nullptr);
    if (result != Result::kOk) made->net = nullptr;
    return made->net != nullptr ? std::move(made) : nullptr;
  }

  // Binds the buffers as the net's inputs and outputs, and runs it.
  template <class Descriptor>
  int run(const Descriptor* inputs, uint32_t inputCount, const Descriptor* outputs,
          uint32_t outputCount) {
    for (uint32_t i = 0; i < inputCount; ++i) Kivo_Net_SetInputData(net, i, inputs[i].data);
    for (uint32_t i = 0; i < outputCount; ++i) Kivo_Net_SetOutputData(net, i, outputs[i].data);
    return static_cast<int>(Kivo_Net_Forward(net, nullptr));
  }
};

}  // namespace zephyl::nn::doubles
