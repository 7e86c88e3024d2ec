// Moving data between the host and Vulkan tensors: host copies into and out of mappable buffers,
// the four-channel packing of planar data, one-off transfer commands on a context's command buffer
// B with the barriers they need, and params made from host data by their layout.
//
// Transfers leave every image they touch in GENERAL, the layout that the runtime's descriptors
// name, and end with a barrier that makes what they wrote visible to later compute shaders and to
// the host; a run that follows them needs nothing more.
#pragma once

#include <cstdint>

#include "nn/core/codes.h"
#include "nn/core/result.h"
#include "nn/gpu/vulkan/tensor.h"

namespace zephyl::nn {

// Command buffers and fences, each returning Vulkan's own result.
VkResult VulkanBeginCommandBuffer(VkCommandBuffer commandBuffer);
VkResult VulkanEndCommandBuffer(VkCommandBuffer commandBuffer);
// Unsignalled.
VkResult VulkanCreateFence(VkDevice device, VkFence* fence);
VkResult VulkanResetFence(VkDevice device, uint32_t count, const VkFence* fences);

// Makes shader and transfer writes of the range visible to later shaders, transfers and the host.
void VulkanBufferBarrier(VkCommandBuffer commandBuffer, VkBuffer buffer, VkDeviceSize offset,
                         VkDeviceSize size);
// A layout transition whose access masks follow the layouts: what the old one may have written is
// made available to what the new one is for.
void VulkanImageBarrier(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout oldLayout,
                        VkImageLayout newLayout);

// One-off transfers on command buffer B of a context: begin, record copies, then end, submit and
// wait. kRunFailed for an unknown context or a failed begin, end, submission or wait.
Result VulkanBeginTransfer(uint32_t contextIndex);
Result VulkanEndTransferAndWait(uint32_t contextIndex);
// Record into B between the two above. kBadArgument when a range or an extent exceeds a tensor,
// or a tensor is of the wrong kind. Regions start at offset 0; buffers hold texels tightly, x
// fastest, so that W x H x D texels of an image take W H D texel bytes of the buffer.
Result VulkanCopyBuffer(VulkanTensor* destination, VulkanTensor* source, uint64_t bytes,
                        uint32_t contextIndex);
Result VulkanCopyBufferToImage(VulkanTensor* source, VulkanTensor* image, uint32_t width,
                               uint32_t height, uint32_t depth, uint32_t contextIndex);
Result VulkanCopyImageToBuffer(VulkanTensor* destination, VulkanTensor* image, uint32_t width,
                               uint32_t height, uint32_t depth, uint32_t contextIndex);

// Host copies into and out of a mappable tensor, in elements of the type's size (its low four
// bits). The upload puts N items of C planes of H x W elements at items of pad4(C) planes, with
// zeros in the gap; the download reads items of pad4(C) planes of H rows of pad4(W) elements into
// dense N C H W. kBadArgument for a tensor that cannot be mapped or is too small.
Result VulkanUploadTensor(VulkanTensor* tensor, const void* host, int width, int height,
                          int channels, int batch, QenN_DataType type);
Result VulkanDownloadTensor(VulkanTensor* tensor, void* host, int width, int height, int channels,
                            int batch, QenN_DataType type);

// N planes of H x W 32-bit words into texels of four planes, [ceil(N / 4)][H][W][4], in a mappable
// buffer (an image's layout is the driver's, so images take the packed buffer by
// VulkanCopyBufferToImage); lanes beyond N get zeros. Unpack is the inverse. kBadArgument for a
// tensor that cannot be mapped or is too small.
Result VulkanPackIntoTensor(VulkanTensor* tensor, const void* host, int width, int height,
                            int planes);
Result VulkanUnpackFromTensor(void* host, VulkanTensor* tensor, int width, int height, int planes);

// A param's device tensor from host data, by the param's layout: planar (0), weights (1, 3, 15;
// grouped weights when group > 1), a vector (2) or 3-D weights (20), for float32, float16, uint8
// and int32. The data reaches device-local memory through a zero-padded staging buffer and a copy
// on context `contextIndex`. Null for another layout or type, dims below 1, or a failure.
//
// What the host holds, with s the element size and p4(x) x rounded up to a multiple of 4:
//   0:  N planes of H x W elements (packed into texels of four planes)
//   1, 3, 15: W H p4(C) p4(N) elements, already packed; grouped: W H C p4(N)
//   2:  N elements
//   20: W H D p4(C) p4(N) elements, already packed
struct VulkanParamShape {
  int width = 1;
  int height = 1;
  int depth = 1;
  int channels = 1;
  int batch = 1;
  int group = 1;
};
VulkanTensor* VulkanCreateTensorByLayout(const void* host, const VulkanParamShape& shape,
                                         Layout layout, QenN_DataType type, uint32_t contextIndex);
// The same as a device-local buffer in either mode, for a param that a shader reads as a table of
// words rather than as texels (a texel of an image cannot be indexed by word).
VulkanTensor* VulkanCreateParamBufferByLayout(const void* host, const VulkanParamShape& shape,
                                              Layout layout, QenN_DataType type,
                                              uint32_t contextIndex);
// The host bytes that a param of this shape, layout and type is made from; 0 for what
// VulkanCreateTensorByLayout refuses.
uint64_t VulkanParamHostBytes(const VulkanParamShape& shape, Layout layout, QenN_DataType type);

// IEEE half precision, to the nearest with ties to even; every NaN becomes 0x7FFF one way and the
// positive quiet NaN with all mantissa bits set the other.
uint16_t VulkanF32ToF16(float value);
float VulkanF16ToF32(uint16_t value);
void VulkanFloatToHalf(uint16_t* destination, const float* source, int count);
void VulkanHalfToFloat(float* destination, const uint16_t* source, int count);

}  // namespace zephyl::nn
