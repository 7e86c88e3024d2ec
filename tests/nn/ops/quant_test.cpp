// The operators that change a tensor's element type or memory form for an accelerator. Their
// forms are exact byte layouts, so most cases run the OpEnv alone on memory the test owns, and
// look at every byte, padding included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "netwriter/image_builder.h"
#include "netwriter/ops/quant.h"
#include "nn/core/cpu_env.h"
#include "nn/ops/quant/arrangement.h"
#include "nn/ops/quant/data_type_convert.h"
#include "nn/ops/quant/dequantize.h"
#include "nn/ops/quant/external_subnet.h"
#include "nn/ops/quant/fix_point.h"
#include "nn/ops/quant/identity_copy.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using enum QenN_DataType;
using writer::DataTypeConvert;
using writer::Dequantize;
using writer::FixPoint;
using writer::IdentityCopy;
using writer::UnfixPoint;

constexpr std::byte kUnwritten{0xA5};
constexpr Alignment kRowsOf4 = {4, 1, 1, 1, 1};
constexpr Alignment kPlanesOf4 = {1, 1, 4, 1, 1};

struct Side {
  QenN_DataType type = kFloat32;
  Alignment alignment = kUnpadded;
  Layout layout = Layout::kNchw;
  float scale = 1.0F;
  int32_t zeroPoint = 0;
};

// One layer and its CPU OpEnv, over two buffers of 4 KiB filled with kUnwritten.
template <class Env>
class OneOp {
 public:
  template <class Piece>
  OneOp(const Piece& piece, const Dims& dims, const Side& in, const Side& out)
      : builder_({}, 8),
        node_(builder_, {tensor(in, dims)}, {tensor(out, {})}),
        memory_(2, std::vector<std::byte>(4096, kUnwritten)) {
    builder_.describe(writer::OperationOf<Piece>(piece), node_);
    apply(out, node_.output());
    node_.makeEnv<Env>();
    node_.input().data = memory_[0].data();
    node_.output().data = memory_[1].data();
  }

  QenN_Tensor& input() const { return node_.input(); }
  QenN_Tensor& output() const { return node_.output(); }
  std::vector<std::byte>& bytes(int side) { return memory_[static_cast<size_t>(side)]; }

  template <class T>
  T* in() {
    return reinterpret_cast<T*>(memory_[0].data());
  }
  template <class T>
  T* out() {
    return reinterpret_cast<T*>(memory_[1].data());
  }

  Result run() const {
    QenN_Net& net = node_.net();
    return kCpuEnvClass<Env>.forward(net, net[node_.layerRef()].env, node_.layerRef());
  }

  // The run's result and what it printed.
  std::pair<Result, std::string> runAndListen() const {
    testing::internal::CaptureStdout();
    const Result result = run();
    return {result, testing::internal::GetCapturedStdout()};
  }

 private:
  static void apply(const Side& side, QenN_Tensor& tensor) {
    tensor.dataType = side.type;
    tensor.alignment = side.alignment;
    tensor.layout = side.layout;
    tensor.scale = side.scale;
    tensor.zeroPoint = side.zeroPoint;
  }

  Ref<QenN_Tensor> tensor(const Side& side, const Dims& dims) {
    const Ref<QenN_Tensor> ref = builder_.addActivation({.dataType = side.type});
    apply(side, builder_.net()[ref]);
    builder_.net()[ref].dims = dims;
    return ref;
  }

  writer::ImageBuilder builder_;
  writer::Node node_;
  std::vector<std::vector<std::byte>> memory_;
};

size_t countUnwritten(std::span<const std::byte> bytes) {
  return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), kUnwritten));
}

TEST(Dequantize, TakesTheZeroPointsLowByteAndKeepsToTheRows) {
  // Bytes arrive in rows padded to 8; floats leave in planes padded to 4 elements.
  const Dims dims{2, 3, 3, 5};
  OneOp<QenN_DequantizeCpuEnv> op(
      Dequantize{}, dims,
      {.type = kUint8, .alignment = {1, 1, 1, 8, 1}, .scale = 0.25F, .zeroPoint = 300},
      {.type = kFloat32, .alignment = {1, 4, 1, 1, 1}});
  ASSERT_EQ(op.output().dims, dims);
  for (int i = 0; i < 2 * 3 * 3 * 8; ++i) op.in<uint8_t>()[i] = static_cast<uint8_t>(i * 37);

  ASSERT_EQ(op.run(), Result::kOk);
  const int plane = 16;  // 15 rounded up to 4
  for (int n = 0; n < 2; ++n) {
    for (int c = 0; c < 3; ++c) {
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
          const int q = op.in<uint8_t>()[((n * 3 + c) * 3 + y) * 8 + x];
          EXPECT_FLOAT_EQ(op.out<float>()[(n * 3 + c) * plane + y * 5 + x], 0.25 * (q - 44));
        }
      }
      // The plane's padding is left alone.
      const auto* pad = reinterpret_cast<const std::byte*>(op.out<float>() + (n * 3 + c) * plane);
      EXPECT_EQ(countUnwritten({pad + 15 * 4, 4}), 4U);
    }
  }
  EXPECT_EQ(countUnwritten({op.bytes(1).data() + 2 * 3 * plane * 4, 64}), 64U);

  op.input().dataType = kFloat32;
  EXPECT_EQ(op.run(), Result::kBadArgument);
  // Neither bytes out nor a size of their own: each would be written past.
  op.input().dataType = kUint8;
  op.output().dataType = kUint8;
  EXPECT_EQ(op.run(), Result::kBadArgument);
  op.output().dataType = kFloat32;
  op.output().dims.w = 6;
  EXPECT_EQ(op.run(), Result::kBadArgument);
}

