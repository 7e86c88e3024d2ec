/*
 * Makes, fills, maps and destroys the device memory behind tensors, and records the barriers
 * between dispatches that share one. The makers create the Vulkan object, ask what memory it
 * needs, allocate and bind it; when a step fails they delete the half-built tensor and return
 * null. An owner declares a use with setAccess, and track weighs that mark and the binding's
 * access against what the recording has done so far. The device comes from the runtime, which must
 * therefore outlive its tensors.
 */
#include "nn/gpu/vulkan/tensor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nn/gpu/vulkan/runtime.h"

namespace zephyl::nn {
namespace {

using vulkan::vk;

constexpr VkBufferUsageFlags kBufferUsage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                            VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                            VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;

// Whether the device can hold an image of this extent at all; beyond it creation is invalid use,
// not a failure that Vulkan would report.
bool fitsDevice(VulkanExtent extent) {
  VkPhysicalDeviceProperties properties;
  vk().vkGetPhysicalDeviceProperties(vulkanRuntime().physicalDevice, &properties);
  const uint32_t limit = properties.limits.maxImageDimension3D;
  return extent.width >= 1 && extent.height >= 1 && extent.slices >= 1 && extent.width <= limit &&
         extent.height <= limit && extent.slices <= limit;
}

}  // namespace

bool VulkanBindsWhole(uint64_t bytes) {
  VkPhysicalDeviceProperties properties;
  vk().vkGetPhysicalDeviceProperties(vulkanRuntime().physicalDevice, &properties);
  return bytes <= properties.limits.maxStorageBufferRange;
}

namespace {

// Goes by format, not by type as vulkanTexelBytes does, because the two can differ:
// VulkanCreateUintImage may label an image kUint8 while its texels are four 32-bit words, 16 bytes
// and not 4.
uint32_t texelBytesOf(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8G8B8A8_UINT:
      return 4;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
      return 8;
    default:
      return 16;
  }
}

// Marks by mode for images: constant, read, written.
constexpr uint32_t kImageMarks[] = {kVulkanImageConstant, kVulkanImageRead, kVulkanImageWritten};

}  // namespace

VkFormat vulkanFormatOf(QenN_DataType type) {
  switch (type) {
    case QenN_DataType::kFloat32:
      return VK_FORMAT_R32G32B32A32_SFLOAT;
    case QenN_DataType::kFloat16:
      return VK_FORMAT_R16G16B16A16_SFLOAT;
    case QenN_DataType::kUint8:
      return VK_FORMAT_R8G8B8A8_UINT;
    case QenN_DataType::kInt32:
      return VK_FORMAT_R32G32B32A32_SINT;
    default:
      return VK_FORMAT_UNDEFINED;
  }
}

uint32_t vulkanTexelBytes(QenN_DataType type) {
  switch (type) {
    case QenN_DataType::kFloat16:
      return 8;
    case QenN_DataType::kUint8:
      return 4;
    default:
      return 16;
  }
}

