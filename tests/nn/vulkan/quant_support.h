// What the tests of 8-bit Vulkan operators share: the back ends that run them, formats of codes,
// random codes, and the comparison within one code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "nn/gpu/vulkan/pipeline.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {

// 8-bit nets have no half form: buffers and images in float.
inline Backends vulkanCodes() {
  Backends result;
  for (const Backend& backend : onVulkan()) {
    if (backend.target.dataType == QenN_DataType::kFloat32) result.push_back(backend);
  }
  return result;
}

inline writer::Format codes(float scale, int32_t zeroPoint) {
  return {.dataType = QenN_DataType::kUint8, .scale = scale, .zeroPoint = zeroPoint};
}

inline Array randomCodes(const Dims& dims, uint32_t seed) {
  Array result(dims);
  uint32_t state = seed * 2654435761U + 1;
  for (double& value : result.values) {
    state = state * 1664525U + 1013904223U;
    value = static_cast<double>(state >> 24);
  }
  return result;
}

// Real values to the codes of this format, and back.
inline Array quantized(Array real, const writer::Format& format) {
  for (double& value : real.values) {
    value = std::clamp(std::round(value / format.scale + format.zeroPoint), 0.0, 255.0);
  }
  return real;
}
inline Array dequantized(Array codes, const writer::Format& format) {
  for (double& value : codes.values) value = format.scale * (value - format.zeroPoint);
  return codes;
}

// 8-bit results may differ from the reference by one code, where rounding falls the other way.
inline void expectWithinACode(const Array& actual, const Array& expected) {
  ASSERT_EQ(actual.dims, expected.dims);
  for (size_t i = 0; i < expected.values.size(); ++i) {
    ASSERT_LE(std::abs(actual.values[i] - expected.values[i]), 1.0)
        << "value " << i << " is " << actual.values[i] << ", not " << expected.values[i];
  }
}

// Results of the integer formula are exact.
inline void expectSameCodes(const Array& actual, const Array& expected) {
  ASSERT_EQ(actual.dims, expected.dims);
  for (size_t i = 0; i < expected.values.size(); ++i) {
    ASSERT_EQ(actual.values[i], expected.values[i]) << "value " << i;
  }
}

// The local size of an OpEnv that keeps a stored one: with a zero word it is `chosen()` at init,
// else it stays as stored; the pipeline is made with it either way.
template <class Env, class Chosen>
void expectStoredOrChosenLocal(const writer::Graph& graph, const Backend& backend,
                               const Array& input, Chosen chosen) {
  for (const VulkanSize stored :
       {VulkanSize{0, 0, 0}, VulkanSize{4, 2, 1}, VulkanSize{4, 0, 1}, VulkanSize{2, 2, 0}}) {
    SCOPED_TRACE(::testing::Message()
                 << "stored " << stored.x << " x " << stored.y << " x " << stored.z);
    if (backend.select != nullptr) backend.select();
    writer::Model model = writer::write(graph, backend.target);
    storedEnv<Env>(model).local = stored;
    LiveNet net(model);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    const bool kept = stored.x != 0 && stored.y != 0 && stored.z != 0;
    const VulkanSize expected = kept ? stored : chosen();
    const Env& env = net.middleEnv<Env>();
    EXPECT_TRUE(env.local == expected)
        << env.local.x << " x " << env.local.y << " x " << env.local.z;
    ASSERT_NE(env.pipeline.get(), nullptr);
    EXPECT_TRUE(env.pipeline.get()->local == expected);
  }
}

}  // namespace zephyl::nn::test