TEST(FixPoint, RowFormPadsWithZerosAndSaturatesWithoutAScale) {
  const Dims dims{2, 2, 1, 6};
  OneOp<QenN_FixPointCpuEnv> op(FixPoint{}, dims, {.alignment = {1, 4, 1, 1, 1}},
                                {.type = kUint8, .alignment = kRowsOf4});
  const float values[] = {-3.7F, 3.7F, 300.2F, 0.5F, 255.9F, NAN};
  for (int plane = 0; plane < 4; ++plane) std::memcpy(op.in<float>() + plane * 8, values, 24);

  ASSERT_EQ(op.run(), Result::kOk);
  const uint8_t expected[] = {0, 3, 255, 0, 255, 0, 0, 0};
  for (int plane = 0; plane < 4; ++plane) {
    EXPECT_EQ(std::memcmp(op.out<uint8_t>() + plane * 8, expected, 8), 0) << plane;
  }
  EXPECT_EQ(countUnwritten({op.bytes(1).data() + 32, 64}), 64U);
}

TEST(FixPoint, ChannelFormAddsZeroPlanesAndSaturatesInt32) {
  // C = 5 in multiples of 4 planes: three zero planes follow each batch.
  const Dims dims{2, 5, 1, 3};
  OneOp<QenN_FixPointCpuEnv> op(FixPoint{.multiplier = 3}, dims, {.alignment = {1, 4, 1, 1, 1}},
                                {.type = kInt32, .alignment = kPlanesOf4});
  const float values[] = {1e9F, -1e10F, -2.9F};
  for (int plane = 0; plane < 10; ++plane) std::memcpy(op.in<float>() + plane * 4, values, 12);

  ASSERT_EQ(op.run(), Result::kOk);
  const int32_t* out = op.out<int32_t>();
  for (int n = 0; n < 2; ++n) {
    for (int c = 0; c < 8; ++c) {
      const int32_t* row = out + (n * 8 + c) * 3;
      if (c < 5) {
        EXPECT_EQ(row[0], std::numeric_limits<int32_t>::max());
        EXPECT_EQ(row[1], std::numeric_limits<int32_t>::min());
        EXPECT_EQ(row[2], -8);
      } else {
        EXPECT_EQ(row[0] | row[1] | row[2], 0) << n << " " << c;
      }
    }
  }
}

// Mode 1 converts as modes 0 and 5 do.
TEST(FixPoint, BytesToInt32SubtractTheZeroPointAndScale) {
  OneOp<QenN_FixPointCpuEnv> op(
      FixPoint{.multiplier = 4, .mode = 1}, {1, 1, 1, 3},
      {.type = kUint8, .alignment = {1, 1, 1, 8, 1}, .scale = 0.5F, .zeroPoint = 100},
      {.type = kInt32, .alignment = kRowsOf4});
  const uint8_t values[] = {107, 100, 0};
  std::memcpy(op.in<uint8_t>(), values, 3);
  ASSERT_EQ(op.run(), Result::kOk);
  EXPECT_EQ(op.out<int32_t>()[0], 14);
  EXPECT_EQ(op.out<int32_t>()[1], 0);
  EXPECT_EQ(op.out<int32_t>()[2], -200);
  EXPECT_EQ(op.out<int32_t>()[3], 0);

  // The whole unsigned zero point counts here, not its low byte: (107 - 300) x 2.
  OneOp<QenN_FixPointCpuEnv> wide(
      FixPoint{.multiplier = 4, .mode = 1}, {1, 1, 1, 3},
      {.type = kUint8, .alignment = {1, 1, 1, 8, 1}, .scale = 0.5F, .zeroPoint = 300},
      {.type = kInt32, .alignment = kRowsOf4});
  std::memcpy(wide.in<uint8_t>(), values, 3);
  ASSERT_EQ(wide.run(), Result::kOk);
  EXPECT_EQ(wide.out<int32_t>()[0], -386);
}