bool VulkanTensor::allocate(VkMemoryRequirements needs, VkMemoryPropertyFlags flags) {
  const uint32_t type = vulkanMemoryType(needs.memoryTypeBits, flags);
  if (type == UINT32_MAX) return false;
  const VkMemoryAllocateInfo info = {
      .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
      .allocationSize = needs.size,
      .memoryTypeIndex = type,
  };
  // The type found may have more properties than were asked for: a device-local request can land
  // in host-visible memory. fillWords goes by what was found, map by what was requested. The size
  // kept is the driver's, which may exceed bytes_.
  const VkMemoryPropertyFlags found = vulkanRuntime().memory.memoryTypes[type].propertyFlags;
  hostReachable_ = (found & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
  memoryFlags_ = found;
  allocated_ = needs.size;
  return vk().vkAllocateMemory(vulkanRuntime().device, &info, nullptr, &memory_) == VK_SUCCESS;
}

// The product copies the byte into all four places: 0xFF gives 0xFFFFFFFF, which reads as a NaN in
// both float32 and float16.
bool VulkanTensor::fillBytes(uint8_t value) { return fillWords(value * 0x01010101U); }

bool VulkanTensor::fillWords(uint32_t pattern) {
  // Vulkan forbids mapping memory that is already mapped, so a tensor that its owner has mapped is
  // refused.
  if (!hostReachable_ || mapped_ != nullptr) return false;
  void* bytes = nullptr;
  const VkDevice device = vulkanRuntime().device;
  if (vk().vkMapMemory(device, memory_, 0, VK_WHOLE_SIZE, 0, &bytes) != VK_SUCCESS) return false;
  auto* target = static_cast<uint8_t*>(bytes);
  for (uint64_t i = 0; i < allocated_; i += 4) {
    // With 10 bytes allocated, the steps at 0 and 4 copy four bytes and the step at 8 copies two,
    // so nothing is written past the end.
    std::memcpy(target + i, &pattern, std::min<uint64_t>(4, allocated_ - i));
  }
  vk().vkUnmapMemory(device, memory_);
  return true;
}

VulkanTensor* VulkanCreateBuffer(uint64_t bytes, bool hostVisible) {
  VulkanTensor* tensor = new (std::nothrow) VulkanTensor;
  if (tensor == nullptr) return nullptr;
  // Vulkan has no zero-sized buffers, so an empty request becomes 4 bytes, and byteSize then
  // reports 4.
  tensor->bytes_ = bytes != 0 ? bytes : 4;
  tensor->hostVisible_ = hostVisible;
  const VkDevice device = vulkanRuntime().device;
  const VkBufferCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
      .size = tensor->bytes_,
      .usage = kBufferUsage,
      .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
  };
  VkMemoryRequirements needs;
  const VkMemoryPropertyFlags flags =
      hostVisible ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                  : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  bool made = vk().vkCreateBuffer(device, &info, nullptr, &tensor->buffer_) == VK_SUCCESS;
  if (made) {
    vk().vkGetBufferMemoryRequirements(device, tensor->buffer_, &needs);
    made = tensor->allocate(needs, flags) &&
           vk().vkBindBufferMemory(device, tensor->buffer_, tensor->memory_, 0) == VK_SUCCESS;
  }
  if (!made) {
    VulkanDestroyTensor(tensor);
    return nullptr;
  }
  return tensor;
}

// With size 10 and bytes 16 the buffer takes 16 bytes, 10 copied and 6 zeroed. With both 0 it
// takes the minimum of 4, all zeroed, and host is not read, so it may be null.
VulkanTensor* VulkanCreateTensorFromHost(const void* host, uint64_t size, uint64_t bytes) {
  VulkanTensor* tensor = VulkanCreateBuffer(std::max(size, bytes), true);
  if (tensor == nullptr) return nullptr;
  auto* mapped = static_cast<std::byte*>(tensor->map());
  if (mapped == nullptr) {
    VulkanDestroyTensor(tensor);
    return nullptr;
  }
  if (size != 0) std::memcpy(mapped, host, size);
  std::memset(mapped + size, 0, tensor->byteSize() - size);
  tensor->unmap();
  return tensor;
}

VulkanTensor* VulkanCreateTensor(QenN_DataType type, VulkanExtent extent) {
  const VkFormat format = vulkanFormatOf(type);
  if (format == VK_FORMAT_UNDEFINED) return nullptr;
  if (VulkanIsImageMode() != 0) return vulkanCreateImage(format, type, extent);
  // An extent of 10 x 20 x 3 in float16 is 600 texels of 8 bytes, 4800 in all. The range check
  // comes before the buffer is made, so an unbindable size allocates nothing.
  const uint64_t bytes = extent.texels() * vulkanTexelBytes(type);
  if (!VulkanBindsWhole(bytes)) return nullptr;
  VulkanTensor* tensor = VulkanCreateBuffer(bytes, false);
  if (tensor != nullptr) {
    tensor->type_ = type;
    tensor->format_ = format;
    tensor->extent_ = extent;
  }
  return tensor;
}

VulkanTensor* vulkanCreateParamBuffer(uint64_t bytes, QenN_DataType type, VkFormat format) {
  VulkanTensor* tensor = VulkanCreateBuffer(bytes, false);
  if (tensor != nullptr) {
    tensor->type_ = type;
    tensor->format_ = format;
  }
  return tensor;
}

