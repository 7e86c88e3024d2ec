// Instance norm, normalize, NormalizeNN, reduction and argmax.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "netwriter/ops/norm.h"
#include "netwriter/ops/unary.h"
#include "nn/core/options.h"
#include "nn/gpu/opencl/device_memory.h"
#include "nn/ops/norm/argmax.h"
#include "nn/ops/norm/instance_norm.h"
#include "nn/ops/norm/instance_norm_opencl.h"
#include "nn/ops/norm/inverse.h"
#include "nn/ops/norm/normalize_nn.h"
#include "nn/ops/norm/reduction.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Argmax;
using writer::GroupNorm;
using writer::InstanceNorm;
using writer::InstanceNormMad;
using writer::LayerNorm;
using writer::Normalize;
using writer::NormalizeNN;
using writer::Reduction;

Backend bytesOnCpu() {
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  return bytes;
}

Array randomBytes(const Dims& dims, uint32_t seed) {
  Array array = randomArray(dims, seed, 1.0F);
  for (double& value : array.values) value = std::floor((value + 1.0) * 127.5);
  return array;
}

TEST(InstanceNorm, NormalisesEachPlaneWithEachActivation) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 5, 3, 7});
  const std::vector<float> weight = randomValues(5, 2, 2.0F);
  const std::vector<float> bias = randomValues(5, 3, 1.0F);
  for (const Activation activation : kActivations) {
    graph.output(graph.add(InstanceNorm{.eps = 1e-3F,
                                        .weight = weight,
                                        .bias = bias,
                                        .activation = activation,
                                        .slopes = randomValues(5, 4)},
                           input));
  }
  graph.output(graph.add(InstanceNorm{}, input));
  // Slopes alone: the one param is no weight.
  graph.output(graph.add(InstanceNorm{.activation = Activation::kPrelu, .slopes = weight}, input));
  expectMatchesReference(graph, {.reshapeTo = {{1, 5, 2, 3}}});
}

// A single param with the affine flag is the weight and the bias at once.
TEST(InstanceNorm, OneParamIsWeightAndBias) {
  const std::vector<float> shared = randomValues(5, 2, 2.0F);
  struct OneParam : InstanceNorm {
    void bindCpu(writer::Node& node) const {
      node.chooseCpuEnv();
      node.addChannelParam(weight, node.output().dims.c);
      const size_t bytes = QenN_InstanceNormCpuEnv::scratchBytes(node.output().dims);
      for (WorkspaceOffset& area : node.env<QenN_InstanceNormCpuEnv>().scratch) {
        node.reserveScratch(area, bytes);
      }
    }
  };
  const Dims dims{2, 5, 3, 7};
  const std::vector<Array> inputs{randomArray(dims, 6)};
  LiveNet net(graphOf(OneParam{{.weight = shared, .bias = randomValues(5, 3)}}, {dims}));
  ASSERT_EQ(net.run(inputs), Result::kOk);
  expectClose(net.outputs()[0],
              evaluate(graphOf(InstanceNorm{.weight = shared, .bias = shared}, {dims}), inputs)[0],
              1e-5);
}

// Single precision throughout: the mean and the variance scaled by the reciprocal of the count,
// then the offset and every output one fused multiply-add each. These values are ones where a
// division, or a product and a sum rounded apart, change a bit.
TEST(InstanceNorm, FloatRoundsAsItsFormula) {
  const std::array<float, 3> values = {0.37F, 1.13F, 9 * 0.71F};
  const float weight = 1.7F;
  const float bias = 0.3F;
  const float eps = 0.01F;
  const float share = 1.0F / 3;
  const float mean = (values[0] + values[1] + values[2]) * share;
  float squares = 0.0F;
  for (const float value : values) squares += (value - mean) * (value - mean);
  const float a = weight / std::sqrt(squares * share + eps);
  const float b = std::fma(-a, mean, bias);

  Array input({1, 1, 1, 3});
  input.values.assign(values.begin(), values.end());
  LiveNet net(graphOf(InstanceNorm{.eps = eps, .weight = {weight}, .bias = {bias}}, {input.dims}));
  ASSERT_EQ(net.run({&input, 1}), Result::kOk);
  std::vector<double> expected;
  for (const float value : values) expected.push_back(std::fma(a, value, b));
  EXPECT_EQ(net.outputs()[0].values, expected);
}

// Only the flag's value 4 names a weight and a bias; any other leaves the planes unscaled.
TEST(InstanceNorm, OnlyFlagFourAppliesTheParams) {
  struct OtherFlag : InstanceNorm {
    void describe(writer::Node& node) const {
      InstanceNorm::describe(node);
      node.layer<QenN_InstanceNormLayer>().affine = 1;
    }
  };
  const Dims dims{2, 5, 3, 7};
  const std::vector<Array> inputs{randomArray(dims, 6)};
  LiveNet net(
      graphOf(OtherFlag{{.weight = randomValues(5, 2), .bias = randomValues(5, 3)}}, {dims}));
  ASSERT_EQ(net.run(inputs), Result::kOk);
  expectClose(net.outputs()[0], evaluate(graphOf(InstanceNorm{}, {dims}), inputs)[0], 1e-5);
}

// q = z + ((x - mean) * K + 2^15) >> 16, K = 2^16 / (sqrt(var + eps / s_in^2) * s_out).
Array instanceNormBytes(const Array& x, float eps, float inScale, float outScale, int zeroPoint) {
  Array out(x.dims);
  for (int n = 0; n < x.dims.n; ++n) {
    for (int c = 0; c < x.dims.c; ++c) {
      const int count = x.dims.h * x.dims.w;
      int sum = 0;
      for (int y = 0; y < x.dims.h; ++y) {
        for (int w = 0; w < x.dims.w; ++w) sum += static_cast<int>(x.at(n, c, y, w));
      }
      const int mean = sum / count;
      float squares = 0.0F;
      for (int y = 0; y < x.dims.h; ++y) {
        for (int w = 0; w < x.dims.w; ++w) {
          const float difference = static_cast<float>(static_cast<int>(x.at(n, c, y, w)) - mean);
          squares += difference * difference;
        }
      }
      const float t =
          std::fma(squares, 1.0F / static_cast<float>(count), eps / (inScale * inScale));
      const auto k = static_cast<float>(1.0 / (std::sqrt(static_cast<double>(t)) * outScale));
      const double wide = static_cast<double>(k) * 65536.0;
      const int64_t factor = wide < 8421375.0 ? static_cast<int64_t>(wide) : 8421375;
      for (int y = 0; y < x.dims.h; ++y) {
        for (int w = 0; w < x.dims.w; ++w) {
          const int64_t scaled =
              ((static_cast<int64_t>(x.at(n, c, y, w)) - mean) * factor + 32768) >> 16;
          out.at(n, c, y, w) =
              std::clamp<int64_t>(zeroPoint + std::clamp<int64_t>(scaled, -32768, 32767), 0, 255);
        }
      }
    }
  }
  return out;
}

