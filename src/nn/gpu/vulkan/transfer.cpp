/*
 * Fills Vulkan tensors from host memory and reads them back, either straight through a mapping or
 * with recorded copy commands. createByLayout joins the two ways: planParam works out sizes and
 * extent, HostView opens a staging buffer, movePlanes or a memcpy fills it, and a transfer on
 * command buffer B carries it to the device tensor. The copy functions check their arguments
 * before they record anything, and they need VulkanBeginTransfer before them and
 * VulkanEndTransferAndWait after them. The direct host copies record no commands, so GPU work on
 * the same buffer has to be finished before they are called.
 */
#include "nn/gpu/vulkan/transfer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "nn/core/half.h"
#include "nn/gpu/vulkan/runtime.h"

namespace zephyl::nn {
namespace {

using vulkan::vk;

// Host writes need no stage here: submitting a command buffer makes the host writes that came
// before it visible to the device.
constexpr VkPipelineStageFlags kWorkStages =
    VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
// Reads are left out because only writes have to be made available; waiting for earlier reads to
// finish is done by the stage masks alone.
constexpr VkAccessFlags kWrites = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;

// 5 gives 8 and 8 stays 8. The sum is taken in 64 bits, so an int near its maximum does not
// overflow.
uint64_t pad4(int64_t value) { return static_cast<uint64_t>((value + 3) / 4 * 4); }
// The number of four-lane texels that hold this many values: 5 gives 2.
uint64_t quads(int64_t value) { return static_cast<uint64_t>((value + 3) / 4); }
// A type code whose low four bits are zero gives 0, which callers have to refuse before they size
// anything by it.
uint32_t elementBytes(QenN_DataType type) { return static_cast<uint32_t>(type) & 15U; }

// What a layout may have been written by, and what it is entered for.
VkAccessFlags writtenIn(VkImageLayout layout) {
  switch (layout) {
    case VK_IMAGE_LAYOUT_GENERAL:
      return kWrites;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      return VK_ACCESS_TRANSFER_WRITE_BIT;
    default:
      return 0;  // undefined, or read-only: an execution dependency is enough
  }
}

// GENERAL is entered for shaders alone; a transfer that follows gets its own barrier from the copy
// functions.
VkAccessFlags usedIn(VkImageLayout layout) {
  switch (layout) {
    case VK_IMAGE_LAYOUT_GENERAL:
      return VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      return VK_ACCESS_TRANSFER_WRITE_BIT;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      return VK_ACCESS_TRANSFER_READ_BIT;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      return VK_ACCESS_SHADER_READ_BIT;
    default:
      return 0;
  }
}

// Earlier shaders and transfers, in this or an earlier submission, finish their writes and reads
// before the copies that follow touch the same memory.
void beforeTransfer(VkCommandBuffer commands) {
  // A global barrier names no resource, so one covers both the source and the destination of the
  // copy.
  const VkMemoryBarrier barrier = {
      .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER,
      .srcAccessMask = kWrites,
      .dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
  };
  vk().vkCmdPipelineBarrier(commands, kWorkStages, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier,
                            0, nullptr, 0, nullptr);
}

// Command buffer B of a context that is recording a transfer, or null.
VkCommandBuffer transferCommands(uint32_t contextIndex) {
  // This only looks the buffer up. It cannot tell whether VulkanBeginTransfer has run, so callers
  // have to keep that order.
  const VulkanCommandContext* context = vulkanContext(contextIndex);
  return context != nullptr ? context->commandBufferB : VK_NULL_HANDLE;
}

bool isBuffer(const VulkanTensor* tensor) {
  return tensor != nullptr && tensor->kind() == VulkanTensor::Kind::kBuffer;
}

bool isImage(const VulkanTensor* tensor) {
  return tensor != nullptr && tensor->kind() == VulkanTensor::Kind::kImage;
}

// The region of a copy between an image and a tightly packed buffer, or false when it does not fit.
bool regionOf(const VulkanTensor& buffer, const VulkanTensor& image, uint32_t width,
              uint32_t height, uint32_t depth, VkBufferImageCopy* region) {
  const VulkanExtent extent = image.extent();
  if (width == 0 || height == 0 || depth == 0 || width > extent.width || height > extent.height ||
      depth > extent.slices) {
    return false;
  }
  // The check above leaves an extent of at least 1 each way, so the divisor is not zero. An image
  // of 4 x 2 x 1 texels with 128 bytes has 16-byte texels, and a copy of 3 x 2 x 1 of them needs
  // 96 bytes of the buffer.
  const uint64_t texelBytes = image.byteSize() / extent.texels();
  // The zero row length and image height set below tell Vulkan that rows and slices follow each
  // other without gaps, which this size check takes for granted.
  if (uint64_t{width} * height * depth * texelBytes > buffer.byteSize()) return false;
  *region = {
      .bufferOffset = 0,
      .bufferRowLength = 0,
      .bufferImageHeight = 0,
      .imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1},
      .imageOffset = {0, 0, 0},
      .imageExtent = {width, height, depth},
  };
  return true;
}

// A mapping of a host-visible buffer for one copy; a mapping that its owner keeps stays open.
class HostView {
 public:
  // A null tensor or an image gives a view without bytes, so callers need only test holds().
  explicit HostView(VulkanTensor* tensor)
      : tensor_(isBuffer(tensor) ? tensor : nullptr),
        kept_(tensor_ != nullptr && tensor_->mapped()),
        bytes_(tensor_ != nullptr ? static_cast<std::byte*>(tensor_->map()) : nullptr) {}
  HostView(const HostView&) = delete;
  HostView& operator=(const HostView&) = delete;
  ~HostView() {
    // Unmapping a buffer that was mapped before this view would leave its owner with a dangling
    // pointer.
    if (bytes_ != nullptr && !kept_) tensor_->unmap();
  }

