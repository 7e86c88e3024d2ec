#include <gtest/gtest.h>

#include "netwriter/ops/convolution.h"
#include "nn/core/arena.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

// The stored image of a small Vulkan net, whose memory context the requests extend.
class VulkanScratch : public testing::Test {
 protected:
  VulkanScratch() {
    writer::Convolution conv = {.outputs = 4, .kernel = {3, 3}, .padMode = PadMode::kSame};
    conv.weights = randomValues(4 * 4 * 9, 1);
    model_ =
        write(graphOf(conv, {{1, 4, 5, 5}}), {QenN_DeviceCode::kVulkan, QenN_DataType::kFloat32});
    QenN_Arena_Seed(net());
    for (uint32_t i = 0; i < context().records.count; ++i) {
      records()[i].inUse = 1;  // the net's own blocks stay out of the way
    }
  }

  // Room for the requests, past what the writer left free.
  void growArena() {
    constexpr uint32_t kMore = 1 << 16;
    model_.image.resize(model_.image.size() + kMore);
    const QenN_Range top = QenN_Arena_FreeBlock(net(), 0);
    net().arenaSize += kMore;
    QenN_Arena_FreeBlock(net(), 0) = {top.start, top.size + kMore};
  }

  QenN_Net& net() { return storedNet(model_); }
  QenN_VkMemCtx& context() { return net()[net().memoryContext.as<QenN_VkMemCtx>()]; }
  std::span<QenN_VkMemCtx::Record> records() { return net().items(context().records); }

  // The block number that a request gets.
  uint32_t acquire(const Dims& dims, QenN_DataType type = QenN_DataType::kFloat32) {
    QenN_Tensor request;
    request.dataType = type;
    request.dims = dims;
    EXPECT_EQ(QenN_VkScratch_Acquire(net(), net().memoryContext, request), Result::kOk);
    return request.storage;
  }
  Result release(uint32_t number) {
    return QenN_VkScratch_Release(net(), net().memoryContext, number - 1);
  }

  writer::Model model_;
};

TEST_F(VulkanScratch, AFreeBlockOfTheSameTypeGrowsToHoldARequest) {
  growArena();
  const uint32_t first = acquire({1, 8, 16, 16});
  EXPECT_EQ(first, context().records.count);
  const uint32_t second = acquire({1, 8, 16, 16});  // the first is in use
  EXPECT_NE(second, first);

  ASSERT_EQ(release(first), Result::kOk);
  EXPECT_EQ(acquire({2, 4, 16, 18}), first);  // grows by less than it asks for
  const QenN_VkMemCtx::Record& grown = records()[first - 1];
  EXPECT_EQ(grown.width, 18U);
  EXPECT_EQ(grown.channels, 8U);
  EXPECT_EQ(grown.batch, 2U);

  ASSERT_EQ(release(first), Result::kOk);
  EXPECT_EQ(acquire({1, 8, 16, 16}), first);
  EXPECT_EQ(records()[first - 1].batch, 2U);  // a smaller request keeps the larger batch

  ASSERT_EQ(release(first), Result::kOk);
  EXPECT_NE(acquire({1, 8, 16, 16}, QenN_DataType::kFloat16), first);  // another type
  EXPECT_NE(acquire({1, 1, 1, 64}), first);  // would grow by more than it asks for
}

TEST_F(VulkanScratch, AFullArenaIsReported) {
  QenN_Tensor request;
  request.dims = {1, 4, 8, 8};
  Result result = Result::kOk;
  for (int i = 0; i < 64 && result == Result::kOk; ++i) {
    request.storage = 0;
    result = QenN_VkScratch_Acquire(net(), net().memoryContext, request);
  }
  EXPECT_EQ(result, Result::kNoMemory);
  EXPECT_EQ(request.storage, 0U);
}

TEST_F(VulkanScratch, ReleasingABlockThatIsNotThereIsRefused) {
  EXPECT_EQ(release(context().records.count + 1), Result::kBadArgument);
  EXPECT_EQ(release(0), Result::kBadArgument);  // index -1
}

}  // namespace
}  // namespace zephyl::nn::test