TEST(InstanceNorm, EightBitsFollowTheFixedPointFormula) {
  const Dims dims{2, 3, 5, 13};
  Array input = randomBytes(dims, 7);
  for (int y = 0; y < dims.h; ++y) {
    for (int x = 0; x < dims.w; ++x) input.at(1, 2, y, x) = 77;  // flat, with eps 0: K saturates
  }
  // An output scale of 1e-5 makes K exceed what a byte difference may multiply in 32 bits.
  for (const auto& [eps, outScale] : {std::pair{0.0F, 0.03F}, {0.5F, 0.03F}, {0.0F, 1e-5F}}) {
    writer::Graph graph;
    const writer::Value value = graph.input(dims, {.scale = 0.02F, .zeroPoint = 3});
    graph.output(graph.add(InstanceNorm{.eps = eps}, value, {.scale = outScale, .zeroPoint = 128}));
    LiveNet net(graph, bytesOnCpu());
    ASSERT_EQ(net.run(std::span(&input, 1)), Result::kOk);
    const Array expected = instanceNormBytes(input, eps, 0.02F, outScale, 128);
    EXPECT_EQ(net.outputs()[0].values, expected.values) << eps << " " << outScale;
  }
  EXPECT_EQ(instanceNormFactor(1.0), 65536);
  EXPECT_EQ(instanceNormFactor(200.0), instanceNormFactor(1e12));
  EXPECT_EQ(instanceNormFactor(INFINITY), instanceNormFactor(1e12));
  EXPECT_EQ(instanceNormFactor(NAN), instanceNormFactor(1e12));
  EXPECT_LE(int64_t{instanceNormFactor(1e12)} * 255 + 32768, INT32_MAX);
}

TEST(InstanceNorm, RefusesPreluWithoutSlopesAndOtherTypes) {
  writer::Graph graph;
  graph.output(graph.add(InstanceNorm{}, graph.input({1, 2, 3, 3}), {QenN_DataType::kFloat16}));
  EXPECT_EQ(resultOf(graph), Result::kUnsupported);
}

TEST(InstanceNorm, SizesItsStatisticGroupsByThePlanes) {
  if (onOpenCl().empty()) return;
  const struct {
    Dims dims;
    uint32_t groups;  // 0 for instance norm
    uint32_t local;
  } cases[] = {{{1, 8, 20, 30}, 0, 128}, {{1, 2, 1, 5}, 0, 2},   {{1, 2, 2, 3}, 0, 2},
               {{1, 2, 7, 1}, 0, 4},     {{2, 32, 3, 5}, 8, 16}, {{1, 4, 40, 40}, 0, 256}};
  for (const auto& [dims, groups, local] : cases) {
    const writer::Graph graph = groups == 0 ? graphOf(InstanceNorm{}, {dims})
                                            : graphOf(GroupNorm{.groups = groups}, {dims});
    LiveNet net(graph, onOpenCl().front());
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    const OclKernelSlot& slot = net.middleEnv<QenN_InstanceNormOclEnv>().statistics.slot;
    EXPECT_EQ(slot.localSize[0], local) << dims.w << " x " << dims.h;
  }
  // The layer gives its output no depth, so the planes of a deep input would not fit.
  EXPECT_EQ(resultOf(graphOf(InstanceNorm{}, {{1, 4, 4, 4, 2}}), onOpenCl().front()),
            Result::kBadArgument);
}

TEST(GroupNorm, NormalisesGroupsOfChannels) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 32, 3, 5});
  for (const Activation activation : kActivations) {
    graph.output(graph.add(GroupNorm{.groups = 8,
                                     .weight = randomValues(32, 2, 2.0F),
                                     .bias = randomValues(32, 3),
                                     .activation = activation,
                                     .slopes = randomValues(32, 4)},
                           input));
  }
  graph.output(graph.add(GroupNorm{.groups = 1, .eps = 0.5F}, input));
  // One param, serving as weight and bias.
  graph.output(
      graph.add(GroupNorm{.groups = 4, .weight = randomValues(32, 5), .oneParam = true}, input));
  expectMatchesReference(graph, {.backends = onOpenCl(), .reshapeTo = {{1, 32, 2, 1}}});
}

TEST(GroupNorm, GroupsMustDivideTheChannels) {
  for (const auto& [groups, result] : {std::pair{0U, Result::kBadArgument},
                                       {3U, Result::kBadArgument},
                                       {8U, Result::kOk},
                                       {1U, Result::kOk}}) {
    EXPECT_EQ(shapeResult(GroupNorm{groups}, {{2, 32, 3, 3}}), result) << groups;
  }
  if (onOpenCl().empty()) return;
  // The OpEnv's own count, which the layer does not check, is refused by prepare.
  const writer::Graph graph = graphOf(LayerNorm{.alongRows = false, .groups = 3}, {{2, 32, 3, 3}});
  EXPECT_EQ(resultOf(graph, onOpenCl().front()), Result::kBadArgument);
}

