/*
 * Builds variant names and looks them up in the table that the build embeds, comparing each file
 * name without its extension.
 */
#include "nn/gpu/vulkan/shader_table.h"

#include "nn/gpu/vulkan/runtime.h"

namespace zephyl {
EmbeddedFiles engineShaderFiles();  // made by the build
}  // namespace zephyl

namespace zephyl::nn {

EmbeddedFiles vulkanShaderFiles() { return engineShaderFiles(); }

std::string vulkanShaderName(std::string_view base, QenN_DataType type, bool imageMode) {
  std::string name(base);
  name += imageMode ? "_image" : "_buffer";
  if (type == QenN_DataType::kFloat16) name += "_half_sa";
  return name;
}

uint32_t VulkanFindShaderModule(std::string_view name) {
  if (!vulkanTestHooks().hiddenShader.empty() && name == vulkanTestHooks().hiddenShader) {
    return UINT32_MAX;
  }
  const EmbeddedFiles files = vulkanShaderFiles();
  for (uint32_t i = 0; i < files.size(); ++i) {
    const std::string_view file = files[i].name;
    // The length test makes the match exact: conv_image is also the head of
    // conv_image_half_sa.spv, but 10 + 4 is not 22, so that file is passed over.
    if (file.size() == name.size() + 4 && file.starts_with(name) && file.ends_with(".spv")) {
      return i;
    }
  }
  return UINT32_MAX;
}

}  // namespace zephyl::nn