VulkanTensor* vulkanCreateImage(VkFormat format, QenN_DataType type, VulkanExtent extent) {
  if (format == VK_FORMAT_UNDEFINED || !fitsDevice(extent)) return nullptr;
  VulkanTensor* tensor = new (std::nothrow) VulkanTensor;
  if (tensor == nullptr) return nullptr;
  tensor->kind_ = VulkanTensor::Kind::kImage;
  tensor->type_ = type;
  tensor->format_ = format;
  // The member's default of 0 is the buffer's read mark and none of the image marks, so an image
  // must set its own.
  tensor->accessMark_ = kVulkanImageRead;
  tensor->extent_ = extent;
  tensor->bytes_ = extent.texels() * texelBytesOf(format);
  const VkDevice device = vulkanRuntime().device;
  // Optimal tiling leaves the texel order to the driver, so the host cannot address texels
  // directly. The initial layout matches the one layout_ starts from, which tells track to
  // transition the image.
  const VkImageCreateInfo info = {
      .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
      .imageType = VK_IMAGE_TYPE_3D,
      .format = format,
      .extent = {extent.width, extent.height, extent.slices},
      .mipLevels = 1,
      .arrayLayers = 1,
      .samples = VK_SAMPLE_COUNT_1_BIT,
      .tiling = VK_IMAGE_TILING_OPTIMAL,
      .usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
               VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
      .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
      .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
  };
  bool made = vk().vkCreateImage(device, &info, nullptr, &tensor->image_) == VK_SUCCESS;
  if (made) {
    VkMemoryRequirements needs;
    vk().vkGetImageMemoryRequirements(device, tensor->image_, &needs);
    made = tensor->allocate(needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) &&
           vk().vkBindImageMemory(device, tensor->image_, tensor->memory_, 0) == VK_SUCCESS;
  }
  if (made) {
    // The view comes last because Vulkan requires the image to have its memory bound before a view
    // of it is made.
    const VkImageViewCreateInfo view = {
        .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
        .image = tensor->image_,
        .viewType = VK_IMAGE_VIEW_TYPE_3D,
        .format = format,
        .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
    };
    made = vk().vkCreateImageView(device, &view, nullptr, &tensor->view_) == VK_SUCCESS;
  }
  if (!made) {
    VulkanDestroyTensor(tensor);
    return nullptr;
  }
  return tensor;
}

VulkanTensor* VulkanCreateUintImage(uint32_t width, uint32_t height, uint32_t channels,
                                    QenN_DataType type) {
  if (vulkanFormatOf(type) == VK_FORMAT_UNDEFINED) return nullptr;
  // Rounds up to whole texels: 5 channels take (5 + 3) / 4 = 2 slices. The type serves as a label
  // only, as the format is fixed.
  return vulkanCreateImage(VK_FORMAT_R32G32B32A32_UINT, type, {width, height, (channels + 3) / 4});
}

void VulkanDestroyTensor(VulkanTensor* tensor) { delete tensor; }
void VulkanDestroyBuffer(VulkanTensor* tensor) { VulkanDestroyTensor(tensor); }

void* VulkanMapTensor(VulkanTensor* tensor) { return tensor != nullptr ? tensor->map() : nullptr; }
void VulkanUnmapTensor(VulkanTensor* tensor) {
  if (tensor != nullptr) tensor->unmap();
}
VkMemoryPropertyFlags VulkanTensorMemoryFlags(const VulkanTensor* tensor) {
  return tensor != nullptr ? tensor->memoryFlags() : 0;
}
uint32_t VulkanTensorGetWidth(const VulkanTensor* tensor) {
  return tensor != nullptr ? tensor->extent().width : 0;
}
uint32_t VulkanTensorGetHeight(const VulkanTensor* tensor) {
  return tensor != nullptr ? tensor->extent().height : 0;
}

// Unlike setAccess, which ignores a mode above 2, this turns it into a read: 7 replaces a written
// mark with a read one here and leaves it alone there.
void VulkanTensorSetAccess(VulkanTensor* tensor, uint32_t mode) {
  if (tensor == nullptr) return;
  const auto access =
      mode == 0 || mode == 2 ? static_cast<VulkanAccess>(mode) : VulkanAccess::kRead;
  tensor->setAccess(static_cast<uint32_t>(access));
}

void VulkanTensor::setAccess(uint32_t mode) {
  constexpr auto kWritten = static_cast<uint32_t>(VulkanAccess::kWritten);
  if (mode > kWritten) return;
  if (kind_ == Kind::kImage) {
    accessMark_ = kImageMarks[mode];
  } else {
    accessMark_ = mode == kWritten ? kVulkanBufferWritten : kVulkanBufferRead;
  }
}

