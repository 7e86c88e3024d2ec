// Input and Output on Vulkan: one shader moves a caller's buffer, planar or channel-last with
// the caller's alignments (or an NV21, NV12 or I420 frame of codes, as the CPU lays it out in a
// tensor of two channels), into the net's first tensors, another moves the last ones out, by way
// of a host-visible staging buffer made at init for the planned size (and grown by a prepare that
// needs more). Float tensors take float buffers; 8-bit ones, whose classes are their own, take
// buffers of their codes.
//
// The first Input's prepare begins the net's recording and the last Output's ends it; the last
// Input's forward submits the whole run and waits, so that the Outputs' forwards only copy.
#pragma once

#include <cstdint>

#include "nn/core/io_layers.h"
#include "nn/gpu/vulkan/vk_env.h"

namespace zephyl::nn {

struct VkIoEnv {
  enum class Direction { kIn, kOut };

  ClassTag tag;
  // The step's spare words, at 12, are where the record keeps a second buffer; none is needed.
  VkStep step;
  Unaligned<VulkanTensor*> staging;

  Result makeStaging(const CallerBuffer& planned, QenN_DataType type, Direction direction);
  Result record(const CallerBuffer& caller, const QenN_Tensor& tensor, Direction direction);
  void releaseStaging();
};

static_assert(sizeof(VkIoEnv) == 28);
QENN_ASSERT_OFFSET(VkIoEnv, step, 4);
QENN_ASSERT_OFFSET(VkIoEnv, staging, 20);

// The float classes and the 8-bit ones, which the chooser tells apart, share these bodies.
template <ClassId Id>
struct InputVkEnvOf : VkIoEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = QenN_InputLayer;

  Result init(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { releaseStaging(); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
};

template <ClassId Id>
struct OutputVkEnvOf : VkIoEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = QenN_OutputLayer;

  Result init(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { releaseStaging(); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
};

using QenN_InputVkEnv = InputVkEnvOf<0x25c>;
using QenN_OutputVkEnv = OutputVkEnvOf<0x260>;
using QenN_InputQuantVkEnv = InputVkEnvOf<0x424>;
using QenN_OutputQuantVkEnv = OutputVkEnvOf<0x425>;

}  // namespace zephyl::nn
