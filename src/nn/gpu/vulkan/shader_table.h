// The engine's compute shaders, compiled to SPIR-V when the library is built and embedded in it.
//
// Every shader source is compiled once for each memory mode and precision; a variant's name is
// the source's name, then "_image" in image mode or "_buffer" in buffer mode, then "_half_sa" for
// half precision.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nn/core/codes.h"
#include "platform/embedded.h"

namespace zephyl::nn {

EmbeddedFiles vulkanShaderFiles();

// The variant of `base` for the runtime's mode and for `type`.
std::string vulkanShaderName(std::string_view base, QenN_DataType type, bool imageMode);

// The position of a variant in the table, and of its module in the runtime; UINT32_MAX for none.
uint32_t VulkanFindShaderModule(std::string_view name);

}  // namespace zephyl::nn
