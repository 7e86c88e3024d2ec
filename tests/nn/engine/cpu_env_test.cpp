// What every CPU operator shares: its path is chosen by the type of all its tensors, and any other
// mix is refused with the operator's line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "netwriter/image_builder.h"
#include "nn/core/arena.h"
#include "nn/core/cpu_env.h"
#include "nn/core/cpu_memory_context.h"
#include "nn/ops/shape/shape_only.h"
#include "nn/support/bare_layer.h"

namespace zephyl::nn::test {
namespace {

using enum QenN_DataType;

// Counts the paths it was sent down.
struct QenN_PathCountingEnv {
  static constexpr ClassId kClassId = 0x113;
  using Layer = QenN_NoShape12Layer;

  ClassTag tag;
  int32_t floats = 0;
  int32_t bytes = 0;

  Result forwardFloat(const Op<Layer>& /*op*/) { return ++floats, Result::kOk; }
  Result forwardU8(const Op<Layer>& /*op*/) { return ++bytes, Result::kOk; }
};

// The same with a line of its own for other types.
struct QenN_OwnLineEnv : QenN_PathCountingEnv {
  static constexpr char kTypeError[] = "[ERROR] No form for type %d.\n";
};

// Scratch offsets, which an image stores relative to the memory context's pool.
struct QenN_OneScratchEnv {
  static constexpr ClassId kClassId = 0x113;
  using Layer = QenN_NoShape12Layer;

  ClassTag tag;
  WorkspaceOffset scratch;
};
struct QenN_TwoScratchesEnv {
  static constexpr ClassId kClassId = 0x113;
  using Layer = QenN_NoShape12Layer;

  ClassTag tag;
  std::array<WorkspaceOffset, 2> scratch{};
};

struct Forwarded {
  Result result;
  int32_t floats;
  int32_t bytes;
  std::string printed;
};

// One layer with an input and an output of these types, forwarded once through the skeleton.
template <class Env>
Forwarded forwardOnce(QenN_DataType in, QenN_DataType out) {
  writer::ImageBuilder builder({}, 4);
  const Ref<QenN_Tensor> input = builder.addActivation({.dataType = in});
  const Ref<QenN_Tensor> output = builder.addActivation({.dataType = out});
  writer::Node node(builder, {input}, {output});
  builder.describe(writer::OperationOf<BareLayer<QenN_NoShape12Layer>>({}), node);
  node.makeEnv<Env>();
  QenN_Net& net = node.net();
  testing::internal::CaptureStdout();
  const Result result = kCpuEnvClass<Env>.forward(net, net[node.layerRef()].env, node.layerRef());
  const std::string printed = testing::internal::GetCapturedStdout();
  const Env& env = node.env<Env>();
  return {result, env.floats, env.bytes, printed};
}

TEST(CpuSkeleton, TakesThePathOfItsTensorsTypeAndRefusesAMix) {
  struct Case {
    QenN_DataType in, out;
    Result result;
    int32_t floats, bytes;
  };
  const Case kCases[] = {
      {kFloat32, kFloat32, Result::kOk, 1, 0},
      {kUint8, kUint8, Result::kOk, 0, 1},
      // A path would write its output at the width of the input's type.
      {kFloat32, kUint8, Result::kUnsupported, 0, 0},
      {kUint8, kFloat32, Result::kUnsupported, 0, 0},
      {kFloat16, kFloat16, Result::kUnsupported, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << toInt(c.in) << " to " << toInt(c.out));
    const Forwarded forwarded = forwardOnce<QenN_PathCountingEnv>(c.in, c.out);
    EXPECT_EQ(forwarded.result, c.result);
    EXPECT_EQ(forwarded.floats, c.floats);
    EXPECT_EQ(forwarded.bytes, c.bytes);
    if (c.result == Result::kOk) {
      EXPECT_EQ(forwarded.printed, "");
    } else {
      // The function's name, the line, then the message on a line of its own.
      EXPECT_THAT(forwarded.printed, testing::MatchesRegex("OpEnv_0x113_forward@[0-9]+: "
                                                           "Error: Unsupported Data Type\\.\n"));
    }
  }
  EXPECT_THAT(forwardOnce<QenN_OwnLineEnv>(kFloat16, kFloat16).printed,
              testing::EndsWith(": [ERROR] No form for type 34.\n"));
}

TEST(CpuSkeleton, InitMovesScratchOffsetsToThePool) {
  writer::ImageBuilder builder({}, 4);
  const Ref<QenN_Tensor> input = builder.addActivation({});
  const Ref<QenN_Tensor> output = builder.addActivation({});
  writer::Node node(builder, {input}, {output});
  builder.describe(writer::OperationOf<BareLayer<QenN_NoShape12Layer>>({}), node);
  QenN_Net& net = node.net();
  const Ref<QenN_CpuMemCtx> context = arenaNew<QenN_CpuMemCtx>(net);
  ASSERT_TRUE(context);
  net[context].poolBase = 48;  // the pool begins behind another's range of the workspace
  net.memoryContext = context.as<QenN_MemCtx>();
  const Ref<QenN_Layer> layer = node.layerRef();

  node.makeEnv<QenN_OneScratchEnv>().scratch = WorkspaceOffset{24};
  ASSERT_EQ(kCpuEnvClass<QenN_OneScratchEnv>.init(net, net[layer].env, layer, net.memoryContext),
            Result::kOk);
  EXPECT_EQ(node.env<QenN_OneScratchEnv>().scratch.biased, 72U);

  node.makeEnv<QenN_TwoScratchesEnv>().scratch = {WorkspaceOffset{24}, WorkspaceOffset{120}};
  ASSERT_EQ(kCpuEnvClass<QenN_TwoScratchesEnv>.init(net, net[layer].env, layer, net.memoryContext),
            Result::kOk);
  EXPECT_EQ(node.env<QenN_TwoScratchesEnv>().scratch[0].biased, 72U);
  EXPECT_EQ(node.env<QenN_TwoScratchesEnv>().scratch[1].biased, 168U);
}

}  // namespace
}  // namespace zephyl::nn::test