TEST(FixPoint, RefusesAndSaysWhyWithTheOutputUntouched) {
  struct Case {
    const char* name;
    FixPoint piece;
    Side in;
    Side out;
    const char* message;
  };
  const Side floats{.alignment = {1, 4, 1, 1, 1}};
  const Case cases[] = {
      {"a1 without a0",
       {},
       floats,
       {.type = kUint8, .alignment = {1, 2, 1, 1, 1}},
       "Error Alignment in fixPoint [1]."},
      {"only a3",
       {},
       floats,
       {.type = kUint8, .alignment = {1, 1, 1, 8, 1}},
       "Error Alignment in fixPoint [3]."},
      {"no alignment", {}, floats, {.type = kUint8}, "Error Alignment in fixPoint [4]."},
      {"zero alignment",
       {},
       floats,
       {.type = kUint8, .alignment = {0, 1, 1, 1, 1}},
       "Error Alignment in fixPoint [-1]."},
      {"zero planes",
       {},
       floats,
       {.type = kUint8, .alignment = {1, 1, 0, 1, 1}},
       "Error Alignment in fixPoint [-1]."},
      {"float out", {}, floats, {.alignment = kRowsOf4}, "Error data type. 20 20"},
      {"16-bit in",
       {},
       {.type = kUint16},
       {.type = kUint8, .alignment = kRowsOf4},
       "Error data type. 82 49"},
      {"bordered", {.mode = 4}, floats, {.type = kUint8}, "no support type in fixPoint [4]"},
      {"mode 7", {.mode = 7}, floats, {.type = kUint8}, "no support type in fixPoint [7]"},
      {"mode 11", {.mode = 11}, floats, {.type = kUint8}, "no support type in fixPoint [11]"},
      {"other layouts",
       {.mode = 9},
       {.layout = Layout::kNhwc},
       {.alignment = kRowsOf4},
       "DUROR [9]"},
      {"an int32 reorder",
       {.mode = 2},
       {.type = kInt32},
       {.type = kInt32, .layout = Layout::kNhwc},
       "Error data type. 68 68"},
      {"a narrower copy", {.mode = 3}, floats, {.type = kUint8}, "Error data type. 20 49"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    OneOp<QenN_FixPointCpuEnv> op(test.piece, {2, 3, 4, 5}, test.in, test.out);
    const auto [result, printed] = op.runAndListen();
    EXPECT_EQ(result, Result::kBadArgument);
    EXPECT_NE(printed.find(test.message), std::string::npos) << printed;
    EXPECT_EQ(countUnwritten(op.bytes(1)), op.bytes(1).size());
  }

  // Channels, rows and columns must agree, in either direction.
  for (int side = 0; side < 3; ++side) {
    SCOPED_TRACE(side);
    const auto shrink = [side](QenN_Tensor& tensor) {
      int* sides[] = {&tensor.dims.c, &tensor.dims.h, &tensor.dims.w};
      --*sides[side];
    };
    OneOp<QenN_FixPointCpuEnv> fix(FixPoint{}, {1, 3, 4, 5}, floats,
                                   {.type = kUint8, .alignment = kRowsOf4});
    shrink(fix.output());
    EXPECT_NE(fix.runAndListen().second.find("Error size don't match."), std::string::npos);
    OneOp<QenN_UnFixPointCpuEnv> unfix(UnfixPoint{}, {1, 3, 4, 5},
                                       {.type = kInt32, .alignment = kRowsOf4}, floats);
    shrink(unfix.output());
    EXPECT_NE(unfix.runAndListen().second.find("Error size don't match."), std::string::npos);
  }
}

// In a net, the padded form that a stored alignment word chooses must lie in its tensor's block
// in the pool: a row padding that the block was not planned for is refused, not written past it
// (the fixed-point layer's output) or read past it (the unfixing layer's input).
TEST(FixPoint, RefusesAPaddedFormThatLeavesItsBlock) {
  const Dims dims{1, 3, 4, 5};
  writer::Graph fixing;
  const writer::Value fixed =
      fixing.add(FixPoint{}, fixing.input(dims), {.dataType = kInt32, .alignment = kRowsOf4});
  fixing.output(fixing.add(UnfixPoint{}, fixed, {.dataType = kFloat32}));
  writer::Graph unfixing;
  const writer::Value planes = unfixing.add(DataTypeConvert{}, unfixing.input(dims),
                                            {.dataType = kInt32, .alignment = kRowsOf4});
  unfixing.output(unfixing.add(UnfixPoint{}, planes, {.dataType = kFloat32}));
  // The fixed-point layer's output, or the unfixing layer's input.
  const struct {
    const char* name;
    const writer::Graph& graph;
    size_t layer;
    bool output;
  } cases[] = {{"fixed output", fixing, 0, true}, {"unfixed input", unfixing, 1, false}};
  for (const auto& [name, graph, layer, output] : cases) {
    for (const int32_t rowWords : {4, 4096}) {
      SCOPED_TRACE(testing::Message() << name << ", rows of " << rowWords);
      writer::Model model = write(graph, cpuFloat().target);
      QenN_Net& stored = *reinterpret_cast<QenN_Net*>(model.image.data());
      const QenN_Layer& damaged = stored[stored.items(stored.layers.middle)[layer]];
      stored[output ? damaged.outputs.first : damaged.inputs.first].alignment[0] = rowWords;
      std::vector<std::byte> workspace(stored.workspaceSize);
      QenN_Net* net = nullptr;
      ASSERT_EQ(Kivo_Net_Create(&net, model.image.data(), static_cast<uint32_t>(model.image.size()),
                                model.params.data(), static_cast<uint32_t>(model.params.size()),
                                workspace.data(), static_cast<uint32_t>(workspace.size()), nullptr),
                Result::kOk);
      std::vector<float> in(60, 1.0F);
      std::vector<float> out(60, 0.0F);
      Kivo_Net_SetInputData(net, 0, in.data());
      Kivo_Net_SetOutputData(net, 0, out.data());
      EXPECT_EQ(Kivo_Net_Forward(net, nullptr), rowWords == 4 ? Result::kOk : Result::kBadArgument);
      EXPECT_EQ(Kivo_Net_Destroy(net), Result::kOk);
    }
  }
}

// Values that show where each element went: 100 n + 10 c + y, plus x / 8 for floats.
template <class T>
void fillPlain(T* data, const Dims& dims, const Pitches& pitches) {
  forEachRow(dims, [&](int n, int c, int /*d*/, int y) {
    for (int x = 0; x < dims.w; ++x) {
      const double value = 100.0 * n + 10 * c + y + (std::is_same_v<T, float> ? x / 8.0 : x);
      data[n * pitches.batch + c * pitches.channel + y * pitches.row + x * pitches.column] =
          static_cast<T>(value);
    }
  });
}

template <class T>
void expectPlain(const T* data, const Dims& dims, const Pitches& pitches) {
  std::vector<T> expected(static_cast<size_t>(pitches.batch * dims.n));
  fillPlain(expected.data(), dims, pitches);
  forEachRow(dims, [&](int n, int c, int /*d*/, int y) {
    const ptrdiff_t at = n * pitches.batch + c * pitches.channel + y * pitches.row;
    EXPECT_EQ(std::memcmp(data + at, expected.data() + at, sizeof(T) * dims.w), 0)
        << n << " " << c << " " << y;
  });
}

// The CPU form that the accelerator's peers assume, by element type.
Pitches plain(QenN_DataType type, const Dims& dims) {
  switch (type) {
    case kFloat32:
      return {.batch = dims.c * alignUp(dims.h * dims.w, 4),
              .channel = alignUp(dims.h * dims.w, 4),
              .slice = alignUp(dims.h * dims.w, 4),
              .row = dims.w};
    case kUint16:
      return {.batch = dims.c * dims.h * alignUp(dims.w, 4),
              .channel = dims.h * alignUp(dims.w, 4),
              .slice = dims.h * alignUp(dims.w, 4),
              .row = alignUp(dims.w, 4)};
    default:
      return {.batch = dims.c * dims.h * alignUp(dims.w, 8),
              .channel = dims.h * alignUp(dims.w, 8),
              .slice = dims.h * alignUp(dims.w, 8),
              .row = alignUp(dims.w, 8)};
  }
}

// The alignment words of a CPU tensor that has that form as its own pitches.
Alignment plainWords(QenN_DataType type) {
  switch (type) {
    case kFloat32:
      return {1, 4, 1, 1, 1};
    case kUint16:
      return {1, 1, 1, 4, 1};
    default:
      return {1, 1, 1, 8, 1};
  }
}

template <class T>
void expectRearrangements(QenN_DataType type) {
  const Dims dims{2, 3, 3, 3};
  const Pitches packed{.batch = 27, .channel = 9, .slice = 9, .row = 3};
  const Pitches channelLast{.batch = 27, .channel = 1, .slice = 27, .row = 9, .column = 3};

  // Mode 2 to channel-last, and mode 3 dropping the padding: every batch, not only the first.
  // Mode 2 between planar layouts packs as mode 3 does.
  for (const auto& [mode, layout, pitches] :
       {std::tuple{2U, Layout::kNhwc, channelLast}, std::tuple{3U, Layout::kNchw, packed},
        std::tuple{2U, Layout::kNchw, packed}}) {
    SCOPED_TRACE(mode);
    OneOp<QenN_FixPointCpuEnv> op(FixPoint{.mode = mode}, dims,
                                  {.type = type, .alignment = plainWords(type)},
                                  {.type = type, .layout = layout});
    fillPlain(op.in<T>(), dims, plain(type, dims));
    ASSERT_EQ(op.run(), Result::kOk);
    std::vector<T> expected(54);
    fillPlain(expected.data(), dims, pitches);
    EXPECT_EQ(std::memcmp(op.out<T>(), expected.data(), sizeof(T) * 54), 0);
    EXPECT_EQ(countUnwritten({op.bytes(1).data() + sizeof(T) * 54, 16}), 16U);

    // And back, in the same buffer where the form allows it.
    OneOp<QenN_UnFixPointCpuEnv> back(UnfixPoint{.mode = static_cast<int32_t>(mode)}, dims,
                                      {.type = type, .layout = layout},
                                      {.type = type, .alignment = plainWords(type)});
    if (type != kFloat32 && layout == Layout::kNhwc) {
      EXPECT_EQ(back.run(), Result::kBadArgument);  // only floats leave channel-last this way
      continue;
    }
    std::memcpy(back.in<T>(), expected.data(), sizeof(T) * 54);
    if (layout == Layout::kNchw) back.output().data = back.input().data;
    ASSERT_EQ(back.run(), Result::kOk);
    expectPlain(static_cast<const T*>(back.output().data.get()), dims, plain(type, dims));
  }
}

TEST(FixPoint, RearrangesEachTypeOverEveryBatch) {
  expectRearrangements<float>(kFloat32);
  expectRearrangements<uint16_t>(kUint16);
  expectRearrangements<uint8_t>(kUint8);
}

TEST(FixPoint, SharesMemoryWhereTheFormsAgreeAndReordersWhereTheyDoNot) {
  const Dims dims{2, 3, 2, 5};
  for (const auto& [name, fix] : {std::pair{"fix", true}, std::pair{"unfix", false}}) {
    SCOPED_TRACE(name);
    const Side side{.type = kUint8, .alignment = {1, 1, 1, 8, 1}, .layout = Layout::kNhwc};
    // The same layout with other alignment words is not the same form: nothing is shared.
    Side otherRows = side;
    otherRows.alignment = {1, 1, 1, 4, 1};
    if (fix) {
      OneOp<QenN_FixPointCpuEnv> op(FixPoint{.mode = 8}, dims, side, side);
      ASSERT_EQ(op.run(), Result::kOk);
      EXPECT_EQ(op.output().data.get(), op.input().data.get());
      // A record of another type in the same form takes the input's type with its memory.
      Side wider = side;
      wider.type = kInt32;
      OneOp<QenN_FixPointCpuEnv> retyped(FixPoint{.mode = 8}, dims, side, wider);
      ASSERT_EQ(retyped.run(), Result::kOk);
      EXPECT_EQ(retyped.output().data.get(), retyped.input().data.get());
      EXPECT_EQ(retyped.output().dataType, kUint8);
      OneOp<QenN_FixPointCpuEnv> apart(FixPoint{.mode = 8}, dims, side, otherRows);
      EXPECT_EQ(apart.run(), Result::kBadArgument);
      EXPECT_NE(apart.output().data.get(), apart.input().data.get());
    } else {
      OneOp<QenN_UnFixPointCpuEnv> apart(UnfixPoint{.mode = 8}, dims, side, otherRows);
      EXPECT_EQ(apart.run(), Result::kBadArgument);
      EXPECT_NE(apart.output().data.get(), apart.input().data.get());
      OneOp<QenN_UnFixPointCpuEnv> op(UnfixPoint{.mode = 10}, dims, side, side);
      ASSERT_EQ(op.run(), Result::kOk);
      EXPECT_EQ(op.output().data.get(), op.input().data.get());
      Side planar = side;
      planar.layout = Layout::kNchw;
      OneOp<QenN_UnFixPointCpuEnv> refused(UnfixPoint{.mode = 10}, dims, planar, planar);
      EXPECT_EQ(refused.run(), Result::kBadArgument);
    }
  }

  // A float tensor into a record of 8-bit type: the output takes the type, then the elements.
  OneOp<QenN_FixPointCpuEnv> op(FixPoint{.mode = 9}, dims, {.alignment = plainWords(kFloat32)},
                                {.type = kInt32, .layout = Layout::kNhwc});
  fillPlain(op.in<float>(), dims, plain(kFloat32, dims));
  ASSERT_EQ(op.run(), Result::kOk);
  EXPECT_EQ(op.output().dataType, kFloat32);
  EXPECT_EQ(op.out<float>()[((1 * 2 + 1) * 5 + 4) * 3 + 2], 121.5F);  // n 1, y 1, x 4, c 2
}

TEST(UnfixPoint, ScalesInt32BackIntoFloatOrBytes) {
  const Dims dims{2, 2, 1, 3};
  const int32_t values[] = {7, -30, 1000};
  const auto fill = [&](auto& op) {
    for (int row = 0; row < 4; ++row) std::memcpy(op.template in<int32_t>() + row * 4, values, 12);
  };

  OneOp<QenN_UnFixPointCpuEnv> bytes(
      UnfixPoint{.divisor = 2}, dims, {.type = kInt32, .alignment = kRowsOf4},
      {.type = kUint8, .alignment = plainWords(kUint8), .scale = 0.5F, .zeroPoint = 10});
  fill(bytes);
  ASSERT_EQ(bytes.run(), Result::kOk);
  for (int row = 0; row < 4; ++row) {
    const uint8_t* out = bytes.out<uint8_t>() + row * 8;  // rows of 8 bytes
    EXPECT_EQ(out[0], 17);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 255);
  }

  // The output's zero point is a signed word: -5 + 7 = 2.
  OneOp<QenN_UnFixPointCpuEnv> below(
      UnfixPoint{.divisor = 2}, dims, {.type = kInt32, .alignment = kRowsOf4},
      {.type = kUint8, .alignment = plainWords(kUint8), .scale = 0.5F, .zeroPoint = -5});
  fill(below);
  ASSERT_EQ(below.run(), Result::kOk);
  EXPECT_EQ(below.out<uint8_t>()[0], 2);

  OneOp<QenN_UnFixPointCpuEnv> floats(UnfixPoint{.divisor = 4, .mode = 5}, dims,
                                      {.type = kInt32, .alignment = kRowsOf4},
                                      {.alignment = plainWords(kFloat32)});
  fill(floats);
  ASSERT_EQ(floats.run(), Result::kOk);
  for (int plane = 0; plane < 4; ++plane) {
    const float* out = floats.out<float>() + plane * 4;  // planes of 3 padded to 4
    EXPECT_EQ(out[0], 1.75F);
    EXPECT_EQ(out[1], -7.5F);
    EXPECT_EQ(out[2], 250.0F);
  }

  OneOp<QenN_UnFixPointCpuEnv> wide(UnfixPoint{}, dims, {.type = kInt32, .alignment = kRowsOf4},
                                    {.type = kInt32});
  EXPECT_NE(wide.runAndListen().second.find("Error NEON Don't Support S32 type yet."),
            std::string::npos);
  OneOp<QenN_UnFixPointCpuEnv> fromFloat(UnfixPoint{}, dims, {.alignment = kRowsOf4},
                                         {.alignment = plainWords(kFloat32)});
  EXPECT_NE(fromFloat.runAndListen().second.find("Error data type. 20 20"), std::string::npos);
  OneOp<QenN_UnFixPointCpuEnv> mode(UnfixPoint{.mode = 6}, dims, {.type = kInt32}, {});
  EXPECT_NE(mode.runAndListen().second.find("no support type in unfixPoint [6]"),
            std::string::npos);
  EXPECT_EQ(countUnwritten(wide.bytes(1)) + countUnwritten(fromFloat.bytes(1)) +
                countUnwritten(mode.bytes(1)),
            3 * 4096U);
}