TEST(LayerNorm, NormalisesRowsOrGroups) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 6, 3, 7});
  graph.output(graph.add(LayerNorm{}, input));
  graph.output(graph.add(LayerNorm{.groups = 0}, input));  // no groups along rows
  graph.output(
      graph.add(LayerNorm{.activation = Activation::kPrelu, .slopes = randomValues(6, 5)}, input));
  graph.output(graph.add(LayerNorm{.alongRows = false,
                                   .groups = 3,
                                   .weight = randomValues(6, 6),
                                   .bias = randomValues(6, 7),
                                   .activation = Activation::kRelu6},
                         input));
  expectMatchesReference(graph, {.backends = onOpenCl(), .reshapeTo = {{1, 6, 2, 5}}});
}

// Along rows every row is a statistic, and a record of a pitch of two holds every other entry:
// records short of them are refused rather than written past. In groups, a count of 0 divides
// nothing.
TEST(LayerNorm, RefusesRecordsShortOfItsStatistics) {
  if (onOpenCl().empty()) return;
  const Dims dims{2, 6, 3, 7};
  const writer::Graph rows = graphOf(LayerNorm{}, {dims});
  const writer::Model written = write(rows, onOpenCl().front().target);
  using Edit = void (*)(QenN_Tensor&);
  const std::pair<Edit, Result> kCases[] = {
      {[](QenN_Tensor&) {}, Result::kOk},
      {[](QenN_Tensor& record) { --record.alignment[2]; }, Result::kBadArgument},
      {[](QenN_Tensor& record) {
         record.alignment[0] = 2;
         record.alignment[2] = (record.alignment[2] + 1) / 2;
       },
       Result::kBadArgument},
  };
  for (const auto& [edit, result] : kCases) {
    writer::Model model = written;
    edit(storedEnv<QenN_LayerNormOclEnv>(model).mean);
    EXPECT_EQ(LiveNet(std::move(model)).run(randomInputs(rows)), result);
  }
  const writer::Graph grouped = graphOf(LayerNorm{.alongRows = false, .groups = 3}, {dims});
  writer::Model noGroups = write(grouped, onOpenCl().front().target);
  storedEnv<QenN_LayerNormOclEnv>(noGroups).groups = 0;
  EXPECT_EQ(LiveNet(std::move(noGroups)).run(randomInputs(grouped)), Result::kBadArgument);
}

TEST(InstanceNormMad, OnlyModeZeroIsComputed) {
  if (onOpenCl().empty()) return;
  struct OtherMode : InstanceNormMad {
    void describe(writer::Node& node) const {
      InstanceNormMad::describe(node);
      node.layer<QenN_InstanceNormMadLayer>().mode = 1;
    }
  };
  EXPECT_EQ(resultOf(graphOf(OtherMode{}, {{1, 2, 3, 3}, {1, 2, 3, 3}, {1, 2, 3, 3}}),
                     onOpenCl().front()),
            Result::kBadArgument);
}

TEST(InstanceNormMad, MultipliesAndAddsAfterNormalising) {
  writer::Graph graph;
  const writer::Value x = graph.input({2, 5, 3, 7});
  const writer::Value a = graph.input({2, 5, 3, 7});
  const writer::Value b = graph.input({2, 5, 3, 7});
  for (const Activation activation : kActivations) {
    graph.output(graph.add(InstanceNormMad{.weight = randomValues(5, 2),
                                           .bias = randomValues(5, 3),
                                           .activation = activation,
                                           .slopes = randomValues(5, 4)},
                           {x, a, b}));
  }
  // One param, serving as weight and bias.
  graph.output(
      graph.add(InstanceNormMad{.weight = randomValues(5, 6, 2.0F), .oneParam = true}, {x, a, b}));
  expectMatchesReference(
      graph, {.backends = onOpenCl(), .reshapeTo = {{1, 5, 2, 3}, {1, 5, 2, 3}, {1, 5, 2, 3}}});
  EXPECT_EQ(shapeResult(InstanceNormMad{}, {{1, 2, 3, 3}, {1, 2, 3, 3}}), Result::kBadArgument);
  // A multiplier or addend smaller than the data would be read past its end.
  for (const Backend& backend : onOpenCl()) {
    for (const int which : {1, 2}) {
      std::vector<Dims> sizes(3, Dims{2, 5, 3, 7});
      sizes[which] = {1, 5, 3, 7};
      EXPECT_EQ(resultOf(graphOf(InstanceNormMad{.weight = randomValues(5, 2)}, sizes), backend),
                Result::kBadArgument)
          << which;
    }
  }

  // Volumes: each channel's statistics cover all its slices, and the statistics kernel's group is
  // sized by one slice's rows of quads (2 rows of 8: a group of 4).
  const Dims volume{2, 3, 2, 5, 3};
  const writer::Graph deep =
      graphOf(InstanceNormMad{.weight = randomValues(3, 7), .bias = randomValues(3, 8)},
              {volume, volume, volume});
  expectMatchesReference(deep, {.backends = onOpenCl()});
  for (const Backend& backend : onOpenCl()) {
    LiveNet net(deep, backend);
    ASSERT_EQ(net.run(randomInputs(deep)), Result::kOk);
    EXPECT_EQ(net.middleEnv<QenN_InstanceNormMadOclEnv>().statistics.slot.localSize[0], 4U);
  }
}

// The kernel reads A and B at X's coordinates and always reads a weight: inputs of other dims, or
// a stored list without params, are refused rather than read past.
TEST(InstanceNormMad, RefusesWhatItCannotRead) {
  if (onOpenCl().empty()) return;
  const Backend backend = onOpenCl().front();
  backend.select();
  const Dims dims{1, 2, 3, 5};
  const InstanceNormMad piece{.weight = randomValues(2, 1), .bias = randomValues(2, 2)};
  for (const auto& [a, b] : {std::pair{Dims{1, 2, 3, 4}, dims}, {dims, Dims{1, 2, 2, 5}}}) {
    EXPECT_EQ(resultOf(graphOf(piece, {dims, a, b}), backend), Result::kBadArgument);
  }
  const writer::Graph graph = graphOf(piece, {dims, dims, dims});
  writer::Model model = write(graph, backend.target);
  storedOp<QenN_InstanceNormMadLayer>(model).layer.base.params.count = 0;
  LiveNet net(model);
  EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
  EXPECT_TRUE(net.outputsUntouched());
}

