// Instance, group and layer normalisation on OpenCL: a statistics kernel fills two small float
// buffers of the OpEnv, then a normalisation kernel reads them (the rule in instance_norm.h).
// Instance norm and its multiply-add form can keep the buffers in the net's external buffer, and
// reuse statistics computed in an earlier run.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/core/activation.h"
#include "nn/core/tensor.h"
#include "nn/gpu/opencl/arguments.h"
#include "nn/ops/norm/instance_norm.h"

namespace zephyl::nn {

// The two buffers of statistics: the means, and 1 / sqrt(var + eps).
struct StatisticRecords {
  // Made or reused by init; views of the external buffer after the hook. No larger than `input`.
  Result create(const QenN_Tensor& input);
  void destroy();
  // Whether each holds `count` entries at its pitch; a record stored smaller would be overrun.
  bool hold(int64_t count) const;
  // Makes both views of the external buffer at these byte offsets.
  Result moveInto(const QenN_Net& net, uint32_t meanOffset, uint32_t deviationOffset);
  static int32_t pitchOf(const QenN_Tensor& record) {
    return record.alignment[0] * record.alignment[1];
  }

  QenN_Tensor* mean;
  QenN_Tensor* deviation;
};

// Instance norm (0x118, statistics per channel) and group norm (0x137, per group of channels).
template <class LayerType, ClassId Id>
struct StatisticsOclEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = LayerType;

  ClassTag tag;
  OclStep statistics;
  OclStep normalise;
  std::array<uint32_t, 36> reserved148{};
  QenN_Tensor mean;
  std::array<uint32_t, 56> reserved404{};
  QenN_Tensor deviation;
  std::array<uint32_t, 2> reserved740{};
  Activation activation = Activation::kNone;  // relu6 as relu with a limit of 6
  float relux_max = kNoLimit;
  std::array<uint32_t, 2> externalOffsets{};  // bytes into the external buffer: mean, deviation
  std::array<uint32_t, 28> reserved764{};

  Result createKernels(const Op<Layer>& op);
  std::array<OclStep*, 2> steps() { return {&statistics, &normalise}; }
  auto runWords() { return std::tie(mean, deviation); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
  Result hook(const Op<Layer>& op);

  StatisticRecords records() { return {&mean, &deviation}; }
  DeviceActivation fused() const { return {activation, relux_max}; }
};

using QenN_InstanceNormOclEnv = StatisticsOclEnv<QenN_InstanceNormLayer, 0x118>;
using QenN_GroupNormOclEnv = StatisticsOclEnv<QenN_GroupNormLayer, 0x137>;
static_assert(sizeof(QenN_InstanceNormOclEnv) == 876);
QENN_ASSERT_OFFSET(QenN_InstanceNormOclEnv, normalise, 76);
QENN_ASSERT_OFFSET(QenN_InstanceNormOclEnv, mean, 292);
QENN_ASSERT_OFFSET(QenN_InstanceNormOclEnv, deviation, 628);
QENN_ASSERT_OFFSET(QenN_InstanceNormOclEnv, activation, 748);
QENN_ASSERT_OFFSET(QenN_InstanceNormOclEnv, externalOffsets, 756);

// Serves the instance-norm layer: its affine flag (offset 36) doubles as the selector. 0 normalises
// every row along W (and applies no weights); otherwise statistics per `groups` of channels, with
// weights when the flag says so.
struct QenN_LayerNormOclEnv {
  static constexpr ClassId kClassId = 0x38C;
  using Layer = QenN_InstanceNormLayer;

  ClassTag tag;
  OclStep statistics;
  OclStep normalise;
  QenN_Tensor mean;
  QenN_Tensor deviation;
  Activation activation = Activation::kNone;
  float relux_max = kNoLimit;
  uint32_t groups = 1;
  std::array<uint32_t, 31> reserved{};

  bool alongRows(const Op<Layer>& op) const { return op.layer.affine == 0; }
  Result createKernels(const Op<Layer>& op);
  std::array<OclStep*, 2> steps() { return {&statistics, &normalise}; }
  auto runWords() { return std::tie(mean, deviation); }
  Result prepare(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);

  StatisticRecords records() { return {&mean, &deviation}; }
  DeviceActivation fused() const { return {activation, relux_max}; }
};
static_assert(sizeof(QenN_LayerNormOclEnv) == 508);
QENN_ASSERT_OFFSET(QenN_LayerNormOclEnv, mean, 148);
QENN_ASSERT_OFFSET(QenN_LayerNormOclEnv, activation, 372);
QENN_ASSERT_OFFSET(QenN_LayerNormOclEnv, groups, 380);

struct QenN_InstanceNormMadOclEnv {
  static constexpr ClassId kClassId = 0x348;
  using Layer = QenN_InstanceNormMadLayer;

  ClassTag tag;
  OclStep statistics;
  OclStep mad;
  QenN_Tensor mean;
  QenN_Tensor deviation;
  std::array<uint32_t, 2> externalOffsets{};
  Activation relu_flag = Activation::kNone;
  float relux_max = kNoLimit;
  std::array<uint32_t, 32> reserved{};

  Result createKernels(const Op<Layer>& op);
  std::array<OclStep*, 2> steps() { return {&statistics, &mad}; }
  auto runWords() { return std::tie(mean, deviation); }
  Result prepare(const Op<Layer>& op);
  Result forward(const Op<Layer>& op);
  void uninit(const Op<Layer>& op);
  Result hook(const Op<Layer>& op);

  StatisticRecords records() { return {&mean, &deviation}; }
  DeviceActivation fused() const { return {relu_flag, relux_max}; }
};
static_assert(sizeof(QenN_InstanceNormMadOclEnv) == 516);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadOclEnv, externalOffsets, 372);
QENN_ASSERT_OFFSET(QenN_InstanceNormMadOclEnv, relu_flag, 380);

// The record of `count` statistics, as the writer stores it.
QenN_Tensor statisticRecord(int64_t count);

}  // namespace zephyl::nn