TEST(DataTypeConvert, CutsWholePlanesToInt32AndSaturates) {
  const Dims dims{2, 2, 1, 3};
  OneOp<QenN_DataTypeConvertCpuEnv> op(DataTypeConvert{}, dims, {.alignment = plainWords(kFloat32)},
                                       {.type = kInt32});
  const float values[] = {-2.5F, 3e9F, 7.9F, -1e12F};
  for (int plane = 0; plane < 4; ++plane) std::memcpy(op.in<float>() + plane * 4, values, 16);
  ASSERT_EQ(op.run(), Result::kOk);
  for (int plane = 0; plane < 4; ++plane) {
    const int32_t* out = op.out<int32_t>() + plane * 4;
    EXPECT_EQ(out[0], -2);
    EXPECT_EQ(out[1], std::numeric_limits<int32_t>::max());
    EXPECT_EQ(out[2], 7);
    EXPECT_EQ(out[3], std::numeric_limits<int32_t>::min());
  }

  OneOp<QenN_DataTypeConvertCpuEnv> refused(DataTypeConvert{.mode = 0}, dims, {}, {.type = kInt32});
  const auto [result, printed] = refused.runAndListen();
  EXPECT_EQ(result, Result::kBadArgument);
  EXPECT_NE(printed.find("do not support DataTypeConvert input : 20  output: 68"),
            std::string::npos);
  EXPECT_EQ(countUnwritten(refused.bytes(1)), 4096U);
}