// Statistics kept in the external buffer are renewed when its mode says so, and reused otherwise:
// a second input is then normalised with the first one's.
template <class Piece>
void expectStatisticsReused(const Piece& piece, int inputCount) {
  if (onOpenCl().empty()) return;
  const Dims dims{2, 5, 3, 7};
  writer::Graph graph;
  std::vector<writer::Value> inputs;
  for (int i = 0; i < inputCount; ++i) inputs.push_back(graph.input(dims));
  graph.output(graph.add(piece, inputs));
  LiveNet net(graph, onOpenCl().front());
  struct {
    QenN_ExternalBuffer head;
    OclData* mirror;
  } external = {};
  external.head.byteCount = 256;
  external.head.enableFlags = 1;
  external.head.deviceSlotOffset = offsetof(decltype(external), mirror);
  ASSERT_EQ(Kivo_Net_SetExtBuffer(net.handle(), &external.head, nullptr), Result::kOk);

  std::vector<Array> first;
  std::vector<Array> second;
  for (int i = 0; i < inputCount; ++i) {
    first.push_back(randomArray(dims, 10 + i));
    second.push_back(i == 0 ? randomArray(dims, 20, 3.0F) : first.back());
  }
  ASSERT_EQ(Kivo_Net_SetExtMode(net.handle(), 0), Result::kOk);  // renew
  ASSERT_EQ(net.run(first), Result::kOk);
  expectClose(net.outputs()[0], evaluate(graph, first)[0], 1e-4);

  {
    // They lie in the external buffer: the mean of the first plane leads it.
    double sum = 0.0;
    for (int i = 0; i < dims.h * dims.w; ++i) sum += first[0].at(0, 0, i / dims.w, i % dims.w);
    ASSERT_NE(external.mirror, nullptr);
    const OclMapping mapping(*external.mirror);
    float mean = 0.0F;
    std::memcpy(&mean, mapping.bytes(), sizeof(mean));
    EXPECT_NEAR(mean, sum / (dims.h * dims.w), 1e-5);
  }
  ASSERT_EQ(Kivo_Net_SetExtMode(net.handle(), 1), Result::kOk);  // reuse
  ASSERT_EQ(net.run(second), Result::kOk);
  // The second input normalised with the first one's statistics.
  Array expected(dims);
  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < dims.c; ++c) {
      double sum = 0.0;
      double squares = 0.0;
      const int count = dims.h * dims.w;
      for (int i = 0; i < count; ++i) sum += first[0].at(n, c, i / dims.w, i % dims.w);
      const double mean = sum / count;
      for (int i = 0; i < count; ++i)
        squares += std::pow(first[0].at(n, c, i / dims.w, i % dims.w) - mean, 2);
      const double deviation = std::sqrt(squares / count + piece.eps);
      for (int i = 0; i < count; ++i) {
        const int y = i / dims.w, x = i % dims.w;
        double value =
            (second[0].at(n, c, y, x) - mean) / deviation * piece.weight[c] + piece.bias[c];
        if (inputCount == 3) value = value * second[1].at(n, c, y, x) + second[2].at(n, c, y, x);
        expected.at(n, c, y, x) = value;
      }
    }
  }
  expectClose(net.outputs()[0], expected, 1e-4);
  ASSERT_EQ(Kivo_Net_SetExtMode(net.handle(), 0), Result::kOk);
  ASSERT_EQ(net.run(second), Result::kOk);
  expectClose(net.outputs()[0], evaluate(graph, second)[0], 1e-4);
}

TEST(InstanceNorm, ReusesStatisticsInTheExternalBuffer) {
  expectStatisticsReused(InstanceNorm{.weight = randomValues(5, 1), .bias = randomValues(5, 2)}, 1);
}

TEST(InstanceNormMad, ReusesStatisticsInTheExternalBuffer) {
  // Multiplier and addend are kept, so the result stays affine in x.
  expectStatisticsReused(InstanceNormMad{.weight = randomValues(5, 1), .bias = randomValues(5, 2)},
                         3);
}

// A piece that binds prelu without its slopes, or records too small for the statistics, or of
// half floats where the kernels write floats, or the affine flag with `params` channel params.
struct Broken : InstanceNorm {
  bool slopes = true;
  QenN_DataType recordType = QenN_DataType::kFloat32;
  int params = 0;

  void bindOpenCl(writer::Node& node) const {
    auto& env = node.makeEnv<QenN_InstanceNormOclEnv>();
    env.activation = deviceActivation(activation).code;
    env.relux_max = deviceActivation(activation).limit;
    const Dims& dims = node.output().dims;
    const bool whole = !slopes || recordType != QenN_DataType::kFloat32 || params != 0;
    env.mean = env.deviation = statisticRecord(int64_t{dims.n} * dims.c - (whole ? 0 : 1));
    env.mean.dataType = env.deviation.dataType = recordType;
    for (int i = 0; i < params; ++i) node.addChannelParam(randomValues(dims.c, 9), dims.c);
  }
};

TEST(InstanceNorm, OpenClRefusesMissingSlopesAndShortRecords) {
  if (onOpenCl().empty()) return;
  const Dims dims{2, 5, 3, 7};
  const struct {
    Broken broken;
    Result result;
  } cases[] = {
      {{{.activation = Activation::kPrelu}, false}, Result::kBadArgument},
      {{}, Result::kBadArgument},
      {{{}, true, QenN_DataType::kFloat16}, Result::kBadArgument},
      // Slopes come from a third param only; two are the weight and the bias.
      {{{.activation = Activation::kPrelu}, true, QenN_DataType::kFloat32, 2},
       Result::kBadArgument},
      {{{.activation = Activation::kRelu}, true, QenN_DataType::kFloat32, 2}, Result::kOk},
  };
  for (const auto& [broken, result] : cases) {
    EXPECT_EQ(resultOf(graphOf(broken, {dims}), onOpenCl().front()), result) << broken.params;
  }
  // The affine flag without a weight to read.
  struct NoWeight : Broken {
    void describe(writer::Node& node) const {
      Broken::describe(node);
      node.layer<QenN_InstanceNormLayer>().affine = kAffineParams;
    }
  };
  EXPECT_EQ(
      resultOf(graphOf(NoWeight{{{}, true, QenN_DataType::kFloat32}}, {dims}), onOpenCl().front()),
      Result::kBadArgument);
}

