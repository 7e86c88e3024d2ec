// What every Vulkan operator's init checks before it asks the device for anything: a tensor on
// each side, and one type all through that its shaders take. The texel extent of a dispatch.
#include <gtest/gtest.h>

#include <vector>

#include "netwriter/image_builder.h"
#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/shape/shape_only.h"
#include "nn/support/bare_layer.h"

namespace zephyl::nn::test {
namespace {

using enum QenN_DataType;

// Its own init ends every init that the checks let through, before any pipeline is made.
template <bool Codes>
struct QenN_CheckedVkEnv {
  static constexpr ClassId kClassId = 0x113;
  using Layer = QenN_NoShape12Layer;
  static constexpr char kShader[] = "upload";
  static constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                                VulkanBinding::kActivationOut};
  static constexpr bool kCodes = Codes;

  ClassTag tag;
  VkStep step;
  int32_t inits = 0;

  Result init(const Op<Layer>& /*op*/) { return ++inits, Result::kShapeMismatch; }
  Result prepare(const Op<Layer>& /*op*/) { return Result::kOk; }
};

template <bool Codes>
Result initWith(const std::vector<QenN_DataType>& inputs,
                const std::vector<QenN_DataType>& outputs) {
  using Env = QenN_CheckedVkEnv<Codes>;
  writer::ImageBuilder builder({}, 6);
  const auto tensors = [&](const std::vector<QenN_DataType>& types) {
    std::vector<Ref<QenN_Tensor>> made;
    for (const QenN_DataType type : types)
      made.push_back(builder.addActivation({.dataType = type}));
    return made;
  };
  writer::Node node(builder, tensors(inputs), tensors(outputs));
  builder.describe(writer::OperationOf<BareLayer<QenN_NoShape12Layer>>({}), node);
  node.makeEnv<Env>();
  QenN_Net& net = node.net();
  const Ref<QenN_Layer> layer = node.layerRef();
  const Result result = kVkEnvClass<Env>.init(net, net[layer].env, layer, net.memoryContext);
  // The env's own init runs exactly when the checks pass.
  EXPECT_EQ(node.env<Env>().inits, result == Result::kShapeMismatch ? 1 : 0);
  return result;
}

TEST(VulkanSkeleton, InitTakesOneTypeAllThroughWithATensorOnEachSide) {
  constexpr Result kPassed = Result::kShapeMismatch;
  struct Case {
    std::vector<QenN_DataType> inputs, outputs;
    Result floats, codes;
  };
  const Case kCases[] = {
      {{kFloat32}, {kFloat32}, kPassed, Result::kUnsupported},
      {{kFloat16, kFloat16}, {kFloat16}, kPassed, Result::kUnsupported},
      {{kUint8, kUint8}, {kUint8}, Result::kUnsupported, kPassed},
      // A shader reads and writes every tensor at the width of the output's type.
      {{kFloat32, kFloat16}, {kFloat32}, Result::kUnsupported, Result::kUnsupported},
      {{kFloat16}, {kFloat32}, Result::kUnsupported, Result::kUnsupported},
      {{kUint8}, {kFloat32}, Result::kUnsupported, Result::kUnsupported},
      {{kFloat32, kUint8}, {kUint8}, Result::kUnsupported, Result::kUnsupported},
      {{kInt32}, {kInt32}, Result::kUnsupported, Result::kUnsupported},
      {{}, {kFloat32}, Result::kBadArgument, Result::kBadArgument},
      {{kUint8}, {}, Result::kBadArgument, Result::kBadArgument},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.inputs.size() << " inputs, "
                                    << (c.inputs.empty() ? 0 : toInt(c.inputs[0])) << " first");
    EXPECT_EQ(initWith<false>(c.inputs, c.outputs), c.floats);
    EXPECT_EQ(initWith<true>(c.inputs, c.outputs), c.codes);
  }
}

TEST(VulkanSkeleton, TheExtentIsTexelsAcrossRowsDownAndSlicesOfFourChannels) {
  EXPECT_EQ(vulkanExtentOf({.n = 2, .c = 9, .h = 3, .w = 7, .d = 5}), (VulkanSize{7, 3, 30}));
  EXPECT_EQ(vulkanExtentOf({.n = 1, .c = 4, .h = 1, .w = 1}), (VulkanSize{1, 1, 1}));
  EXPECT_EQ(vulkanExtentOf({.n = 3, .c = 1, .h = 2, .w = 5}), (VulkanSize{5, 2, 3}));
}

}  // namespace
}  // namespace zephyl::nn::test
