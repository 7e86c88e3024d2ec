#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>
#include <vector>

#include "netwriter/ops/convolution.h"
#include "nn/core/arena.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/ops/convolution/convolution_vulkan.h"
#include "nn/ops/convolution/convolution_vulkan_plan.h"
#include "nn/ops/norm/group_norm_vulkan_plan.h"
#include "nn/support/backends.h"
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
  EXPECT_EQ(acquire({2, 8, 16, 18, 2}), first);  // twice as deep: grows by half what it asks for
  EXPECT_EQ(records()[first - 1].depth, 2U);

  ASSERT_EQ(release(first), Result::kOk);
  EXPECT_NE(acquire({1, 8, 16, 16}, QenN_DataType::kFloat16), first);  // another type
  EXPECT_NE(acquire({1, 1, 1, 64}), first);  // would grow by more than it asks for
}

// Of two free blocks that could both grow to hold a request, the later one is taken even though
// it grows more; a request of a zero side takes no block that is there.
TEST_F(VulkanScratch, TheLastFittingBlockIsTakenAndAnEmptyRequestGetsItsOwn) {
  growArena();
  const uint32_t exact = acquire({1, 8, 16, 16});
  const uint32_t narrower = acquire({1, 8, 16, 12});
  ASSERT_EQ(release(exact), Result::kOk);
  ASSERT_EQ(release(narrower), Result::kOk);
  EXPECT_EQ(acquire({1, 8, 16, 16}), narrower);
  EXPECT_EQ(records()[narrower - 1].width, 16U);

  const uint32_t count = context().records.count;
  for (const Dims& empty : {Dims{1, 0, 16, 16}, Dims{1, 8, 0, 16}}) {
    const uint32_t number = acquire(empty);
    EXPECT_EQ(number, context().records.count);
    EXPECT_GT(number, count);
    ASSERT_EQ(release(number), Result::kOk);
  }
  EXPECT_EQ(context().records.count, count + 2);  // the second did not take the first's
  EXPECT_EQ(records()[exact - 1].inUse, 0U);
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

// The padded copy: a block of the input with its pads, marked in the OpEnv, free again for the next
// OpEnv; none for a layer without pads unless the OpEnv already asks for a copy.
TEST_F(VulkanScratch, TheConvolutionPlansAPaddedCopyOnlyWhereOneIsAskedFor) {
  growArena();
  QenN_Tensor input;
  input.dataType = QenN_DataType::kUint8;
  input.dims = {2, 6, 5, 7};
  QenN_ConvParam padded;
  padded.pad_top = 1;
  padded.pad_left = 2;
  padded.pad_bottom = 3;
  padded.pad_right = 1;
  const uint32_t before = context().records.count;

  QenN_ConvQuantVkEnv first;
  ASSERT_EQ(QenN_ConvVk_PlanPad(net(), first, padded, input, net().memoryContext), Result::kOk);
  EXPECT_EQ(first.paddingFlag, 1U);
  ASSERT_EQ(first.scratchIndex, static_cast<int32_t>(before));
  const QenN_VkMemCtx::Record& block = records()[before];
  EXPECT_EQ(block.inUse, 0U);
  EXPECT_EQ(std::tuple(block.width, block.height, block.channels, block.batch, block.depth),
            std::tuple(10U, 9U, 6U, 2U, 1U));
  EXPECT_EQ(block.dataType, QenN_DataType::kUint8);

  // A later OpEnv shares the released block.
  QenN_ConvQuantVkEnv second;
  ASSERT_EQ(QenN_ConvVk_PlanPad(net(), second, padded, input, net().memoryContext), Result::kOk);
  EXPECT_EQ(second.scratchIndex, first.scratchIndex);

  const QenN_ConvParam unpadded;
  QenN_ConvQuantVkEnv none;
  none.scratchIndex = -7;
  ASSERT_EQ(QenN_ConvVk_PlanPad(net(), none, unpadded, input, net().memoryContext), Result::kOk);
  EXPECT_EQ(std::pair(none.paddingFlag, none.scratchIndex), std::pair(0U, -7));
  EXPECT_EQ(context().records.count, before + 1);

  QenN_ConvQuantVkEnv asked;
  asked.paddingFlag = 1;
  input.dims = {1, 64, 1, 1};  // the block would grow by more than this asks for
  ASSERT_EQ(QenN_ConvVk_PlanPad(net(), asked, unpadded, input, net().memoryContext), Result::kOk);
  ASSERT_EQ(asked.scratchIndex, static_cast<int32_t>(before + 1));
  EXPECT_EQ(std::pair(records()[before + 1].width, records()[before + 1].channels),
            std::pair(1U, 64U));
}

// A block keeps the channel count it was asked for, and its tensor rounds it up to whole slices:
// the padded copy of five or six channels, planned as the convolution plans it, finds its block
// roomy enough once the blocks are made, and one of more slices than the block holds does not,
// nor one of wider rows or of another type.
TEST_F(VulkanScratch, APaddedCopyOfAPartSliceFindsItsBlock) {
  if (onVulkan().empty()) GTEST_SKIP() << "no Vulkan driver";
  growArena();
  QenN_ConvParam padded;
  padded.pad_top = 1;
  padded.pad_left = 2;
  padded.pad_bottom = 1;
  padded.pad_right = 0;
  std::vector<std::pair<int32_t, Dims>> planned;
  for (const int32_t channels : {5, 6}) {
    const int32_t batch = channels == 6 ? 2 : 1;  // a block holds every batch item
    QenN_Tensor input;
    input.dims = {batch, channels, 6, 7};
    QenN_ConvVkEnv env;
    ASSERT_EQ(QenN_ConvVk_PlanPad(net(), env, padded, input, net().memoryContext), Result::kOk);
    ASSERT_EQ(env.pre_pad, 1U);
    records()[static_cast<size_t>(env.pad_block)].inUse = 1;  // each its own block
    EXPECT_EQ(records()[static_cast<size_t>(env.pad_block)].channels,
              static_cast<uint32_t>(channels));
    planned.emplace_back(env.pad_block, Dims{batch, channels, 8, 9});
  }
  // A block asked for a batch of volumes holds every slice of each.
  QenN_Tensor volumes;
  volumes.dims = {2, 5, 8, 9, 3};
  ASSERT_EQ(QenN_VkScratch_Acquire(net(), net().memoryContext, volumes), Result::kOk);
  planned.emplace_back(static_cast<int32_t>(volumes.storage) - 1, volumes.dims);
  ASSERT_EQ(kVkMemCtxClass.allocate(net(), net().memoryContext), Result::kOk);
  // A tensor reaches its block by number, the last block too.
  const Ref<QenN_Tensor> bound = net().items(net().tensors)[0];
  const uint32_t storage = std::exchange(net()[bound].storage, context().records.count);
  void* const data = net()[bound].data.get();
  kVkMemCtxClass.bind(net(), net().memoryContext, bound);
  EXPECT_EQ(net()[bound].data.get(), QenN_VkMemCtx_GetTensor(net(), context().records.count - 1));
  net()[bound].storage = storage;
  net()[bound].data = data;
  for (const auto& [block, wide] : planned) {
    VulkanTensor* tensor = QenN_VkMemCtx_GetTensor(net(), static_cast<uint32_t>(block));
    ASSERT_NE(tensor, nullptr);
    const QenN_DataType type = QenN_DataType::kFloat32;
    EXPECT_EQ(QenN_VkMemCtx_GetTensorFor(net(), block, wide, type), tensor) << wide.c;
    Dims more = wide;
    more.c = 9;  // three slices in a block of two
    EXPECT_EQ(QenN_VkMemCtx_GetTensorFor(net(), block, more, type), nullptr);
    // As many texels, but rows wider than the block's image; and texels of half the size.
    Dims flat = wide;
    flat.w = 2 * wide.w;
    flat.h = wide.h / 2;
    EXPECT_EQ(QenN_VkMemCtx_GetTensorFor(net(), block, flat, type), nullptr);
    EXPECT_EQ(QenN_VkMemCtx_GetTensorFor(net(), block, wide, QenN_DataType::kFloat16), nullptr);
  }
  kVkMemCtxClass.release(net(), net().memoryContext);
  QenN_VkMemCtx_ReleaseRuntime(net());
}

// Means and variances are two blocks of C / groups at 1 x 1, the squares one of the input's shape;
// all three are free afterwards, so a second plan takes the same three (the last block that fits
// each request goes first, so not in the same order).
TEST_F(VulkanScratch, TheGroupNormalisationPlansThreeBlocksAndFreesThem) {
  growArena();
  QenN_Tensor input;
  input.dataType = QenN_DataType::kFloat16;
  input.dims = {2, 8, 6, 5};
  QenN_GroupNormLayer layer;
  layer.groups = 4;
  QenN_GroupNormVkBlocks blocks;
  ASSERT_EQ(QenN_GroupNormVk_Plan(net(), blocks, layer, input, net().memoryContext), Result::kOk);
  const uint32_t first = context().records.count - 3;
  EXPECT_EQ(std::tuple(blocks.means, blocks.variances, blocks.squares),
            std::tuple(first, first + 1, first + 2));
  for (const int32_t index : {blocks.means, blocks.variances}) {
    const QenN_VkMemCtx::Record& small = records()[static_cast<size_t>(index)];
    EXPECT_EQ(std::tuple(small.width, small.height, small.channels, small.batch),
              std::tuple(1U, 1U, 2U, 2U));
  }
  const QenN_VkMemCtx::Record& squares = records()[static_cast<size_t>(blocks.squares)];
  EXPECT_EQ(std::tuple(squares.width, squares.height, squares.channels, squares.batch),
            std::tuple(5U, 6U, 8U, 2U));
  for (const QenN_VkMemCtx::Record& record : records().subspan(first)) {
    EXPECT_EQ(record.inUse, 0U);
    EXPECT_EQ(record.dataType, QenN_DataType::kFloat16);
  }

  QenN_GroupNormVkBlocks again;
  ASSERT_EQ(QenN_GroupNormVk_Plan(net(), again, layer, input, net().memoryContext), Result::kOk);
  std::array<int32_t, 3> taken = {again.means, again.variances, again.squares};
  std::ranges::sort(taken);
  EXPECT_EQ(taken, (std::array<int32_t, 3>{blocks.means, blocks.variances, blocks.squares}));
  EXPECT_EQ(context().records.count, first + 3);

  // No groups: means and variances of no channel, which take no block that is there.
  layer.groups = 0;
  ASSERT_EQ(QenN_GroupNormVk_Plan(net(), again, layer, input, net().memoryContext), Result::kOk);
  EXPECT_EQ(std::tuple(again.means, again.variances), std::tuple(first + 3, first + 4));
  EXPECT_EQ(context().records.count, first + 5);
}

// A block that cannot be added fails the plan, and what it had taken is free again.
TEST_F(VulkanScratch, AFailedPlanLeavesNothingInUse) {
  QenN_Tensor filler;
  filler.dims = {1, 4, 8, 8};
  Result result = Result::kOk;
  while (result == Result::kOk) result = QenN_VkScratch_Acquire(net(), net().memoryContext, filler);
  ASSERT_GT(context().records.count, 0U);
  const uint32_t last = context().records.count - 1;
  ASSERT_EQ(QenN_VkScratch_Release(net(), net().memoryContext, last), Result::kOk);

  // The means fit the freed block; the variances find no room.
  QenN_Tensor input;
  input.dims = {1, 8, 8, 8};
  QenN_GroupNormLayer layer;
  layer.groups = 2;
  QenN_GroupNormVkBlocks blocks;
  EXPECT_EQ(QenN_GroupNormVk_Plan(net(), blocks, layer, input, net().memoryContext),
            Result::kNoMemory);
  EXPECT_EQ(blocks.means, static_cast<int32_t>(last));
  EXPECT_EQ(records()[last].inUse, 0U);
}

}  // namespace
}  // namespace zephyl::nn::test