// A layer before them fills the lanes beyond W with sigmoid(0); no statistic may count them.
TEST(InstanceNorm, LanesBeyondTheRowStayOutOfTheStatistics) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 8, 3, 5});
  const writer::Value squashed =
      graph.add(writer::Unary{.function = UnaryFunction::kSigmoid}, input);
  graph.output(graph.add(InstanceNorm{}, squashed));
  graph.output(graph.add(GroupNorm{.groups = 2}, squashed));
  graph.output(graph.add(LayerNorm{}, squashed));
  expectMatchesReference(graph, {.backends = onOpenCl(), .inputs = randomInputs(graph, 2, 4.0F)});
}

TEST(Normalize, MapsEachChannelAndCopiesPlainOnes) {
  const Normalize op{.mean = {0.0F, 0.0F, -1.0F, 0.0F}, .scale = {1.0F, 2.0F, 0.25F, 1.0F}};
  const writer::Graph graph = graphOf(op, {{2, 3, 5, 7}});
  expectMatchesReference(graph, {.backends = onCpu(), .reshapeTo = {{1, 3, 2, 2}}});

  // 8-bit in, float out; a row of 13 takes the fused form for 8 values and the plain one for 5.
  writer::Graph bytes;
  const writer::Value input = bytes.input({2, 4, 3, 13}, {.dataType = QenN_DataType::kUint8});
  bytes.output(bytes.add(
      Normalize{.mean = {127.5F, 0.0F, 3.0F, 1.0F}, .scale = {1.0F / 127.5F, 1.0F, 2.0F, -1.0F}},
      input, {.dataType = QenN_DataType::kFloat32}));
  expectMatchesReference(bytes, {.backends = onCpu(), .inputs = {randomBytes({2, 4, 3, 13}, 5)}});

  // Bit for bit: x * scale - mean * scale fused for the first 8 of a row, (x - mean) * scale after.
  const Array values = randomBytes({2, 4, 3, 13}, 5);
  LiveNet net(bytes, cpuFloat());
  ASSERT_EQ(net.run(std::span(&values, 1)), Result::kOk);
  const float mean = 127.5F, scale = 1.0F / 127.5F;
  for (int n = 0; n < 2; ++n) {
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 13; ++x) {
        const auto value = static_cast<float>(values.at(n, 0, y, x));
        const float expected =
            x < 8 ? std::fma(value, scale, -(mean * scale)) : (value - mean) * scale;
        ASSERT_EQ(static_cast<float>(net.outputs()[0].at(n, 0, y, x)), expected) << x;
      }
    }
  }
}

TEST(Normalize, RefusesMoreThanFourChannelsAndOtherTypes) {
  EXPECT_EQ(shapeResult(Normalize{}, {{1, 5, 2, 2}}), Result::kBadArgument);
  // Only float and bytes are read; 16-bit input is refused with a line.
  writer::Graph graph;
  graph.output(graph.add(Normalize{.scale = {2.0F, 2.0F, 2.0F, 2.0F}},
                         graph.input({1, 3, 2, 2}, {.dataType = QenN_DataType::kUint16}),
                         {.dataType = QenN_DataType::kFloat32}));
  testing::internal::CaptureStdout();
  EXPECT_EQ(resultOf(graph, cpuFloat()), Result::kUnsupported);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("(82) of input in Normalize"), std::string::npos) << said;
}

TEST(NormalizeNN, DividesByTheLengthAcrossChannels) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 5, 3, 7});
  graph.output(graph.add(NormalizeNN{}, input));
  graph.output(graph.add(NormalizeNN{.eps = 0.5F}, input));
  expectMatchesReference(graph, {.reshapeTo = {{1, 5, 1, 3}}});
  // OpenCL takes any p.
  expectMatchesReference(graphOf(NormalizeNN{.p = 1.5F, .eps = 0.25F}, {{2, 3, 3, 5}}),
                         {.backends = onOpenCl()});
  // Over depth slices too, each position by its own channels.
  expectMatchesReference(graphOf(NormalizeNN{}, {{1, 3, 2, 5, 3}}), {.backends = onOpenCl()});
  Backend old = cpuFloat();
  old.target.build = 282;
  expectMatchesReference(graph, {.backends = {old}});
  // Images from build 283 on plan the scratch, which must lie in the workspace; older ones take a
  // block of the heap whatever the stored offset.
  for (const auto& [build, result] : {std::pair{283U, Result::kNoMemory}, {282U, Result::kOk}}) {
    Backend cpu = cpuFloat();
    cpu.target.build = build;
    LiveNet net(graph, cpu);
    net.middleEnv<QenN_NormalizeNNCpuEnv>().scratch.biased = net.handle()->workspaceSize;
    testing::internal::CaptureStdout();
    EXPECT_EQ(net.run(randomInputs(graph)), result) << build;
    testing::internal::GetCapturedStdout();
  }
  for (const float p : {1.0F, 3.0F}) {
    EXPECT_EQ(resultOf(graphOf(NormalizeNN{.p = p}, {{1, 2, 3, 3}})), Result::kUnsupported) << p;
  }
  // Nor is another axis.
  struct OtherAxis : NormalizeNN {
    void describe(writer::Node& node) const {
      NormalizeNN::describe(node);
      node.layer<QenN_NormalizeNNLayer>().axis = Dims::kH;
    }
  };
  EXPECT_EQ(resultOf(graphOf(OtherAxis{}, {{1, 2, 3, 3}})), Result::kUnsupported);
}

