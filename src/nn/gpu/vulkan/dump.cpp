#include "nn/gpu/vulkan/dump.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nn/core/half.h"
#include "nn/gpu/vulkan/runtime.h"

namespace zephyl::nn {
namespace {

using vulkan::vk;

// Dumps go through the command buffers of the first net's context.
constexpr uint32_t kDumpContext = 1;

// The files of each kind of dump are numbered apart.
enum class DumpKind : uint32_t { kImage, kBuffer, kCodes, kQuantImage, kQuantBuffer, kCount };

// The number of the next file of a kind; it moves on once that file is written.
int32_t& counter(DumpKind kind) {
  static std::array<int32_t, static_cast<size_t>(DumpKind::kCount)> counters{};
  return counters[static_cast<size_t>(kind)];
}

struct TensorDeleter {
  void operator()(VulkanTensor* tensor) const { VulkanDestroyTensor(tensor); }
};
using OwnedTensor = std::unique_ptr<VulkanTensor, TensorDeleter>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct Shape {
  int64_t w, h, d, c, n;
  int64_t c4() const { return (c + 3) / 4; }
  int64_t texels() const { return w * h * d * n * c4(); }
};

// The tensor's memory, texel by texel in the order x, y, z, in host-visible staging: null when
// Vulkan fails. Whatever happens, the staging is given back with its owner.
OwnedTensor readBack(const VulkanTensor& tensor) {
  VulkanCommandContext* context = vulkanContext(kDumpContext);
  if (context == nullptr) return nullptr;
  OwnedTensor staging(VulkanCreateBuffer(tensor.byteSize(), true));
  if (staging == nullptr) return nullptr;
  const VkCommandBuffer commands = context->commandBufferB;
  const VkCommandBufferBeginInfo begin = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  if (vk().vkResetCommandBuffer(commands, 0) != VK_SUCCESS ||
      vk().vkBeginCommandBuffer(commands, &begin) != VK_SUCCESS) {
    return nullptr;
  }
  // What shaders, copies or the host wrote before is there for the copy.
  const VkMemoryBarrier before = {
      VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr,
      VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_HOST_WRITE_BIT,
      VK_ACCESS_TRANSFER_READ_BIT};
  vk().vkCmdPipelineBarrier(commands,
                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &before, 0, nullptr, 0, nullptr);
  if (tensor.kind() == VulkanTensor::Kind::kImage) {
    // A run or a transfer leaves its images in GENERAL, where they are copied from. One that
    // neither has touched is still in its first layout and holds nothing defined: it moves to
    // GENERAL first, which every later recording starts from anyway.
    if (tensor.layout() == VK_IMAGE_LAYOUT_UNDEFINED) {
      const VkImageMemoryBarrier settle = {
          .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
          .srcAccessMask = 0,
          .dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT,
          .oldLayout = VK_IMAGE_LAYOUT_UNDEFINED,
          .newLayout = VK_IMAGE_LAYOUT_GENERAL,
          .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
          .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
          .image = tensor.image(),
          .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
      };
      vk().vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                &settle);
    }
    const VulkanExtent extent = tensor.extent();
    const VkBufferImageCopy region = {
        .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
        .imageExtent = {extent.width, extent.height, extent.slices},
    };
    vk().vkCmdCopyImageToBuffer(commands, tensor.image(), VK_IMAGE_LAYOUT_GENERAL,
                                staging->buffer(), 1, &region);
  } else {
    const VkBufferCopy region = {0, 0, tensor.byteSize()};
    vk().vkCmdCopyBuffer(commands, tensor.buffer(), staging->buffer(), 1, &region);
  }
  const VkBufferMemoryBarrier after = {
      .sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER,
      .srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT,
      .dstAccessMask = VK_ACCESS_HOST_READ_BIT,
      .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .buffer = staging->buffer(),
      .offset = 0,
      .size = VK_WHOLE_SIZE,
  };
  vk().vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                            0, nullptr, 1, &after, 0, nullptr);
  if (vk().vkEndCommandBuffer(commands) != VK_SUCCESS ||
      !VulkanSubmitAndWaitQueue(commands, context->fence)) {
    return nullptr;
  }
  return staging;
}