TEST(IdentityCopy, CopiesAnyTypeByItsPitchesUnlessTheMemoryIsShared) {
  const Dims dims{2, 3, 2, 5};
  for (const QenN_DataType type : {kUint8, kUint16, kFloat32}) {
    SCOPED_TRACE(toInt(type));
    const Side side{
        .type = type,
        .alignment = type == kFloat32 ? Alignment{1, 4, 1, 1, 1} : Alignment{1, 1, 1, 8, 1}};
    OneOp<QenN_IdentityCpuEnv> op(IdentityCopy{}, dims, side, side);
    const Pitches pitches = cpuPitches(op.input());
    withElementBits(type, [&]<class T>(T) {
      fillPlain(op.in<T>(), dims, pitches);
      ASSERT_EQ(op.run(), Result::kOk);
      expectPlain(op.out<T>(), dims, pitches);
    });
    // Row or plane padding is not copied.
    const size_t written = static_cast<size_t>(dims.elements() * elementSize(type));
    EXPECT_EQ(countUnwritten(op.bytes(1)), 4096 - written);
  }

  // One buffer is left alone whatever the two records say about it.
  OneOp<QenN_IdentityCpuEnv> shared(IdentityCopy{}, dims, {}, {.type = kInt32});
  shared.output().data = shared.input().data;
  EXPECT_EQ(shared.run(), Result::kOk);
  OneOp<QenN_IdentityCpuEnv> mixed(IdentityCopy{}, dims, {}, {.type = kInt32});
  EXPECT_EQ(mixed.runAndListen().first, Result::kBadArgument);
  EXPECT_EQ(countUnwritten(shared.bytes(0)) + countUnwritten(mixed.bytes(1)), 2 * 4096U);
}

