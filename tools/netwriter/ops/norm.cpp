/*
 * Fills nodes for the normalizations, the reductions and argmax and argmin. Each `describe` writes
 * a layer record; the bind methods then make the environment and add params, scratch or statistic
 * records. The OpenCL forms of instance, group and layer norm share the helpers at the top, and
 * differ mainly in how many means and deviations they count. `Reduction::bindOpenCl` reads the
 * layer that `describe` made, so it must run second.
 */
#include "netwriter/ops/norm.h"

#include "nn/ops/norm/instance_norm.h"
#include "nn/ops/norm/instance_norm_opencl.h"
#include "nn/ops/norm/normalize.h"
#include "nn/ops/norm/normalize_nn.h"
#include "nn/ops/norm/normalize_vulkan.h"

namespace zephyl::nn::writer {
namespace {

// Sub-buffers of the external buffer must begin at multiples of this many bytes.
constexpr uint32_t kSubBufferAlignment = 128;

// Weight and bias, ones and zeros if there are none, then the slopes: the OpenCL kernels find the
// slopes as the third param.
// With `oneParam` the weight alone, which the kernels read as the bias too.
void addOpenClParams(Node& node, std::span<const float> weight, std::span<const float> bias,
                     Activation activation, std::span<const float> slopes, bool oneParam = false) {
  const int channels = node.output().dims.c;
  // Params are left out only if nothing would read them. Prelu alone still gets the ones and
  // zeros, which keep its slopes in their place.
  if (weight.empty() && bias.empty() && activation != Activation::kPrelu) return;
  node.addChannelParam(weight, channels, 1.0F);
  if (!oneParam) node.addChannelParam(bias, channels, 0.0F);
  node.addSlopes(activation, slopes);
}

template <class Env>
void setActivation(Env& env, Activation activation) {
  const DeviceActivation device = deviceActivation(activation);
  // Environments name the field for the activation's code in two ways; the test runs at compile
  // time, so one helper serves both.
  if constexpr (requires { env.relu_flag; }) {
    env.relu_flag = device.code;
  } else {
    env.activation = device.code;
  }
  env.relux_max = device.limit;
}

template <class Env>
void setRecords(Env& env, int64_t count) {
  // Mean and deviation have the same count, and so equal records.
  env.mean = env.deviation = statisticRecord(count);
  if constexpr (requires { env.externalOffsets; }) {
    // The means start at 0 and the deviations at the next aligned offset. A count of 40 takes 160
    // bytes, which puts the deviations at 256; a count of 32 fills 128 bytes exactly, and they
    // start at 128.
    env.externalOffsets = {
        0, alignUp(static_cast<uint32_t>(count * sizeof(float)), kSubBufferAlignment)};
  }
}

}  // namespace

void InstanceNorm::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_InstanceNormLayer>();
  layer.eps = eps;
  // The weight alone decides: a bias without a weight leaves the layer without affine params.
  layer.affine = weight.empty() ? 0 : kAffineParams;
  layer.activation = activation;
}

void InstanceNorm::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  const int channels = node.output().dims.c;
  // Without a weight nothing is added, not even a bias that was given, in step with `affine` in
  // the layer. The OpenCL path fills in ones and zeros instead when there are slopes.
  if (!weight.empty()) {
    node.addChannelParam(weight, channels);
    if (!oneParam) node.addChannelParam(bias, channels);
  }
  node.addSlopes(activation, slopes);
  const size_t bytes = QenN_InstanceNormCpuEnv::scratchBytes(node.output().dims);
  // Every area gets the full size, worked out once from the output's dims.
  for (WorkspaceOffset& area : node.env<QenN_InstanceNormCpuEnv>().scratch) {
    node.reserveScratch(area, bytes);
  }
}

void GroupNorm::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_GroupNormLayer>();
  layer.groups = groups;
  layer.eps = eps;
  layer.affine = weight.empty() ? 0 : kAffineParams;
  layer.activation = activation;
}

void InstanceNorm::bindOpenCl(Node& node) const {
  auto& env = node.makeEnv<QenN_InstanceNormOclEnv>();
  setActivation(env, activation);
  const Dims& dims = node.output().dims;
  // One mean for each channel of each batch item: n = 2 and c = 16 give 32. The 64-bit first
  // factor keeps the product from overflowing an `int`.
  setRecords(env, int64_t{dims.n} * dims.c);
  addOpenClParams(node, weight, bias, activation, slopes, oneParam);
}