// Bit for bit on the CPU: x[c] * float(1 / sqrt(s)) in double, s summed with fused multiply-adds in
// two chains over channel pairs, the first from eps, an odd last channel joining the second.
TEST(NormalizeNN, TheCpuSumsInTwoChains) {
  for (const int channels : {4, 5}) {
    const Dims dims{2, channels, 3, 5};
    const Array input = randomArray(dims, 8, 3.0F);
    LiveNet net(graphOf(NormalizeNN{.eps = 0.25F}, {dims}));
    ASSERT_EQ(net.run(std::span(&input, 1)), Result::kOk);
    for (int n = 0; n < dims.n; ++n) {
      for (int i = 0; i < dims.h * dims.w; ++i) {
        const auto x = [&](int c) {
          return static_cast<float>(input.at(n, c, i / dims.w, i % dims.w));
        };
        float first = 0.25F;
        float second = 0.0F;
        int c = 0;
        for (; c + 1 < channels; c += 2) {
          first = std::fma(x(c), x(c), first);
          second = std::fma(x(c + 1), x(c + 1), second);
        }
        if (c < channels) second = std::fma(x(c), x(c), second);
        const auto reciprocal = static_cast<float>(1.0 / std::sqrt(double{first + second}));
        for (c = 0; c < channels; ++c) {
          ASSERT_EQ(static_cast<float>(net.outputs()[0].at(n, c, i / dims.w, i % dims.w)),
                    x(c) * reciprocal)
              << channels << " " << c;
        }
      }
    }
  }
}

TEST(Reduction, ReducesChannelsAndPlanes) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 5, 3, 7});
  for (const ReductionType type :
       {ReductionType::kMean, ReductionType::kSum, ReductionType::kMax}) {
    graph.output(graph.add(Reduction{.type = type}, input));
  }
  for (const ReductionType type : {ReductionType::kMean, ReductionType::kSum}) {
    graph.output(graph.add(Reduction{.type = type, .axes = {0, 0, 1, 1, 0}}, input));
  }
  // A position whose every channel lies far below zero keeps the largest of them.
  Array input0 = randomArray({2, 5, 3, 7}, 2);
  for (int c = 0; c < 5; ++c) input0.at(1, c, 2, 3) = -100.0 * (c + 1);
  expectMatchesReference(graph, {.inputs = {input0}, .reshapeTo = {{1, 5, 2, 3}}});
  // And, where floats hold it, one whose every channel lies below -1e30; a single channel is
  // reduced too.
  for (int c = 0; c < 5; ++c) input0.at(0, c, 1, 1) = -1e30 * (c + 2);
  expectMatchesReference(graph, {.backends = onCpu(), .inputs = {input0}});
  expectMatchesReference(graphOf(Reduction{.type = ReductionType::kMax}, {{2, 1, 3, 4}}),
                         {.backends = onCpu()});

  // OpenCL alone has the minimum over channels and the maximum over each plane.
  writer::Graph more;
  const writer::Value value = more.input({2, 6, 5, 9});
  more.output(more.add(Reduction{.type = ReductionType::kMin}, value));
  more.output(more.add(Reduction{.type = ReductionType::kMax, .axes = {0, 0, 1, 1, 0}}, value));
  expectMatchesReference(more, {.backends = onOpenCl()});
  // Rows or columns alone have no kernel there.
  for (const Backend& backend : onOpenCl()) {
    for (const std::array<uint32_t, 5>& axes :
         {std::array<uint32_t, 5>{0, 0, 0, 1, 0}, std::array<uint32_t, 5>{0, 0, 1, 0, 0}}) {
      EXPECT_EQ(resultOf(graphOf(Reduction{.axes = axes}, {{1, 3, 4, 5}}), backend),
                Result::kUnsupported);
    }
    // Nor has the minimum of each plane.
    EXPECT_EQ(resultOf(graphOf(Reduction{.type = ReductionType::kMin, .axes = {0, 0, 1, 1, 0}},
                               {{1, 3, 4, 5}}),
                       backend),
              Result::kBadArgument);
  }
}

// Over planes a work-group of a power of two serves each plane, sized by its rows of quads.
TEST(Reduction, OpenClSizesItsPlaneGroups) {
  if (onOpenCl().empty()) return;
  const Backend backend = onOpenCl().front();
  for (const auto& [dims, local] :
       {std::pair{Dims{1, 2, 3, 3}, 2U}, {Dims{1, 2, 1, 5}, 2U}, {Dims{2, 3, 20, 30}, 128U}}) {
    const writer::Graph graph = graphOf(Reduction{.axes = {0, 0, 1, 1, 0}}, {dims});
    LiveNet net(graph, backend);
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    EXPECT_EQ(net.middleEnv<QenN_ReductionOclEnv>().kernel.slot.localSize[0], local) << dims.w;
  }
}

TEST(Reduction, EightBitMeansRoundHalfUp) {
  const Dims dims{2, 3, 3, 5};
  const Array input = randomBytes(dims, 9);
  LiveNet net(graphOf(Reduction{.axes = {0, 0, 1, 1, 0}}, {dims}), bytesOnCpu());
  ASSERT_EQ(net.run(std::span(&input, 1)), Result::kOk);
  for (int n = 0; n < dims.n; ++n) {
    for (int c = 0; c < dims.c; ++c) {
      int sum = 0;
      for (int y = 0; y < dims.h; ++y) {
        for (int x = 0; x < dims.w; ++x) sum += static_cast<int>(input.at(n, c, y, x));
      }
      EXPECT_EQ(net.outputs()[0].at(n, c, 0, 0), (15 + 2 * sum) / 30);
    }
  }
  // Means of 1.75 and of exactly 1.5, which rounds up.
  const Dims even{1, 2, 2, 2};
  Array halves(even);
  halves.values = {1, 2, 2, 2, 1, 1, 2, 2};
  LiveNet evenNet(graphOf(Reduction{.axes = {0, 0, 1, 1, 0}}, {even}), bytesOnCpu());
  ASSERT_EQ(evenNet.run(std::span(&halves, 1)), Result::kOk);
  EXPECT_EQ(evenNet.outputs()[0].at(0, 0, 0, 0), 2);
  EXPECT_EQ(evenNet.outputs()[0].at(0, 1, 0, 0), 2);
}

