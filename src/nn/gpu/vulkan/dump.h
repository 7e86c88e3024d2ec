// Debug dumps of a Vulkan tensor: its values as text, one "%.6f" a line, in the order batch,
// channel, depth, row, column, in the file "./vulkan_dump/<count>_<name>.txt" of the working
// folder, which the program does not create. Each kind of dump counts its files from 0. Meant for
// one thread at a time; a tensor that no run has written gives whatever its memory holds.
#pragma once

#include <cstdint>
#include <string_view>

#include "nn/core/codes.h"
#include "nn/gpu/vulkan/tensor.h"

namespace zephyl::nn {

// An activation of W x H x D with C channels and N items, of float32 or float16 as `type` says.
// Nothing for a null tensor, or for a size or type that the tensor cannot hold; "open out file
// error" when the file cannot be made.
void VulkanDumpTensor(VulkanTensor* tensor, int32_t w, int32_t h, int32_t d, int32_t c, int32_t n,
                      int32_t reserved, QenN_DataType type, std::string_view name);
// The same for 8-bit codes (type kUint8), written as (code - zeroPoint) x scale; other types are
// dumped as by VulkanDumpTensor, under counts of their own.
void VulkanDumpTensorQuant(VulkanTensor* tensor, int32_t w, int32_t h, int32_t d, int32_t c,
                           int32_t n, int32_t reserved, QenN_DataType type, int32_t zeroPoint,
                           std::string_view name, float scale);

}  // namespace zephyl::nn
