/*
 * Both operations share one layer type, so each describe sets the output dims itself. That must
 * come before binding, where TopK sizes its temporary tensor from them.
 */
#include "netwriter/ops/various.h"

#include "nn/ops/various/various_opencl.h"

namespace zephyl::nn::writer {
namespace {

// `offset` counts from the start of the whole layer, header included, so 32 and 36 are
// neighbouring words.
void setWord(QenN_NoShape12Layer& layer, size_t offset, uint32_t value) {
  layer.reserved[(offset - sizeof(QenN_Layer)) / sizeof(uint32_t)] = value;
}

}  // namespace

void Softplus::describe(Node& node) const {
  node.makeLayer<QenN_NoShape12Layer>();
  node.output().dims = node.input().dims;
}

void Softplus::bindOpenCl(Node& node) const { node.makeEnv<QenN_SoftplusOclEnv>(); }

void TopK::describe(Node& node) const {
  auto& layer = node.makeLayer<QenN_NoShape12Layer>();
  setWord(layer, 32, axis);
  setWord(layer, 36, static_cast<uint32_t>(k));
  Dims dims = node.input().dims;
  dims.h = k;
  node.output(0).dims = node.output(1).dims = dims;
}

void TopK::bindOpenCl(Node& node) const {
  auto& env = node.makeEnv<QenN_TopKOclEnv>();
  const Dims& dims = node.output().dims;
  env.elementSize = sizeof(float);
  // A width of 5 is rounded up to 8 and doubled to 16.
  env.temporaryDims = {alignUp(dims.w, 4) * 2, 1, dims.n * dims.c * dims.d};
}

}  // namespace zephyl::nn::writer
