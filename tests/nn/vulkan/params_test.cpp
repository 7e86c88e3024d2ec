// Where the Vulkan operators keep their params: each crosses once, at init, into device-local
// memory that the host never maps, as an image in image mode and a buffer in buffer mode.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "netwriter/ops/convolution.h"
#include "nn/core/layer.h"
#include "nn/core/net.h"
#include "nn/gpu/vulkan/runtime.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"

namespace zephyl::nn::test {
namespace {

class VulkanParams : public testing::TestWithParam<Backend> {
 protected:
  static bool images() { return !std::string_view(GetParam().name).starts_with("VulkanBuffer"); }

  // Runs the graph once and checks every param of its middle layers; `tables` counts the params
  // that a shader reads as words, which stay buffers in both modes.
  static void expectDeviceLocal(const writer::Graph& graph, int tables = 0) {
    if (GetParam().select != nullptr) GetParam().select();
    LiveNet net(write(graph, GetParam().target));
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    QenN_Net& handle = *net.handle();
    int seen = 0;
    int buffers = 0;
    for (uint32_t i = 0; i < handle.layers.middle.count; ++i) {
      const LayerView view(handle, net.middleLayer<QenN_Layer>(i));
      for (const QenN_Tensor& param : view.params) {
        const VulkanTensor* tensor = vulkanTensorOf(param);
        ASSERT_NE(tensor, nullptr) << "param " << seen << " never reached the device";
        EXPECT_NE(VulkanTensorMemoryFlags(tensor) & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0U);
        // Made device-local, not as a mappable buffer that happens to share the memory type.
        EXPECT_FALSE(tensor->hostVisible());
        EXPECT_EQ(VulkanMapTensor(const_cast<VulkanTensor*>(tensor)), nullptr);
        if (tensor->kind() == VulkanTensor::Kind::kBuffer) ++buffers;
        ++seen;
      }
    }
    EXPECT_GT(seen, 0);
    EXPECT_EQ(buffers, images() ? tables : seen);
    EXPECT_EQ(vulkanValidationLog(), "");
  }
};
INSTANTIATE_ON_BACKENDS(VulkanParams, onVulkan());

std::vector<float> valuesFor(int count, uint32_t seed) {
  return randomValues(static_cast<size_t>(count), seed, 0.5F);
}

// Direct convolutions of one group and depthwise ones, with bias and slopes, and the Winograd
// form's transformed weights.
TEST_P(VulkanParams, ConvolutionWeightsBiasAndSlopes) {
  for (const int groups : {1, 6}) {
    for (const bool winograd : {false, true}) {
      if (winograd && groups != 1) continue;
      SCOPED_TRACE(testing::Message() << groups << " groups, Winograd " << winograd);
      writer::Convolution conv = {.outputs = 6,
                                  .kernel = {3, 3},
                                  .groups = groups,
                                  .padMode = PadMode::kSame,
                                  .activation = Activation::kPrelu,
                                  .vulkanWinograd = winograd};
      conv.weights = valuesFor(6 * 6 / groups * 9, 1);
      conv.bias = valuesFor(6, 2);
      conv.slopes = valuesFor(6, 3);
      expectDeviceLocal(graphOf(conv, {{1, 6, 7, 9}}));
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