// A plane whose doubled sum of bytes needs more than 32 bits. Halves of 254 and 255 make a mean of
// exactly 254.5, which rounds up.
TEST(Reduction, EightBitMeansOfLargePlanesKeepTheirSum) {
  const Dims dims{1, 1, 2100, 4128};
  Array input(dims);
  for (size_t i = 0; i < input.values.size(); ++i) input.values[i] = i % 2 == 0 ? 254 : 255;
  LiveNet net(graphOf(Reduction{.axes = {0, 0, 1, 1, 0}}, {dims}), bytesOnCpu());
  ASSERT_EQ(net.run(std::span(&input, 1)), Result::kOk);
  EXPECT_EQ(net.outputs()[0].at(0, 0, 0, 0), 255);
}

TEST(Reduction, ShapesAndRefusals) {
  const struct {
    std::array<uint32_t, 5> axes;
    Dims in, out;
  } cases[] = {{{0, 1, 0, 0, 0}, {1, 8, 16, 16}, {1, 1, 16, 16}},
               {{0, 0, 1, 1, 0}, {1, 8, 16, 16}, {1, 8, 1, 1}},
               {{0, 0, 0, 1, 0}, {1, 8, 16, 16}, {1, 8, 16, 1}},
               {{0, 0, 0, 1, 1}, {1, 8, 16, 16, 4}, {1, 8, 1, 1, 4}},
               // With depth slices the flags name D, H, W: the fourth is H, the fifth W.
               {{0, 0, 0, 1, 0}, {1, 8, 16, 12, 2}, {1, 8, 1, 12, 2}},
               {{0, 0, 0, 0, 1}, {1, 8, 16, 12, 2}, {1, 8, 16, 1, 2}},
               {{0, 1, 0, 0, 0}, {1, 8, 16, 12, 2}, {1, 1, 16, 12, 2}}};
  for (const auto& [axes, in, out] : cases) {
    const writer::Graph graph = graphOf(Reduction{.axes = axes}, {in});
    EXPECT_EQ(graph.middle().front().outputs.front().dims, out);
  }
  // Flag sets of the other kind of input, and N.
  for (const auto& [axes, in] :
       {std::pair{std::array<uint32_t, 5>{0, 0, 1, 0, 0}, Dims{1, 8, 4, 4, 4}},
        {{0, 0, 1, 1, 0}, {1, 8, 4, 4, 2}},
        {{0, 0, 0, 1, 1}, {1, 8, 4, 4}},
        {{0, 0, 0, 0, 1}, {1, 8, 4, 4}},
        {{1, 1, 0, 0, 0}, {1, 8, 4, 4}}}) {
    EXPECT_EQ(shapeResult(Reduction{.axes = axes}, {in}), Result::kBadArgument) << in.d;
  }
  EXPECT_EQ(shapeResult(Reduction{.axes = {1, 0, 0, 0, 0}}, {{1, 8, 4, 4}}), Result::kBadArgument);
  EXPECT_EQ(resultOf(graphOf(Reduction{.type = ReductionType::kMax, .axes = {0, 0, 1, 1, 0}},
                             {{1, 2, 3, 3}})),
            Result::kBadArgument);
  EXPECT_EQ(resultOf(graphOf(Reduction{.axes = {0, 0, 0, 1, 0}}, {{1, 2, 3, 3}})),
            Result::kBadArgument);
  // A type that the CPU does not reduce is refused, not left unwritten.
  writer::Graph halves;
  const writer::Value value = halves.input({1, 2, 3, 3}, {.dataType = QenN_DataType::kFloat16});
  halves.output(halves.add(Reduction{}, value, {.dataType = QenN_DataType::kFloat16}));
  EXPECT_EQ(resultOf(halves), Result::kUnsupported);
}

// Straight to the forward, as shape inference would mend the stored output: the mean of each plane
// writes a value for every input channel of a plane with rows, and floats at their own width.
TEST(Reduction, CpuRefusesAStoredOutputThatDoesNotHoldIt) {
  const Dims dims{1, 3, 4, 4};
  const writer::Graph graph = graphOf(Reduction{.axes = {0, 0, 1, 1, 0}}, {dims});
  enum class Stored { kFewerChannels, kHalves, kNoRows };
  for (const Stored change : {Stored::kFewerChannels, Stored::kHalves, Stored::kNoRows}) {
    LiveNet net(graph);
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    QenN_Net& stored = *net.handle();
    auto& layer = net.middleLayer<QenN_ReductionLayer>();
    QenN_Tensor& output = stored[stored.items(layer.base.outputs)[0]];
    if (change == Stored::kFewerChannels) output.dims.c = 2;
    if (change == Stored::kHalves) output.dataType = QenN_DataType::kFloat16;
    // An input without rows has no mean.
    if (change == Stored::kNoRows) stored[stored.items(layer.base.inputs)[0]].dims.h = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(net.middleEnv<QenN_ReductionCpuEnv>().forward(
                  Op<QenN_ReductionLayer>(stored, stored.refTo(layer.base))),
              change == Stored::kHalves ? Result::kUnsupported : Result::kBadArgument);
    testing::internal::GetCapturedStdout();
  }
}

// What the CPU does not reduce is refused rather than left unwritten or written in another type:
// the minimum, a float input into a half output, and on bytes anything but the mean of each plane.
TEST(Reduction, CpuRefusesWhatItDoesNotReduce) {
  const Dims dims{1, 3, 4, 4};
  EXPECT_EQ(resultOf(graphOf(Reduction{.type = ReductionType::kMin}, {dims})),
            Result::kBadArgument);
  writer::Graph halves;
  halves.output(halves.add(Reduction{}, halves.input(dims), {.dataType = QenN_DataType::kFloat16}));
  EXPECT_EQ(resultOf(halves), Result::kUnsupported);
  for (const Reduction& op : {Reduction{.type = ReductionType::kSum, .axes = {0, 0, 1, 1, 0}},
                              Reduction{}, Reduction{.axes = {0, 0, 0, 1, 0}}}) {
    EXPECT_EQ(resultOf(graphOf(op, {dims}), bytesOnCpu()), Result::kBadArgument);
  }
}