  std::byte* bytes() const { return bytes_; }
  // One test covers a null tensor, the wrong kind, a failed mapping and a buffer that is too
  // small.
  bool holds(uint64_t size) const { return bytes_ != nullptr && size <= tensor_->byteSize(); }

 private:
  // Members are initialised in this order, and it matters: kept_ has to be read before bytes_
  // calls map(), or the view could take its own mapping for the owner's and leave it open.
  VulkanTensor* tensor_;
  bool kept_;
  std::byte* bytes_;
};

// The size calculations cast dims to unsigned types, where a negative one would turn into a huge
// count.
bool positive(std::initializer_list<int> values) {
  return std::ranges::all_of(values, [](int value) { return value >= 1; });
}

// Element (n, h, w) of N planes goes to element (n mod 4) + 4 (W H (n div 4) + W h + w); lanes
// beyond N are zero. `Inverse` reads the texels back into planes.
template <class T, bool Inverse>
void movePlanes(T* texels, T* planes, int width, int height, int count) {
  const auto plane = static_cast<size_t>(width) * height;
  // The loop below never touches lanes beyond count, so they are cleared first: 5 planes of 2
  // pixels clear 16 elements and then write 10. The inverse must not clear, as the texels are its
  // source.
  if (!Inverse) std::fill_n(texels, pad4(count) * plane, T{});
  for (int n = 0; n < count; ++n) {
    // With W = 2, H = 1 and plane n = 4, n / 4 skips 1 * 2 * 4 = 8 elements and the lane is 0; the
    // pixel i = 1 adds 4, so the value lands at element 12.
    T* texel = texels + static_cast<size_t>(n / 4) * plane * 4 + n % 4;
    T* value = planes + static_cast<size_t>(n) * plane;
    for (size_t i = 0; i < plane; ++i) {
      if constexpr (Inverse) {
        value[i] = texel[4 * i];
      } else {
        texel[4 * i] = value[i];
      }
    }
  }
}

// Chooses an unsigned type by element size alone, because the move copies bits and converts
// nothing; half floats travel as uint16_t. A size other than 1 or 2 is taken as 4.
template <bool Inverse>
void movePlanes(void* texels, const void* planes, int width, int height, int count, uint32_t size) {
  void* other = const_cast<void*>(planes);  // written only when Inverse, where it is the target
  switch (size) {
    case 1:
      movePlanes<uint8_t, Inverse>(static_cast<uint8_t*>(texels), static_cast<uint8_t*>(other),
                                   width, height, count);
      break;
    case 2:
      movePlanes<uint16_t, Inverse>(static_cast<uint16_t*>(texels), static_cast<uint16_t*>(other),
                                    width, height, count);
      break;
    default:
      movePlanes<uint32_t, Inverse>(static_cast<uint32_t*>(texels), static_cast<uint32_t*>(other),
                                    width, height, count);
      break;
  }
}

// Where a param of a layout goes: its device tensor, the bytes that the host holds and whether
// they are planes to be packed.
struct ParamPlan {
  bool image = false;
  VkFormat format = VK_FORMAT_UNDEFINED;
  VulkanExtent extent;       // of the image
  uint64_t deviceBytes = 0;  // of the buffer, or of the image's texels
  // What is read from the caller's pointer. It may be less than deviceBytes, and the difference is
  // filled with zeros.
  uint64_t hostBytes = 0;
  bool planar = false;
};

// 3-D weights are kept out because they also count depth and take no notice of group.
bool isWeights(Layout layout) {
  return layout == Layout::kWeights || layout == Layout::kMatrix ||
         layout == Layout::kDeconvWeights;
}

// Extents are checked against the device when the image is made; here they only must not wrap.
bool fits32(uint64_t value) { return value >= 1 && value <= UINT32_MAX; }

// Expects dims that planFor has found to be at least 1. Fields are filled in before some of the
// refusals, so a plan means something only when this returns true.
bool planParam(const VulkanParamShape& shape, Layout layout, QenN_DataType type, bool images,
               ParamPlan* plan) {
  const uint64_t s = elementBytes(type);
  const uint64_t area =
      uint64_t{static_cast<uint32_t>(shape.width)} * static_cast<uint32_t>(shape.height);
  const uint64_t c4 = pad4(shape.channels);
  const uint64_t n4 = pad4(shape.batch);
  const VkFormat format = vulkanFormatOf(type);
  plan->image = images;
  plan->format = format;
  VulkanExtent extent;
  if (layout == Layout::kNchw) {
    plan->planar = true;
    // The planes are counted by batch, and channels plays no part. Five planes of 3 x 2 four-byte
    // elements are 120 host bytes and 8 * 6 * 4 = 192 device bytes, or an image of 3 x 2 x 2
    // texels.
    plan->hostBytes = uint64_t{static_cast<uint32_t>(shape.batch)} * area * s;
    plan->deviceBytes = n4 * area * s;
    // Texels of four planes at every pixel, in the packed order of the buffer form.
    extent = {static_cast<uint32_t>(shape.width), static_cast<uint32_t>(shape.height),
              static_cast<uint32_t>(quads(shape.batch))};
  } else if (layout == Layout::kVector) {
    plan->hostBytes = static_cast<uint64_t>(shape.batch) * s;
    // Five four-byte elements are 20 host bytes; they go into 32 bytes as an image of two texels,
    // or into 80 as a buffer. Either way they stay tight at the front with zeros after them.
    plan->deviceBytes = images ? n4 * s : 4 * static_cast<uint64_t>(shape.batch) * s;
    extent = {static_cast<uint32_t>(quads(shape.batch)), 1, 1};
  } else if (isWeights(layout) && shape.group > 1) {
    // The host rounds up only the batch here, not the channels. A 3 x 3 kernel with C = 1 and N =
    // 6 has 9 * 1 * 8 = 72 elements, which fill an image of 1 x 2 x 9 texels.
    const uint64_t rows = area * static_cast<uint64_t>(shape.channels) * n4;
    plan->hostBytes = rows * s;
    if (images) {
      plan->deviceBytes = plan->hostBytes;
      // The area becomes a 32-bit slice count, so a larger product is refused before the cast
      // could cut it.
      if (!fits32(area)) return false;
      extent = {static_cast<uint32_t>(shape.channels), static_cast<uint32_t>(quads(shape.batch)),
                static_cast<uint32_t>(area)};
    } else {
      // Grouped weights travel as float words whatever their type.
      plan->format = VK_FORMAT_R32G32B32A32_SFLOAT;
      // The buffer rounds the channels up as well and counts four bytes an element, so the 3 x 3
      // kernel with C = 1 and N = 6 gets 9 * 4 * 8 * 4 = 1152 bytes.
      plan->deviceBytes = area * c4 * n4 * sizeof(float);
    }
  } else if (isWeights(layout) || layout == Layout::kWeights3d) {
    const uint64_t slices =
        layout == Layout::kWeights3d ? area * static_cast<uint32_t>(shape.depth) : area;
    // The host data already has both paddings, so nothing is added on the way: a 1 x 1 kernel with
    // C = 6 and N = 5 is 8 * 8 = 64 elements on both sides.
    plan->hostBytes = slices * c4 * n4 * s;
    plan->deviceBytes = plan->hostBytes;
    if (!fits32(slices) || !fits32(c4)) return false;
    if (images && type == QenN_DataType::kUint8) {
      // A texel holds a block of four channels by four outputs, 16 codes.
      plan->format = VK_FORMAT_R32G32B32A32_UINT;
      // For C = 6 and N = 5 a slice is 2 x 2 texels of 16 bytes, the same 64 bytes that 8 x 2
      // texels of four codes would take.
      extent = {static_cast<uint32_t>(quads(shape.channels)),
                static_cast<uint32_t>(quads(shape.batch)), static_cast<uint32_t>(slices)};
    } else {
      extent = {static_cast<uint32_t>(c4), static_cast<uint32_t>(quads(shape.batch)),
                static_cast<uint32_t>(slices)};
    }
  } else {
    return false;
  }
  plan->extent = extent;
  return true;
}

}  // namespace