void GroupNorm::bindOpenCl(Node& node) const {
  auto& env = node.makeEnv<QenN_GroupNormOclEnv>();
  setActivation(env, activation);
  // Counted by group and not by channel: n = 2 with 4 groups gives 8, however many channels there
  // are.
  setRecords(env, int64_t{node.output().dims.n} * groups);
  addOpenClParams(node, weight, bias, activation, slopes, oneParam);
}

void LayerNorm::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_InstanceNormLayer>();
  layer.eps = eps;
  // Three cases: 0 along rows, even if there is a weight; otherwise 1 without a weight, and
  // `kAffineParams` with one.
  layer.affine = alongRows ? 0 : (weight.empty() ? 1 : kAffineParams);
  layer.activation = activation;
}

void LayerNorm::bindOpenCl(Node& node) const {
  auto& env = node.makeEnv<QenN_LayerNormOclEnv>();
  setActivation(env, activation);
  env.groups = groups;
  const Dims& dims = node.output().dims;
  // Along rows there is one mean for each row, so 1x3x4x5 with d = 1 gives 12; otherwise one for
  // each group of each batch item.
  setRecords(env,
             alongRows ? int64_t{dims.n} * dims.c * dims.d * dims.h : int64_t{dims.n} * groups);
  // `oneParam` keeps its default of false here, so a weight is always followed by a bias, zeros if
  // none was given.
  addOpenClParams(node, weight, bias, activation, slopes);
}

void InstanceNormMad::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_InstanceNormMadLayer>();
  layer.eps = eps;
  layer.activation = activation;
}

void InstanceNormMad::bindOpenCl(Node& node) const {
  auto& env = node.makeEnv<QenN_InstanceNormMadOclEnv>();
  setActivation(env, activation);
  const Dims& dims = node.output().dims;
  setRecords(env, int64_t{dims.n} * dims.c);
  const int channels = dims.c;
  // Added without the early return of `addOpenClParams`: this form gets its weight even if no list
  // was given, as ones.
  node.addChannelParam(weight, channels, 1.0F);
  if (!oneParam) node.addChannelParam(bias, channels, 0.0F);
  node.addSlopes(activation, slopes);
}

void Normalize::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_NormalizeLayer>();
  layer.mean = mean;
  layer.scale = scale;
}

void Normalize::bindVulkan(Node& node) const { node.makeEnv<QenN_NormalizeVkEnv>(); }

void Unnormalize::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_UnnormalizeLayer>();
  layer.mean = mean;
  layer.scale = scale;
}

void Unnormalize::bindVulkan(Node& node) const { node.makeEnv<QenN_UnnormalizeVkEnv>(); }

void NormalizeNN::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_NormalizeNNLayer>();
  layer.p = p;
  layer.eps = eps;
}

void NormalizeNN::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  // Sized from the input tensor, and only after `chooseCpuEnv` has made the environment that holds
  // the offset.
  node.reserveScratch(node.env<QenN_NormalizeNNCpuEnv>().scratch,
                      QenN_NormalizeNNCpuEnv::scratchBytes(node.input()));
}

void Reduction::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_ReductionLayer>();
  layer.type = type;
  layer.axes = axes;
}

void Reduction::bindOpenCl(Node& node) const {
  // The layer works out from its own fields whether it reduces over the plane; every other case is
  // run as one over channels.
  const bool overPlane = node.layer<QenN_ReductionLayer>().overPlane();
  node.makeEnv<QenN_ReductionOclEnv>().mode =
      overPlane ? QenN_ReductionOclEnv::kOverPlane : QenN_ReductionOclEnv::kOverChannels;
}

// The mode is the layer's only setting made here, and the OpenCL binding adds nothing to it.
void Argmax::describe(Node& node) const { node.makeLayer<QenN_ArgmaxLayer>().mode = mode; }

void Argmax::bindOpenCl(Node& node) const { node.makeEnv<QenN_ArgmaxOclEnv>(); }

void Argmin::describe(Node& node) const { node.makeLayer<QenN_ArgminLayer>().mode = mode; }

void Argmin::bindOpenCl(Node& node) const { node.makeEnv<QenN_ArgminOclEnv>(); }

void NormalizeNN::bindOpenCl(Node& node) const { node.makeEnv<QenN_NormalizeNNOclEnv>(); }

}  // namespace zephyl::nn::writer
