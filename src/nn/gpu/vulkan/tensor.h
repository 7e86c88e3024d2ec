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

// The mark that a tensor keeps of the use its owner declared last: buffers know only read and
// written; images tell a constant (a param, never transitioned) from a read activation.
inline constexpr uint32_t kVulkanBufferRead = 0;
inline constexpr uint32_t kVulkanBufferWritten = 1;
inline constexpr uint32_t kVulkanImageRead = 2;
inline constexpr uint32_t kVulkanImageWritten = 3;
inline constexpr uint32_t kVulkanImageConstant = 4;

// Extent of an activation's memory, in texels.
struct VulkanExtent {
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t slices = 1;  // N D ceil(C / 4)

  uint64_t texels() const { return uint64_t{width} * height * slices; }
  constexpr bool operator==(const VulkanExtent&) const = default;
};

class VulkanTensor {
 public:
  enum class Kind : uint32_t { kBuffer, kImage };

  // The makers and the destroyer, below.
  friend VulkanTensor* VulkanCreateTensor(QenN_DataType type, VulkanExtent extent);
  friend VulkanTensor* VulkanCreateBuffer(uint64_t bytes, bool hostVisible);
  friend VulkanTensor* vulkanCreateImage(VkFormat format, QenN_DataType type, VulkanExtent extent);
  friend VulkanTensor* vulkanCreateParamBuffer(uint64_t bytes, QenN_DataType type, VkFormat format);
  friend void VulkanDestroyTensor(VulkanTensor* tensor);

  VulkanTensor(const VulkanTensor&) = delete;
  VulkanTensor& operator=(const VulkanTensor&) = delete;
  ~VulkanTensor();

  Kind kind() const { return kind_; }
  QenN_DataType dataType() const { return type_; }
  VulkanExtent extent() const { return extent_; }
  uint64_t byteSize() const { return bytes_; }
  VkBuffer buffer() const { return buffer_; }
  VkImage image() const { return image_; }
  VkImageView view() const { return view_; }
  // VK_FORMAT_UNDEFINED for a plain buffer, which no format describes.
  VkFormat format() const { return format_; }
  bool hostVisible() const { return hostVisible_; }
  // The properties of the memory type that the tensor's allocation took.
  VkMemoryPropertyFlags memoryFlags() const { return memoryFlags_; }

  // Records the use that the next dispatch makes (0 constant, 1 read, 2 written); higher modes
  // change nothing. The tracker treats a tensor marked written as written whatever its binding.
  void setAccess(uint32_t mode);
  uint32_t accessMark() const { return accessMark_; }

  // The layout that transfers leave an image in and that each recording starts from: GENERAL once
  // a copy has filled it, so that no recording discards what it holds; UNDEFINED before.
  VkImageLayout layout() const { return layout_; }
  void settle(VkImageLayout layout) { layout_ = restingLayout_ = layout; }

  // Null for memory that the host cannot see. A mapping lasts until unmap, which the tensor's
  // destruction does too.
  bool mapped() const { return mapped_ != nullptr; }
  void* map();
  void unmap();

  // Sets every byte of the memory, padding and all, where the host can reach it; false where it
  // cannot. For tests, which fill memory with NaN before a run.
  bool fillBytes(uint8_t value);
  // Likewise with a 4-byte pattern, repeated from the first byte; a trailing part takes its head.
  bool fillWords(uint32_t pattern);

  // Records the barriers that a dispatch's use needs after what the same recording did before.
  void track(VkCommandBuffer commands, uint64_t recording, VulkanAccess access);

 private:
  VulkanTensor() = default;
  bool allocate(VkMemoryRequirements needs, VkMemoryPropertyFlags flags);

  Kind kind_ = Kind::kBuffer;
  QenN_DataType type_ = QenN_DataType::kUint8;
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  uint32_t accessMark_ = 0;
  VulkanExtent extent_;
  uint64_t bytes_ = 0;
  bool hostVisible_ = false;
  bool hostReachable_ = false;  // the memory type is host-visible, whatever was asked for
  VkMemoryPropertyFlags memoryFlags_ = 0;
  uint64_t allocated_ = 0;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkImage image_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  void* mapped_ = nullptr;

  // The tracker's view, valid within the recording numbered `recording_`.
  uint64_t recording_ = 0;
  VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageLayout restingLayout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  bool unsyncedWrite_ = false;
  bool unsyncedRead_ = false;
};

// An activation for the runtime's mode, of float32, float16 or 8-bit code texels; null for another
// type or a failure.
VulkanTensor* VulkanCreateTensor(QenN_DataType type, VulkanExtent extent);
// A storage buffer of `bytes`, mappable when `hostVisible` (else device-local).
VulkanTensor* VulkanCreateBuffer(uint64_t bytes, bool hostVisible);
// Whether a dispatch can bind a storage buffer of this many bytes, as each binds an activation's
// or a staging buffer's whole; a larger one is invalid use too. Their sizes come from stored
// words, so this also bounds what a damaged image makes the device allocate.
bool VulkanBindsWhole(uint64_t bytes);
// A host-visible storage buffer with these bytes, and zeros up to `bytes` when that is more.
VulkanTensor* VulkanCreateTensorFromHost(const void* host, uint64_t size, uint64_t bytes);
// A 3-D image of `extent` texels in `format`, holding `type` (null for a failure or an extent
// beyond the device's limits). Its memory is device-local; transfers fill it.
VulkanTensor* vulkanCreateImage(VkFormat format, QenN_DataType type, VulkanExtent extent);
// A device-local buffer of `bytes` for a param of `type`, described by `format`.
VulkanTensor* vulkanCreateParamBuffer(uint64_t bytes, QenN_DataType type, VkFormat format);
// An image of W x H x ceil(C / 4) texels of four 32-bit unsigned words, for codes that a shader
// reads as whole words; `type` is what the words stand for.
VulkanTensor* VulkanCreateUintImage(uint32_t width, uint32_t height, uint32_t channels,
                                    QenN_DataType type);
// Nothing for null.
void VulkanDestroyTensor(VulkanTensor* tensor);
// The same, for buffers, under the name that their owners use.
void VulkanDestroyBuffer(VulkanTensor* tensor);

// The texel format of a type's activations: float32, float16, 8-bit codes and int32 texels of four
// channels; VK_FORMAT_UNDEFINED for any other type.
VkFormat vulkanFormatOf(QenN_DataType type);

// Thin entries over the tensor's own methods, for the plain-function callers; each does nothing
// for null.
void* VulkanMapTensor(VulkanTensor* tensor);
void VulkanUnmapTensor(VulkanTensor* tensor);
// The properties of the tensor's memory type; 0 for null.
VkMemoryPropertyFlags VulkanTensorMemoryFlags(const VulkanTensor* tensor);
uint32_t VulkanTensorGetWidth(const VulkanTensor* tensor);
uint32_t VulkanTensorGetHeight(const VulkanTensor* tensor);
// Mode 0 constant and 2 written pass as they are; every other value means read.
void VulkanTensorSetAccess(VulkanTensor* tensor, uint32_t mode);

// Bytes of one texel of an activation of this type: 16 for float, 8 for half, 4 for 8-bit codes.
uint32_t vulkanTexelBytes(QenN_DataType type);

}  // namespace zephyl::nn
