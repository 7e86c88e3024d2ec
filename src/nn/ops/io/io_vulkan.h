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
#include <tuple>

#include "nn/core/io_layers.h"
#include "nn/gpu/vulkan/vk_env.h"

namespace zephyl::nn {

enum class VkIoDirection { kIn, kOut };

// The float classes' record: the pipeline and the staging buffer.
struct VkIoPlainRecord {
  ClassTag tag;
  Unaligned<VulkanPipeline*> pipeline;
  Unaligned<VulkanTensor*> staging;

  auto runWords() { return std::tie(pipeline, staging); }
};
static_assert(sizeof(VkIoPlainRecord) == 20);
QENN_ASSERT_OFFSET(VkIoPlainRecord, pipeline, 4);
QENN_ASSERT_OFFSET(VkIoPlainRecord, staging, 12);

// The 8-bit classes' record keeps room for a second buffer between the two, which these moves
// never need, so it stays null.
struct VkIoQuantRecord {
  ClassTag tag;
  Unaligned<VulkanPipeline*> pipeline;
  Unaligned<VulkanTensor*> second;
  Unaligned<VulkanTensor*> staging;

  auto runWords() { return std::tie(pipeline, second, staging); }
};
static_assert(sizeof(VkIoQuantRecord) == 28);
QENN_ASSERT_OFFSET(VkIoQuantRecord, pipeline, 4);
QENN_ASSERT_OFFSET(VkIoQuantRecord, second, 12);
QENN_ASSERT_OFFSET(VkIoQuantRecord, staging, 20);

// The moves themselves, over either record.
template <class Record>
struct VkIoEnv : Record {
  using Direction = VkIoDirection;

  Result makeStaging(const CallerBuffer& planned, QenN_DataType type, Direction direction);
  Result makePipeline(const QenN_Net& net, const QenN_Tensor& tensor, Direction direction);
  Result record(const CallerBuffer& caller, const QenN_Tensor& tensor, Direction direction);
  void releaseStaging();
};

// The float classes and the 8-bit ones, which the chooser tells apart, share these bodies.
template <ClassId Id, class Record>
struct InputVkEnvOf : VkIoEnv<Record> {
  static constexpr ClassId kClassId = Id;
  using Layer = QenN_InputLayer;

  Result init(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { this->releaseStaging(); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
};

template <ClassId Id, class Record>
struct OutputVkEnvOf : VkIoEnv<Record> {
  static constexpr ClassId kClassId = Id;
  using Layer = QenN_OutputLayer;

  Result init(const Op<Layer>& op);
  void uninit(const Op<Layer>& /*op*/) { this->releaseStaging(); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
};

using QenN_InputVkEnv = InputVkEnvOf<0x25c, VkIoPlainRecord>;
using QenN_OutputVkEnv = OutputVkEnvOf<0x260, VkIoPlainRecord>;
using QenN_InputQuantVkEnv = InputVkEnvOf<0x424, VkIoQuantRecord>;
using QenN_OutputQuantVkEnv = OutputVkEnvOf<0x425, VkIoQuantRecord>;
static_assert(sizeof(QenN_InputVkEnv) == 20 && sizeof(QenN_OutputVkEnv) == 20);
static_assert(sizeof(QenN_InputQuantVkEnv) == 28 && sizeof(QenN_OutputQuantVkEnv) == 28);

}  // namespace zephyl::nn
