// Input and Output on Vulkan: one shader moves a caller's float buffer, planar or channel-last with
// the caller's alignments, into the net's first tensors, another moves the last ones out, by way
// of a host-visible staging buffer made at init for the planned size (and grown by a prepare that
// needs more).
//
// The first Input's prepare begins the net's recording and the last Output's ends it; the last
// Input's forward submits the whole run and waits, so that the Outputs' forwards only copy.
#pragma once

#include <array>
#include <cstdint>

#include "nn/core/io_layers.h"
#include "nn/gpu/vulkan/vk_env.h"

namespace zephyl::nn {

struct VkIoEnv {
  enum class Direction { kIn, kOut };

  ClassTag tag;
  VkStep step;
  Unaligned<VulkanTensor*> staging;
  uint32_t stagingBytes = 0;
  std::array<uint32_t, 7> reserved{};

  Result makeStaging(const CallerBuffer& planned);
  Result record(const CallerBuffer& caller, const QenN_Tensor& tensor, Direction direction);
  void releaseStaging();
};

static_assert(sizeof(VkIoEnv) == 60);
QENN_ASSERT_OFFSET(VkIoEnv, staging, 20);
QENN_ASSERT_OFFSET(VkIoEnv, stagingBytes, 28);

struct QenN_InputVkEnv : VkIoEnv {
  static constexpr ClassId kClassId = 0x25c;
  using Layer = QenN_InputLayer;

  Result init(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { releaseStaging(); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
};

struct QenN_OutputVkEnv : VkIoEnv {
  static constexpr ClassId kClassId = 0x260;
  using Layer = QenN_OutputLayer;

  Result init(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { releaseStaging(); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
};

}  // namespace zephyl::nn
