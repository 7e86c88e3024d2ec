// The device memory behind an engine tensor: a 3-D image of four-channel texels in image mode, a
// storage buffer of the same texels in buffer mode, or a plain buffer (params, staging).
//
// A texel holds four consecutive channels. Texel (x, y, z) of a W x H activation with C channels,
// batch N and depth D is the pixel (x, y) of channels 4 (z mod C4) to 4 (z mod C4) + 3 at depth and
// batch z div C4, with C4 = ceil(C / 4); in buffer mode it is element (z H + y) W + x. Lanes beyond
// C hold whatever was written last and reach no result.
#pragma once

#include <cstdint>

#include "nn/core/codes.h"
#include "platform/vulkan_loader.h"

namespace zephyl::nn {

// How a dispatch uses a tensor; the barrier tracker turns it into barriers.
enum class VulkanAccess : uint32_t { kConstant = 0, kRead = 1, kWritten = 2 };

// Extent of an activation's memory, in texels.
struct VulkanExtent {
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t slices = 1;  // N D ceil(C / 4)

  uint64_t texels() const { return uint64_t{width} * height * slices; }
};

class VulkanTensor {
 public:
  enum class Kind : uint32_t { kBuffer, kImage };

  // The makers and the destroyer, below.
  friend VulkanTensor* VulkanCreateTensor(QenN_DataType type, VulkanExtent extent);
  friend VulkanTensor* VulkanCreateBuffer(uint64_t bytes, bool hostVisible);
  friend void VulkanDestroyTensor(VulkanTensor* tensor);

  VulkanTensor(const VulkanTensor&) = delete;
  VulkanTensor& operator=(const VulkanTensor&) = delete;
  ~VulkanTensor();

  Kind kind() const { return kind_; }
  QenN_DataType dataType() const { return type_; }
  VulkanExtent extent() const { return extent_; }
  uint64_t byteSize() const { return bytes_; }
  VkBuffer buffer() const { return buffer_; }
  VkImageView view() const { return view_; }
  VkImage image() const { return image_; }  // null for a buffer

  // Null for memory that the host cannot see.
  void* map();
  void unmap();

  // Sets every byte of the memory, padding and all, where the host can reach it; false where it
  // cannot. For tests, which fill memory with NaN before a run.
  bool fillBytes(uint8_t value);

  // Records the barriers that a dispatch's use needs after what the same recording did before.
  void track(VkCommandBuffer commands, uint64_t recording, VulkanAccess access);

 private:
  VulkanTensor() = default;
  bool allocate(VkMemoryRequirements needs, VkMemoryPropertyFlags flags);

  Kind kind_ = Kind::kBuffer;
  QenN_DataType type_ = QenN_DataType::kUint8;
  VulkanExtent extent_;
  uint64_t bytes_ = 0;
  bool hostVisible_ = false;
  bool hostReachable_ = false;  // the memory type is host-visible, whatever was asked for
  uint64_t allocated_ = 0;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkImage image_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  void* mapped_ = nullptr;

  // The tracker's view, valid within the recording numbered `recording_`.
  uint64_t recording_ = 0;
  VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  bool unsyncedWrite_ = false;
  bool unsyncedRead_ = false;
};

// An activation for the runtime's mode, of float32, float16 or 8-bit code texels; null for another
// type or a failure.
VulkanTensor* VulkanCreateTensor(QenN_DataType type, VulkanExtent extent);
// A storage buffer of `bytes`, mappable when `hostVisible` (else device-local).
VulkanTensor* VulkanCreateBuffer(uint64_t bytes, bool hostVisible);
// A host-visible storage buffer with these bytes, and zeros up to `bytes` when that is more.
VulkanTensor* VulkanCreateTensorFromHost(const void* host, uint64_t size, uint64_t bytes);
// Nothing for null.
void VulkanDestroyTensor(VulkanTensor* tensor);

// Bytes of one texel of an activation of this type: 16 for float, 8 for half, 4 for 8-bit codes.
uint32_t vulkanTexelBytes(QenN_DataType type);

}  // namespace zephyl::nn