TEST(Argmax, FindsTheFirstLargestAsFloatOrInteger) {
  writer::Graph graph;
  const writer::Value input = graph.input({2, 5, 3, 9});
  for (const ArgAxis mode : {ArgAxis::kChannels, ArgAxis::kWidth}) {
    graph.output(graph.add(Argmax{mode}, input));
    graph.output(graph.add(Argmax{mode}, input, {QenN_DataType::kInt32}));
  }
  Array input0 = randomArray({2, 5, 3, 9}, 3);
  for (int x = 0; x < 9; ++x) input0.at(0, 1, 1, x) = x == 2 || x == 6 ? 5.0 : 1.0;  // a tie
  for (int c = 0; c < 5; ++c) input0.at(1, c, 2, 4) = 0.25;                          // all equal
  // Everything below zero, the largest not first: the search starts below every float.
  for (int x = 0; x < 9; ++x) input0.at(1, 3, 0, x) = -1.0 - std::abs(x - 5);
  for (int c = 0; c < 5; ++c) input0.at(0, c, 2, 7) = -1.0 - std::abs(c - 3);
  expectMatchesReference(graph, {.backends = onCpu(), .inputs = {input0}, .toleranceFactor = 0});
  EXPECT_EQ(resultOf(graphOf(Argmax{ArgAxis::kVolume}, {{1, 2, 3, 3}})), Result::kUnsupported);
  // The CPU reads float values only, and writes int32 or float indices only.
  for (const auto& [in, out] : {std::pair{QenN_DataType::kUint8, QenN_DataType::kFloat32},
                                {QenN_DataType::kFloat32, QenN_DataType::kUint8},
                                {QenN_DataType::kFloat32, QenN_DataType::kFloat16}}) {
    writer::Graph typed;
    typed.output(typed.add(Argmax{ArgAxis::kWidth}, typed.input({1, 2, 3, 9}, {in}), {out}));
    EXPECT_EQ(resultOf(typed), Result::kUnsupported) << toInt(in) << " " << toInt(out);
  }

  // OpenCL: the channels and the volume of each channel, for both extremes.
  writer::Graph gpu;
  const writer::Value volume = gpu.input({2, 5, 3, 9, 4});
  gpu.output(gpu.add(Argmax{}, volume));
  gpu.output(gpu.add(writer::Argmin{}, volume));
  gpu.output(gpu.add(Argmax{ArgAxis::kVolume}, volume));
  gpu.output(gpu.add(writer::Argmin{ArgAxis::kVolume}, volume));
  Array values = randomArray({2, 5, 3, 9, 4}, 8);
  values.at(1, 2, 1, 3, 2) = values.at(1, 2, 2, 7, 3) = 9.0;   // a tie in one volume
  values.at(0, 0, 0, 0, 0) = values.at(0, 3, 0, 0, 0) = -9.0;  // and along the channels
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 9; ++x) {
      for (int z = 0; z < 4; ++z) values.at(0, 4, y, x, z) = 2.0;  // a volume of one value
    }
  }
  expectMatchesReference(gpu, {.backends = onOpenCl(), .inputs = {values}, .toleranceFactor = 0});
  // Indices as the bits of 32-bit integers, from float data only.
  writer::Graph integers;
  const writer::Value data = integers.input(values.dims);
  integers.output(integers.add(Argmax{}, data, {QenN_DataType::kInt32}));
  integers.output(integers.add(writer::Argmin{ArgAxis::kVolume}, data, {QenN_DataType::kInt32}));
  Backends floats;
  for (const Backend& backend : onOpenCl()) {
    if (backend.target.dataType == QenN_DataType::kFloat32) floats.push_back(backend);
  }
  expectMatchesReference(integers, {.backends = floats, .inputs = {values}, .toleranceFactor = 0});
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(graphOf(Argmax{ArgAxis::kWidth}, {{1, 2, 3, 3}}), backend),
              Result::kBadArgument);
  }
  EXPECT_EQ(shapeResult(Argmax{ArgAxis{2}}, {{1, 2, 3, 3}}), Result::kBadArgument);
  if (onOpenCl().empty()) return;
  // One work-group for each channel's volume, sized by H x D: a quarter of it as a power of two,
  // from 1 up to 256 (or the kernel's largest group).
  for (const auto& [dims, local] : {std::pair{Dims{1, 8, 16, 16, 4}, 16U},
                                    {Dims{1, 1, 1, 5, 7}, 1U},
                                    {Dims{1, 1, 2, 3, 4}, 2U},
                                    {Dims{1, 1, 128, 2, 16}, 256U}}) {
    const writer::Graph volumes = graphOf(Argmax{ArgAxis::kVolume}, {dims});
    LiveNet net(volumes, onOpenCl().front());
    ASSERT_EQ(net.run(randomInputs(volumes)), Result::kOk);
    OclKernelSlot& slot = net.middleEnv<QenN_ArgmaxOclEnv>().kernel.slot;
    const auto largest = static_cast<uint32_t>(OclKernelGetMaxWorkGroupSize(&slot));
    EXPECT_EQ(slot.localSize[0], std::min(local, largest)) << dims.h << " x " << dims.d;
  }
}

// Only square planes have an inverse; the layer shapes its output and nothing computes it.
TEST(Inverse, TakesSquarePlanesOnly) {
  const BareLayer<QenN_InverseLayer> inverse;
  const Described<QenN_InverseLayer> square(inverse, {{1, 3, 4, 4}});
  EXPECT_EQ(square.output(), (Dims{1, 3, 4, 4}));
  // The output's depth is its own, not the input's.
  EXPECT_EQ(Described<QenN_InverseLayer>(inverse, {{1, 3, 4, 4, 2}}).output(), (Dims{1, 3, 4, 4}));
  // The line names the width first.
  testing::internal::CaptureStdout();
  EXPECT_EQ(shapeResult(inverse, {{1, 1, 3, 4}}), Result::kBadArgument);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Wrong dimSize in Inverse op. width[4] & height[3] must same.\n");
  EXPECT_EQ(shapeResult(inverse, {{1, 1, 4, 3}}), Result::kBadArgument);
}

}  // namespace
}  // namespace zephyl::nn::test
