// A partial run computes some outputs from some inputs and skips the layers that do not lie
// between. It needs the extended interface at feature level 2.
#pragma once

#include <cstdint>

#include "nn/core/net.h"
#include "nn/core/result.h"

namespace zephyl::nn {

// The search works in three arrays in the workspace, behind the bytes that back ends keep there.
inline constexpr uint32_t kPartialRunScratchStart = 128;

constexpr uint32_t partialRunArrayBytes(uint32_t layerCount) {
  return alignUp(layerCount * 4, 128);
}

constexpr uint32_t partialRunWorkspaceBytes(uint32_t layerCount) {
  return kPartialRunScratchStart + 3 * partialRunArrayBytes(layerCount);
}

// Fills the net's partial lists; after a failure they are as they were. Each scratch array has one
// entry for every layer. kListOverflow also means that an output needs an input not chosen.
Result QenN_BuildPartialLists(QenN_Net& net, const uint32_t* inputs, uint32_t inputCount,
                              const uint32_t* outputs, uint32_t outputCount, Ref<QenN_Layer>* stack,
                              Ref<QenN_Layer>* visited, Ref<QenN_Layer>* done);

// Builds the lists and has every later forward use them. kNoMemory for too small a workspace.
Result QenN_SetPartialRun(QenN_Net& net, const uint32_t* inputs, uint32_t inputCount,
                          const uint32_t* outputs, uint32_t outputCount);

}  // namespace zephyl::nn