// No usage flags are set, so the recorded commands may be submitted again once they have finished.
VkResult VulkanBeginCommandBuffer(VkCommandBuffer commandBuffer) {
  const VkCommandBufferBeginInfo begin = {.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  return vk().vkBeginCommandBuffer(commandBuffer, &begin);
}

VkResult VulkanEndCommandBuffer(VkCommandBuffer commandBuffer) {
  return vk().vkEndCommandBuffer(commandBuffer);
}

VkResult VulkanCreateFence(VkDevice device, VkFence* fence) {
  const VkFenceCreateInfo info = {.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  return vk().vkCreateFence(device, &info, nullptr, fence);
}

// Vulkan requires that none of these fences belongs to a submission that is still running.
VkResult VulkanResetFence(VkDevice device, uint32_t count, const VkFence* fences) {
  return vk().vkResetFences(device, count, fences);
}

// The host stage and host read access let the CPU read the range after it has waited for the
// fence. The queue families are ignored because the buffer does not change owner. The size may be
// VK_WHOLE_SIZE.
void VulkanBufferBarrier(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                         VkDeviceSize size) {
  const VkBufferMemoryBarrier barrier = {
      .sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER,
      .srcAccessMask = kWrites,
      .dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                       VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT |
                       VK_ACCESS_HOST_READ_BIT,
      .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .buffer = buffer,
      .offset = offset,
      .size = size,
  };
  vk().vkCmdPipelineBarrier(commandBuffer, kWorkStages, kWorkStages | VK_PIPELINE_STAGE_HOST_BIT, 0,
                            0, nullptr, 1, &barrier, 0, nullptr);
}

// Passing UNDEFINED as the old layout allows the driver to drop the contents, so it suits only an
// image that is about to be overwritten in full. The range is one mip level and one layer; slices
// are depth, not layers.
void VulkanImageBarrier(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout oldLayout,
                        VkImageLayout newLayout) {
  const VkImageMemoryBarrier barrier = {
      .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
      .srcAccessMask = writtenIn(oldLayout),
      .dstAccessMask = usedIn(newLayout),
      .oldLayout = oldLayout,
      .newLayout = newLayout,
      .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
      .image = image,
      .subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
  };
  vk().vkCmdPipelineBarrier(commandBuffer, kWorkStages, kWorkStages, 0, 0, nullptr, 0, nullptr, 1,
                            &barrier);
}

// The reset drops whatever B held, and Vulkan forbids it while B is still executing. A transfer
// ended by VulkanEndTransferAndWait with kOk meets that condition.
Result VulkanBeginTransfer(uint32_t contextIndex) {
  const VkCommandBuffer commands = transferCommands(contextIndex);
  if (commands == VK_NULL_HANDLE || vk().vkResetCommandBuffer(commands, 0) != VK_SUCCESS ||
      VulkanBeginCommandBuffer(commands) != VK_SUCCESS) {
    return Result::kRunFailed;
  }
  return Result::kOk;
}

// A buffer that fails to end is not submitted. After kOk the device has finished the copies, so
// staging buffers may be destroyed and destinations read.
Result VulkanEndTransferAndWait(uint32_t contextIndex) {
  const VulkanCommandContext* context = vulkanContext(contextIndex);
  if (context == nullptr || VulkanEndCommandBuffer(context->commandBufferB) != VK_SUCCESS ||
      !VulkanSubmitAndWaitQueue(context->commandBufferB, context->fence)) {
    return Result::kRunFailed;
  }
  return Result::kOk;
}

// Both ranges start at 0, so the two tensors must be different buffers, as Vulkan forbids
// overlapping copies. A refusal leaves B as it was.
Result VulkanCopyBuffer(VulkanTensor* destination, VulkanTensor* source, uint64_t bytes,
                        uint32_t contextIndex) {
  const VkCommandBuffer commands = transferCommands(contextIndex);
  if (commands == VK_NULL_HANDLE || !isBuffer(destination) || !isBuffer(source) || bytes == 0 ||
      bytes > destination->byteSize() || bytes > source->byteSize()) {
    return Result::kBadArgument;
  }
  beforeTransfer(commands);
  const VkBufferCopy region = {0, 0, bytes};
  vk().vkCmdCopyBuffer(commands, source->buffer(), destination->buffer(), 1, &region);
  VulkanBufferBarrier(commands, destination->buffer(), 0, bytes);
  return Result::kOk;
}

Result VulkanCopyBufferToImage(VulkanTensor* source, VulkanTensor* image, uint32_t width,
                               uint32_t height, uint32_t depth, uint32_t contextIndex) {
  const VkCommandBuffer commands = transferCommands(contextIndex);
  VkBufferImageCopy region;
  if (commands == VK_NULL_HANDLE || !isBuffer(source) || !isImage(image) ||
      !regionOf(*source, *image, width, height, depth, &region)) {
    return Result::kBadArgument;
  }
  // A copy over the whole image needs none of what it held.
  const VulkanExtent extent = image->extent();
  // A partial copy has to start from the image's present layout, since UNDEFINED could lose the
  // texels outside the region.
  const bool whole = width == extent.width && height == extent.height && depth == extent.slices;
  beforeTransfer(commands);
  VulkanImageBarrier(commands, image->image(), whole ? VK_IMAGE_LAYOUT_UNDEFINED : image->layout(),
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  vk().vkCmdCopyBufferToImage(commands, source->buffer(), image->image(),
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  VulkanImageBarrier(commands, image->image(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_GENERAL);
  // The tensor is told its layout when the commands are recorded, not when they run, so later
  // commands that rely on it have to be submitted after these.
  image->settle(VK_IMAGE_LAYOUT_GENERAL);
  return Result::kOk;
}

Result VulkanCopyImageToBuffer(VulkanTensor* destination, VulkanTensor* image, uint32_t width,
                               uint32_t height, uint32_t depth, uint32_t contextIndex) {
  const VkCommandBuffer commands = transferCommands(contextIndex);
  VkBufferImageCopy region;
  if (commands == VK_NULL_HANDLE || !isBuffer(destination) || !isImage(image) ||
      !regionOf(*destination, *image, width, height, depth, &region)) {
    return Result::kBadArgument;
  }
  beforeTransfer(commands);
  // The texels have to survive this transition, so it starts from the layout that the tensor
  // reports, never from a substituted UNDEFINED.
  VulkanImageBarrier(commands, image->image(), image->layout(),
                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  vk().vkCmdCopyImageToBuffer(commands, image->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              destination->buffer(), 1, &region);
  VulkanImageBarrier(commands, image->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                     VK_IMAGE_LAYOUT_GENERAL);
  image->settle(VK_IMAGE_LAYOUT_GENERAL);
  VulkanBufferBarrier(commands, destination->buffer(), 0, VK_WHOLE_SIZE);
  return Result::kOk;
}

Result VulkanUploadTensor(VulkanTensor* tensor, const void* host, int width, int height,
                          int channels, int batch, QenN_DataType type) {
  if (host == nullptr || !positive({width, height, channels, batch})) return Result::kBadArgument;
  const uint64_t s = elementBytes(type);
  const uint64_t plane = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
  const uint64_t item = plane * static_cast<uint64_t>(channels) * s;
  // Three channels of 2 x 2 four-byte elements are 48 bytes in the host and 64 in the tensor, so
  // item 1 is read at 48 and written at 64, after 16 bytes of zeros.
  const uint64_t slot = plane * pad4(channels) * s;
  const HostView view(tensor);
  // An element size of 0 would make the slot 0, which any mapped buffer holds, so it is refused
  // separately.
  if (s == 0 || !view.holds(slot * static_cast<uint64_t>(batch))) return Result::kBadArgument;
  const auto* from = static_cast<const std::byte*>(host);
  for (uint64_t n = 0; n < static_cast<uint64_t>(batch); ++n) {
    std::memcpy(view.bytes() + n * slot, from + n * item, item);
    std::memset(view.bytes() + n * slot + item, 0, slot - item);
  }
  return Result::kOk;
}

Result VulkanDownloadTensor(VulkanTensor* tensor, void* host, int width, int height, int channels,
                            int batch, QenN_DataType type) {
  if (host == nullptr || !positive({width, height, channels, batch})) return Result::kBadArgument;
  const uint64_t s = elementBytes(type);
  const uint64_t row = static_cast<uint64_t>(width) * s;
  // Rows are padded here but not in VulkanUploadTensor, so the two are inverses only when the
  // width is a multiple of 4. With a width of 5 and four-byte elements, 20 bytes are taken from
  // every 32.
  const uint64_t pitch = pad4(width) * s;
  const uint64_t plane = pitch * static_cast<uint64_t>(height);
  const uint64_t slot = plane * pad4(channels);
  const HostView view(tensor);
  if (s == 0 || !view.holds(slot * static_cast<uint64_t>(batch))) return Result::kBadArgument;
  auto* to = static_cast<std::byte*>(host);
  const uint64_t item = row * static_cast<uint64_t>(height) * static_cast<uint64_t>(channels);
  for (uint64_t n = 0; n < static_cast<uint64_t>(batch); ++n) {
    const std::byte* source = view.bytes() + n * slot;
    std::byte* target = to + n * item;
    if (row == pitch) {
      std::memcpy(target, source, item);  // rows without a gap
      continue;
    }
    // Stopping after C * H rows leaves out the planes that pad C up to a multiple of 4; the next
    // item starts at the next slot.
    for (uint64_t r = 0; r < static_cast<uint64_t>(channels) * static_cast<uint64_t>(height); ++r) {
      std::memcpy(target + r * row, source + r * pitch, row);
    }
  }
  return Result::kOk;
}

Result VulkanPackIntoTensor(VulkanTensor* tensor, const void* host, int width, int height,
                            int planes) {
  if (host == nullptr || !positive({width, height, planes})) return Result::kBadArgument;
  const HostView view(tensor);
  // The whole padded size must fit, because packing also writes the empty lanes: 5 planes of 3 x 2
  // words take 120 host bytes but 192 here.
  const uint64_t bytes = pad4(planes) * static_cast<uint64_t>(width) * height * sizeof(uint32_t);
  if (!view.holds(bytes)) return Result::kBadArgument;
  movePlanes<false>(view.bytes(), host, width, height, planes, sizeof(uint32_t));
  return Result::kOk;
}

Result VulkanUnpackFromTensor(void* host, VulkanTensor* tensor, int width, int height, int planes) {
  if (host == nullptr || !positive({width, height, planes})) return Result::kBadArgument;
  const HostView view(tensor);
  const uint64_t bytes = pad4(planes) * static_cast<uint64_t>(width) * height * sizeof(uint32_t);
  if (!view.holds(bytes)) return Result::kBadArgument;
  // The host pointer becomes const only to share the signature; movePlanes casts that away and
  // writes through it.
  movePlanes<true>(view.bytes(), host, width, height, planes, sizeof(uint32_t));
  return Result::kOk;
}

namespace {

// The plan of a param, null for what no layout here describes.
bool planFor(const VulkanParamShape& shape, Layout layout, QenN_DataType type, bool images,
             ParamPlan* plan) {
  // The order matters: planParam casts the dims to unsigned and may run only after they are known
  // to be positive. The group is not checked, and a value below 2 means ungrouped.
  return vulkanFormatOf(type) != VK_FORMAT_UNDEFINED &&
         positive({shape.width, shape.height, shape.depth, shape.channels, shape.batch}) &&
         planParam(shape, layout, type, images, plan);
}

VulkanTensor* createByLayout(const void* host, const VulkanParamShape& shape, Layout layout,
                             QenN_DataType type, uint32_t contextIndex, bool images) {
  ParamPlan plan;
  if (host == nullptr || !planFor(shape, layout, type, images, &plan) ||
      vulkanContext(contextIndex) == nullptr) {
    return nullptr;
  }
  // The deleters free both tensors on every early return below. The staging buffer also goes on
  // success, which is allowed because the transfer has been waited for by then.
  std::unique_ptr<VulkanTensor, void (*)(VulkanTensor*)> device(
      plan.image ? vulkanCreateImage(plan.format, type, plan.extent)
                 : vulkanCreateParamBuffer(plan.deviceBytes, type, plan.format),
      VulkanDestroyTensor);
  if (device == nullptr) return nullptr;
  // For an image the staging size is the image's own byte size, so that the copy of its full
  // extent passes the check in regionOf.
  const uint64_t stagingBytes = plan.image ? device->byteSize() : plan.deviceBytes;
  std::unique_ptr<VulkanTensor, void (*)(VulkanTensor*)> staging(
      VulkanCreateBuffer(stagingBytes, true), VulkanDestroyTensor);
  if (staging == nullptr) return nullptr;
  {
    const HostView view(staging.get());
    // Taking the larger of the two sizes keeps the read of host data and the zero fill both inside
    // the mapping.
    if (!view.holds(std::max(plan.hostBytes, stagingBytes))) return nullptr;
    if (plan.planar) {
      movePlanes<false>(view.bytes(), host, shape.width, shape.height, shape.batch,
                        elementBytes(type));
    } else {
      std::memcpy(view.bytes(), host, plan.hostBytes);
      std::memset(view.bytes() + plan.hostBytes, 0, stagingBytes - plan.hostBytes);
    }
  }
  if (VulkanBeginTransfer(contextIndex) != Result::kOk) return nullptr;
  const VulkanExtent extent = plan.image ? device->extent() : VulkanExtent{};
  const Result copied =
      plan.image ? VulkanCopyBufferToImage(staging.get(), device.get(), extent.width, extent.height,
                                           extent.slices, contextIndex)
                 : VulkanCopyBuffer(device.get(), staging.get(), stagingBytes, contextIndex);
  // The transfer is ended even when the copy was refused, so B is not left recording; both results
  // are judged afterwards.
  const Result ran = VulkanEndTransferAndWait(contextIndex);
  if (copied != Result::kOk || ran != Result::kOk) return nullptr;
  // The caller now owns the tensor and has to release it with VulkanDestroyTensor.
  return device.release();
}

}  // namespace

VulkanTensor* VulkanCreateTensorByLayout(const void* host, const VulkanParamShape& shape,
                                         Layout layout, QenN_DataType type, uint32_t contextIndex) {
  return createByLayout(host, shape, layout, type, contextIndex, VulkanIsImageMode() != 0);
}

VulkanTensor* VulkanCreateParamBufferByLayout(const void* host, const VulkanParamShape& shape,
                                              Layout layout, QenN_DataType type,
                                              uint32_t contextIndex) {
  return createByLayout(host, shape, layout, type, contextIndex, false);
}

// Nothing is created on the device. The byte count is the same for images and buffers; the mode
// matters only for what is refused.
uint64_t VulkanParamHostBytes(const VulkanParamShape& shape, Layout layout, QenN_DataType type) {
  ParamPlan plan;
  return planFor(shape, layout, type, VulkanIsImageMode() != 0, &plan) ? plan.hostBytes : 0;
}

uint16_t VulkanF32ToF16(float value) { return floatToHalf(value); }

float VulkanF16ToF32(uint16_t value) {
  constexpr uint16_t kExponent = 0x7C00;
  constexpr uint32_t kQuietNan = 0x7FFFFFFFU;
  // Exponent bits all set with a non-zero mantissa mean NaN, so 0x7E00 is caught here, while
  // infinity, 0x7C00, goes on to halfToFloat.
  if ((value & kExponent) == kExponent && (value & 0x3FFU) != 0) {
    return std::bit_cast<float>(kQuietNan);
  }
  return halfToFloat(value);
}

// A negative count is treated as 0, which leaves the destination untouched.
void VulkanFloatToHalf(uint16_t* destination, const float* source, int count) {
  std::transform(source, source + std::max(count, 0), destination, VulkanF32ToF16);
}

void VulkanHalfToFloat(float* destination, const uint16_t* source, int count) {
  std::transform(source, source + std::max(count, 0), destination, VulkanF16ToF32);
}

}  // namespace zephyl::nn