// Nothing here waits for the device, so no submitted command may still use the tensor. The view
// goes before its image, and the memory after the object bound to it.
VulkanTensor::~VulkanTensor() {
  const VkDevice device = vulkanRuntime().device;
  if (mapped_ != nullptr) unmap();
  if (view_ != VK_NULL_HANDLE) vk().vkDestroyImageView(device, view_, nullptr);
  if (image_ != VK_NULL_HANDLE) vk().vkDestroyImage(device, image_, nullptr);
  if (buffer_ != VK_NULL_HANDLE) vk().vkDestroyBuffer(device, buffer_, nullptr);
  if (memory_ != VK_NULL_HANDLE) vk().vkFreeMemory(device, memory_, nullptr);
}

// A second call returns the same pointer, and mappings are not counted: one unmap ends it for
// every holder.
void* VulkanTensor::map() {
  if (!hostVisible_ || kind_ != Kind::kBuffer) return nullptr;
  if (mapped_ == nullptr && vk().vkMapMemory(vulkanRuntime().device, memory_, 0, VK_WHOLE_SIZE, 0,
                                             &mapped_) != VK_SUCCESS) {
    mapped_ = nullptr;
  }
  return mapped_;
}

void VulkanTensor::unmap() {
  if (mapped_ == nullptr) return;
  vk().vkUnmapMemory(vulkanRuntime().device, memory_);
  mapped_ = nullptr;
}

// Call this before the dispatch is recorded, since the barrier must precede it. For an image still
// UNDEFINED that is written, read, read and written, the first call records a layout transition,
// the second a write-to-read barrier, the third nothing, the fourth a barrier against the reads.
void VulkanTensor::track(VkCommandBuffer commands, uint64_t recording, VulkanAccess access) {
  if (recording_ != recording) {
    // Each run of a recording starts after the last one has ended; images start afresh.
    recording_ = recording;
    layout_ = restingLayout_;
    unsyncedWrite_ = unsyncedRead_ = false;
  }
  // A constant counts as a read. The mark can only strengthen the binding's access: a tensor
  // marked written but bound as read is tracked as a write.
  const bool markedWritten =
      accessMark_ == (kind_ == Kind::kImage ? kVulkanImageWritten : kVulkanBufferWritten);
  const bool writes = access == VulkanAccess::kWritten || markedWritten;
  const bool needsLayout = kind_ == Kind::kImage && layout_ == VK_IMAGE_LAYOUT_UNDEFINED;
  // Reads that follow reads need no order; a write must wait for earlier reads and writes, a read
  // only for an earlier write.
  const bool hazard = unsyncedWrite_ || (writes && unsyncedRead_);
  if (needsLayout || hazard) {
    // After reads alone there is nothing to make visible, so waiting for the stage is enough and
    // the source mask stays 0.
    const VkAccessFlags before = unsyncedWrite_ ? VK_ACCESS_SHADER_WRITE_BIT : 0;
    const VkAccessFlags after =
        writes ? VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_SHADER_READ_BIT;
    const VkPipelineStageFlags source = needsLayout && !hazard
                                            ? VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT
                                            : VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    if (kind_ == Kind::kImage) {
      const VkImageMemoryBarrier barrier = {
          .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
          .srcAccessMask = before,
          .dstAccessMask = after,
          .oldLayout = layout_,
          .newLayout = VK_IMAGE_LAYOUT_GENERAL,
          .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
          .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
          .image = image_,
          .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
      };
      vk().vkCmdPipelineBarrier(commands, source, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0,
                                nullptr, 0, nullptr, 1, &barrier);
      layout_ = VK_IMAGE_LAYOUT_GENERAL;
    } else {
      const VkBufferMemoryBarrier barrier = {
          .sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER,
          .srcAccessMask = before,
          .dstAccessMask = after,
          .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
          .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
          .buffer = buffer_,
          .offset = 0,
          .size = VK_WHOLE_SIZE,
      };
      vk().vkCmdPipelineBarrier(commands, source, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0,
                                nullptr, 1, &barrier, 0, nullptr);
    }
    // The barrier covers the compute work after it, so earlier uses are settled; what follows
    // notes this dispatch's own use for the next call.
    unsyncedWrite_ = unsyncedRead_ = false;
  }
  if (writes) {
    unsyncedWrite_ = true;
  } else {
    unsyncedRead_ = true;
  }
}

}  // namespace zephyl::nn
