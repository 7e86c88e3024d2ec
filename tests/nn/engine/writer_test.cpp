#include <gtest/gtest.h>

#include <random>

#include "netwriter/memory_plan.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/softmax.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

writer::Graph chain(int length, float gain = 2.0F) {
  writer::Graph graph;
  writer::Value value = graph.input({1, 3, 8, 8});
  for (int i = 0; i < length; ++i) value = graph.add(writer::Scale{{gain, 1.0F, 0.5F}}, value);
  graph.output(graph.add(writer::Softmax{}, value));
  return graph;
}

QenN_Net& headerOf(writer::Model& model) {
  return *reinterpret_cast<QenN_Net*>(model.image.data());
}

TEST(NetWriter, StoresTheSameInertImageEveryTime) {
  for (const writer::Target target :
       {writer::Target{}, {QenN_DeviceCode::kOpenCl, QenN_DataType::kFloat16}}) {
    writer::Model model = write(chain(3), target);
    const writer::Model again = write(chain(3), target);
    EXPECT_TRUE(model.image == again.image && model.params == again.params);
    QenN_Version version;
    EXPECT_EQ(
        Kivo_Model_Check(model.image.data(), write(chain(3, 3.0F), target).params.data(), &version),
        Result::kVersionMismatch);

    QenN_Net& net = headerOf(model);
    EXPECT_TRUE(net.impl == nullptr && net.backend == nullptr && net.paramBase == 0);
    EXPECT_FALSE(net[net.memoryContext].tag.resolved());
    for (const LayerVector& layers : {net.layers.inputs, net.layers.middle, net.layers.outputs}) {
      for (const Ref<QenN_Layer> layer : net.items(layers)) {
        EXPECT_FALSE(net[layer].tag.resolved() || net[net[layer].env].tag.resolved());
        for (const QenN_Tensor& param : LayerView(net, net[layer]).params) {
          EXPECT_EQ(param.storage % 128, kOffsetBias);
        }
      }
    }
  }
}

TEST(NetWriter, NetsOfEveryFeatureLevelRun) {
  for (const uint32_t level : {0U, 1U}) {
    Backends backends = oneOfEachDevice();
    for (Backend& backend : backends) backend.target.featureLevel = level;
    expectMatchesReference(chain(2), {backends});
  }
}

TEST(NetWriter, ALongerChainNeedsNoMoreMemory) {
  writer::Model brief = write(chain(2));
  writer::Model lengthy = write(chain(20));
  EXPECT_EQ(headerOf(lengthy).workspaceSize, headerOf(brief).workspaceSize);
}

TEST(MemoryPlan, NeverLetsLivingOrUnlikeRequestsMeet) {
  std::mt19937 random(3);
  std::vector<writer::MemoryRequest> requests(200);
  for (writer::MemoryRequest& request : requests) {
    request.shape.dataType = random() % 2 == 0 ? QenN_DataType::kFloat16 : QenN_DataType::kFloat32;
    for (int64_t& extent : request.shape.extents) extent = 1 + random() % 16;
    request.first = static_cast<int>(random() % 100);
    request.last = request.first + static_cast<int>(random() % 8);
  }
  const writer::MemoryPlan plan = planMemory(requests, true);
  EXPECT_LT(plan.blocks.size(), 50U);
  for (size_t i = 0; i < requests.size(); ++i) {
    const writer::BlockShape& block = plan.blocks[plan.blockOf[i]];
    ASSERT_EQ(block.dataType, requests[i].shape.dataType);
    for (size_t axis = 0; axis < 3; ++axis)
      ASSERT_GE(block.extents[axis], requests[i].shape.extents[axis]);
    for (size_t j = 0; j < i; ++j) {
      const bool overlap =
          requests[i].first <= requests[j].last && requests[j].first <= requests[i].last;
      ASSERT_FALSE(overlap && plan.blockOf[i] == plan.blockOf[j]);
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