// Writes every value, read by `value` (texel index, lane) from the mapped staging. The staging
// holds at least the shape's texels.
template <class Value>
void writeValues(DumpKind kind, std::string_view name, const Shape& s, Value value) {
  const std::string path =
      "./vulkan_dump/" + std::to_string(counter(kind)) + "_" + std::string(name) + ".txt";
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (file == nullptr) {
    std::printf("open out file error\n");
    return;
  }
  for (int64_t n = 0; n < s.n; ++n) {
    for (int64_t c = 0; c < s.c; ++c) {
      for (int64_t d = 0; d < s.d; ++d) {
        for (int64_t h = 0; h < s.h; ++h) {
          for (int64_t w = 0; w < s.w; ++w) {
            const int64_t z = (n * s.d + d) * s.c4() + c / 4;
            std::fprintf(file.get(), "%.6f\n", value((z * s.h + h) * s.w + w, c % 4));
          }
        }
      }
    }
  }
  ++counter(kind);
}

// The staging of a tensor that holds the shape in texels of `texelBytes`, or null.
OwnedTensor stagingFor(const VulkanTensor* tensor, const Shape& s, uint32_t texelBytes) {
  const bool sized = s.w > 0 && s.h > 0 && s.d > 0 && s.c > 0 && s.n > 0;
  if (tensor == nullptr || !sized ||
      static_cast<uint64_t>(s.texels()) * texelBytes > tensor->byteSize()) {
    return nullptr;
  }
  return readBack(*tensor);
}

void dumpFloats(VulkanTensor* tensor, const Shape& s, QenN_DataType type, std::string_view name,
                DumpKind kind) {
  if (type != QenN_DataType::kFloat32 && type != QenN_DataType::kFloat16) return;
  const OwnedTensor staging = stagingFor(tensor, s, vulkanTexelBytes(type));
  if (staging == nullptr) return;
  const void* mapped = staging->map();
  if (mapped == nullptr) return;
  if (type == QenN_DataType::kFloat16) {
    const auto* halves = static_cast<const uint16_t*>(mapped);
    writeValues(kind, name, s,
                [&](int64_t texel, int64_t lane) { return halfToFloat(halves[4 * texel + lane]); });
  } else {
    const auto* floats = static_cast<const float*>(mapped);
    writeValues(kind, name, s,
                [&](int64_t texel, int64_t lane) { return floats[4 * texel + lane]; });
  }
}

DumpKind pathOf(const VulkanTensor* tensor, DumpKind image, DumpKind buffer) {
  return tensor != nullptr && tensor->kind() == VulkanTensor::Kind::kImage ? image : buffer;
}

}  // namespace

void VulkanDumpTensor(VulkanTensor* tensor, int32_t w, int32_t h, int32_t d, int32_t c, int32_t n,
                      int32_t /*reserved*/, QenN_DataType type, std::string_view name) {
  dumpFloats(tensor, {w, h, d, c, n}, type, name,
             pathOf(tensor, DumpKind::kImage, DumpKind::kBuffer));
}

void VulkanDumpTensorQuant(VulkanTensor* tensor, int32_t w, int32_t h, int32_t d, int32_t c,
                           int32_t n, int32_t /*reserved*/, QenN_DataType type, int32_t zeroPoint,
                           std::string_view name, float scale) {
  const Shape s = {w, h, d, c, n};
  if (type != QenN_DataType::kUint8) {
    dumpFloats(tensor, s, type, name,
               pathOf(tensor, DumpKind::kQuantImage, DumpKind::kQuantBuffer));
    return;
  }
  const OwnedTensor staging = stagingFor(tensor, s, vulkanTexelBytes(type));
  if (staging == nullptr) return;
  const auto* codes = static_cast<const uint8_t*>(staging->map());
  if (codes == nullptr) return;
  writeValues(DumpKind::kCodes, name, s, [&](int64_t texel, int64_t lane) {
    return static_cast<float>(codes[4 * texel + lane] - zeroPoint) * scale;
  });
}

}  // namespace zephyl::nn
