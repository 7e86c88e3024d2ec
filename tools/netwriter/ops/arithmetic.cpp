/*
 * Writes layers that need no params: describe makes the layer and copies its settings, and the
 * bind methods supply the OpEnv. On the CPU the engine's chooser constructs the OpEnv, so
 * chooseCpuEnv has to run before env() reaches into it to reserve scratch.
 */
#include "netwriter/ops/arithmetic.h"

#include "nn/ops/elementwise/arithmetic.h"
#include "nn/ops/elementwise/unary_vulkan.h"

namespace zephyl::nn::writer {

void EqualSelect::describe(Node& node) const { node.makeLayer<QenN_EqualSelectLayer>(); }

void EqualSelect::bindOpenCl(Node& node) const { node.makeEnv<QenN_EqualSelectOclEnv>(); }

void ChannelMaxMask::describe(Node& node) const { node.makeLayer<QenN_ChannelMaxMaskLayer>(); }

void ChannelMaxMask::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  auto& env = node.env<QenN_ChannelMaxMaskCpuEnv>();
  node.reserveScratch(env.scratch,
                      QenN_ChannelMaxMaskCpuEnv::scratchBytes(node.op<QenN_ChannelMaxMaskLayer>()));
}

void MaxSelectNorm::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_FloatOnly55Layer>();
  layer.epsilon = epsilon;
  layer.threshold = threshold;
}

void MaxSelectNorm::bindCpu(Node& node) const {
  node.chooseCpuEnv();
  auto& env = node.env<QenN_MaxSelectNormCpuEnv>();
  const size_t bytes = QenN_MaxSelectNormCpuEnv::planeBytes(node.op<QenN_FloatOnly55Layer>());
  // Each entry gets a request of its own. All of them live while this layer runs, so no two share
  // memory.
  for (WorkspaceOffset& offset : env.scratch) node.reserveScratch(offset, bytes);
}

void MaxSelectNorm::bindOpenCl(Node& node) const {
  auto& env = node.makeEnv<QenN_MaxSelectNormOclEnv>();
  // The record needs its type and dims before reserveBlock, which derives the block's shape from
  // it.
  node.formatLikeOutput(env.kept, node.output().dims);
  node.reserveBlock(env.block, env.kept);
}

void Math::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_MathLayer>();
  layer.function = function;
  layer.argument = argument;
}

void Math::bindOpenCl(Node& node) const { node.makeEnv<QenN_MathOclEnv>(); }

void Math::bindVulkan(Node& node) const { node.makeEnv<QenN_MathVkEnv>(); }

}  // namespace zephyl::nn::writer