TEST(QuantLayers, HaveTheirDefaultsAndShapeRules) {
  const Described<QenN_FixPointLayer> bordered(FixPoint{.mode = 4, .borders = {1, 2, 3, 4}},
                                               {{2, 3, 5, 7}});
  EXPECT_EQ(bordered.output(), (Dims{2, 3, 8, 14}));
  const Described<QenN_UnfixPointLayer> cut(UnfixPoint{.mode = 4, .borders = {1, 2, 3, 4}},
                                            {{2, 3, 8, 14}});
  EXPECT_EQ(cut.output(), (Dims{2, 3, 5, 7}));
  EXPECT_EQ(Described<QenN_FixPointLayer>(FixPoint{}, {{2, 3, 5, 7}})->multiplier, 1U);

  EXPECT_EQ(shapeResult(Dequantize{}, {{1, 2, 3, 4}, {1, 2, 3, 4}}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(DataTypeConvert{}, {{1, 2, 3, 4}, {1, 2, 3, 4}}), Result::kBadArgument);
  EXPECT_EQ(kLayerClass<QenN_IdentityCopyLayer>.inPlace(), 1U);
  EXPECT_EQ(kLayerClass<QenN_DequantizeLayer>.inPlace(), 0U);
  EXPECT_EQ(kLayerClass<QenN_ExternalSubnetLayer>.objectSize, 84U);
}

// The two ends of an accelerator's sub-net, with nothing between them, through the whole engine.
TEST(FixPoint, RoundTripsThroughANetInTheAcceleratorsForm) {
  const Dims dims{2, 5, 3, 7};
  writer::Graph graph;
  const writer::Value fixed =
      graph.add(FixPoint{.multiplier = 8}, graph.input(dims),
                {.dataType = kInt32, .alignment = Alignment{4, 1, 1, 1, 1}});
  graph.output(graph.add(UnfixPoint{.divisor = 8}, fixed));

  const std::vector<Array> inputs = randomInputs(graph, 3, 40.0F);
  LiveNet net(graph);
  ASSERT_EQ(net.run(inputs), Result::kOk);
  Array expected = inputs[0];
  for (double& value : expected.values) value = std::trunc(static_cast<float>(value) * 8) / 8;
  expectClose(net.outputs()[0], expected, 0);
}

// The CPU side of these layers is read in its padded form: planes of 4 floats. An input stored
// without the plane padding is lent the caller's dense buffer, which that form leaves (21 values
// to a plane here, read as 24): the layers refuse it, where the written net runs.
TEST(FixPoint, RefusesAPaddedFormThatLeavesTheCallersBuffer) {
  const Dims dims{2, 5, 3, 7};
  const auto graphOf = [&](auto piece, const writer::Format& out) {
    writer::Graph graph;
    graph.output(graph.add(piece, graph.input(dims), out));
    return graph;
  };
  const struct {
    const char* name;
    writer::Graph graph;
  } cases[] = {
      {"into int32",
       graphOf(FixPoint{}, {.dataType = kInt32, .alignment = Alignment{4, 1, 1, 1, 1}})},
      {"packed", graphOf(FixPoint{.mode = 3}, {})},
      {"planes to int32", graphOf(DataTypeConvert{}, {.dataType = kInt32})},
  };
  for (const auto& [name, graph] : cases) {
    SCOPED_TRACE(name);
    const std::vector<Array> inputs = randomInputs(graph);
    ASSERT_EQ(LiveNet(graph).run(inputs), Result::kOk);
    writer::Model model = write(graph, cpuFloat().target);
    QenN_Net& stored = storedNet(model);
    stored[stored[stored.items(stored.layers.middle)[0]].inputs.first].alignment = kUnpadded;
    LiveNet damaged(model);
    EXPECT_EQ(damaged.run(inputs), Result::kBadArgument);
    EXPECT_TRUE(damaged.outputsUntouched());
  }
}

// The plain side is read and written in that form whatever its tensor's alignment words say, and
// the layers on the tensor's other side take it at the pitches of those words. Words that give
// other pitches at the present shape (21 values to a plane here, padded to 22 or not at all) are
// refused; words that give the same ones (a plane word of 4 or 8) run.
TEST(FixPoint, PlainSideMustHaveItsTensorsOwnPitches) {
  const Dims dims{2, 5, 3, 7};
  writer::Graph roundTrip;
  const writer::Value fixed =
      roundTrip.add(FixPoint{.multiplier = 8}, roundTrip.input(dims),
                    {.dataType = kInt32, .alignment = Alignment{4, 1, 1, 1, 1}});
  roundTrip.output(roundTrip.add(UnfixPoint{.divisor = 8}, fixed));
  writer::Graph converting;
  converting.output(
      converting.add(DataTypeConvert{}, converting.input(dims), {.dataType = kInt32}));
  const std::vector<Array> inputs = randomInputs(roundTrip, 3, 40.0F);
  Array expected = inputs[0];
  for (double& value : expected.values) value = std::trunc(static_cast<float>(value) * 8) / 8;

  const struct {
    const char* name;
    const writer::Graph* graph;
    size_t layer;  // of the middle list: its input is damaged, or else its output
    bool input;
    Alignment words;
    bool runs;
  } cases[] = {
      {"fixed input, planes of 2", &roundTrip, 0, true, {1, 2, 1, 1, 1}, false},
      {"fixed input, unpadded", &roundTrip, 0, true, kUnpadded, false},
      {"fixed input, planes of 8", &roundTrip, 0, true, {1, 8, 1, 1, 1}, true},
      {"unfixed output, planes of 2", &roundTrip, 1, false, {2, 2, 2, 2, 2}, false},
      {"unfixed output, unpadded", &roundTrip, 1, false, kUnpadded, false},
      {"unfixed output, planes of 8", &roundTrip, 1, false, {1, 8, 1, 1, 1}, true},
      {"converted input, planes of 2", &converting, 0, true, {1, 2, 1, 1, 1}, false},
  };
  for (const auto& [name, graph, layer, input, words, runs] : cases) {
    SCOPED_TRACE(name);
    writer::Model model = write(*graph, cpuFloat().target);
    QenN_Net& stored = storedNet(model);
    const QenN_Layer& damaged = stored[stored.items(stored.layers.middle)[layer]];
    stored[input ? damaged.inputs.first : damaged.outputs.first].alignment = words;
    LiveNet net(model);
    if (runs) {
      ASSERT_EQ(net.run(inputs), Result::kOk);
      expectClose(net.outputs()[0], expected, 0);
    } else {
      EXPECT_EQ(net.run(inputs), Result::kBadArgument);
      EXPECT_TRUE(net.outputsUntouched());
    }
  }
}

TEST(Dequantize, RunsThroughANet) {
  const Dims dims{2, 3, 3, 5};
  writer::Graph graph;
  graph.output(graph.add(Dequantize{},
                         graph.input(dims, {.dataType = kUint8, .scale = 0.1F, .zeroPoint = 7}),
                         {.dataType = kFloat32}));
  int next = 0;
  const Array input = generate(dims, [&](const Dims&) { return next++ * 29 % 256; });
  LiveNet net(graph);
  ASSERT_EQ(net.run(std::vector{input}), Result::kOk);
  Array expected = input;
  for (double& value : expected.values) value = 0.1 * (value - 7);
  expectClose(net.outputs()[0], expected, 1e-6);
}

}  // namespace
}  // namespace zephyl::nn::test
