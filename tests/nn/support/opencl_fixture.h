// For tests that look behind the Kivo_Net_ calls of an OpenCL net.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "nn/gpu/opencl/runtime.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {

// Keeps the runtime, and with it the programs built so far, alive in one back end's memory mode.
class HeldRuntime {
 public:
  explicit HeldRuntime(const Backend& backend) {
    backend.select();
    EXPECT_EQ(OclRuntimeAcquire(), 0);
  }
  HeldRuntime(const HeldRuntime&) = delete;
  HeldRuntime& operator=(const HeldRuntime&) = delete;
  ~HeldRuntime() { OclRuntimeRelease(); }
};

// A test that runs once on each of the back ends that it is instantiated with.
class OnBackend : public testing::TestWithParam<Backend> {
 protected:
  const HeldRuntime runtime_{GetParam()};
};

enum OpenClBackend { kBufferFloat, kBufferHalf, kImageFloat, kImageHalf };

inline Backend openCl(OpenClBackend which) { return onOpenCl().at(which); }

// The stored objects of a model that is yet to be created.
inline QenN_Net& storedNet(writer::Model& model) {
  return *reinterpret_cast<QenN_Net*>(model.image.data());
}

template <class Layer>
Op<Layer> storedOp(writer::Model& model, size_t index = 0) {
  QenN_Net& net = storedNet(model);
  return {net, net.items(net.layers.middle)[index]};
}

template <class Env>
Env& storedEnv(writer::Model& model, size_t index = 0) {
  return storedNet(model)[storedOp<QenN_Layer>(model, index).layer.env.template as<Env>()];
}

// Ends the param block of a model `bytes` behind the start of the last param of its first middle
// layer, as a stored image cut short would.
inline void endParamsAfter(writer::Model& model, uint32_t bytes) {
  QenN_Net& net = storedNet(model);
  uint32_t last = 0;
  for (const QenN_Tensor& param : storedOp<QenN_Layer>(model).params) {
    last = std::max(last, param.paramOffset().biased);
  }
  net.paramSize = last - kOffsetBias + bytes;
  model.params.resize(net.paramSize);
}

// Runs a model, which may have been altered since it was written, against its graph's reference.
inline void expectModelMatches(writer::Model model, const writer::Graph& graph, double tolerance) {
  LiveNet net(std::move(model));
  const std::vector<Array> inputs = randomInputs(graph);
  ASSERT_EQ(net.run(inputs), Result::kOk);
  expectClose(net.outputs()[0], evaluate(graph, inputs)[0], tolerance);
}

}  // namespace zephyl::nn::test

#define INSTANTIATE_ON_BACKENDS(Suite, ...)                         \
  INSTANTIATE_TEST_SUITE_P(, Suite, testing::ValuesIn(__VA_ARGS__), \
                           testing::PrintToStringParamName())
