#include "runners/portrait_segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "runners/portrait_engine.h"
#include "runners/portrait_instances.h"
#include "runners/portrait_masks.h"
#include "runners/portrait_output.h"
#include "runners/portrait_resample.h"
#include "runners/portrait_two_stage.h"
#include "written_nets.h"

namespace zephyl::test {
namespace {

TEST(QsegRegistry, DescribesTheBuiltInModels) {
  QsegRegistry_Fill();
  struct Case {
    int32_t id;
    uint32_t side;
    bool bytes;
  };
  for (const Case c : {Case{23, 320, false}, Case{5070, 320, false}, Case{97, 288, true}}) {
    QsegNetDesc desc;
    ASSERT_TRUE(QsegRegistry_Lookup(c.id)(&desc)) << c.id;
    EXPECT_EQ(desc.taskType, 0u);
    EXPECT_EQ(desc.netCount, 1u);
    EXPECT_EQ(desc.inputWidth, c.side);
    EXPECT_EQ(desc.outputHeight, c.side);
    EXPECT_EQ(desc.outputChannels, 2u);
    EXPECT_EQ(desc.nets[0].inputs.at(0).passThrough, c.bytes);
    EXPECT_EQ(desc.nets[0].outputs.at(0).normalised, c.bytes);
    EXPECT_FALSE(desc.nets[0].model.empty());
    const QsegTensorDesc& in = desc.nets[0].inputs[0];
    const QsegTensorDesc& out = desc.nets[0].outputs[0];
    EXPECT_EQ(std::tuple(in.height, in.width, in.channels), std::tuple(c.side, c.side, 3u));
    EXPECT_EQ(std::tuple(out.height, out.width, out.channels), std::tuple(c.side, c.side, 2u));
    EXPECT_EQ(in.mean, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(in.scale, (std::array<float, 3>{255, 255, 255}));
  }
  // 283 ids are registered, three of them with a model.
  int registered = 0, withModel = 0;
  for (int32_t id = 0; id <= kQsegMaxModelId; ++id) {
    if (const QsegEntry entry = QsegRegistry_Lookup(id); entry != nullptr) {
      QsegNetDesc desc;
      ++registered;
      withModel += entry(&desc) ? 1 : 0;
    }
  }
  EXPECT_EQ(registered, 283);
  EXPECT_EQ(withModel, 3);
  EXPECT_EQ(QsegTensorDesc{}.count(), 320u * 320 * 3);
  QsegNetDesc empty;
  EXPECT_FALSE(QsegRegistry_Lookup(5000)(&empty));
  EXPECT_EQ(QsegRegistry_Lookup(4), nullptr);
  EXPECT_EQ(QsegRegistry_Lookup(10000), nullptr);
  EXPECT_EQ(QsegRegistry_Lookup(-1), nullptr);
  EXPECT_EQ(empty.netCount, 0u);
}

TEST(QsegInterface, ChecksItsArguments) {
  Manager manager(30 * kMiB);
  QsegEngine* handle = nullptr;
  for (const int32_t id : {0, 10000, -1})
    EXPECT_EQ(QSEG_Init(manager.get(), id, &handle), kBadArgument);
  EXPECT_EQ(QSEG_Init(manager.get(), 5000, &handle), kQsegNoModel);
  EXPECT_EQ(QSEG_Init(manager.get(), 4, &handle), kQsegNoModel);
  EXPECT_EQ(QSEG_Init(manager.get(), 9999, &handle), kQsegNoModel);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(QSEG_Init(manager.get(), 5070, nullptr), kBadArgument);

  for (const auto& [id, side] : {std::pair{5070, 320}, std::pair{97, 288}}) {
    ASSERT_EQ(QSEG_Init(manager.get(), id, &handle), kOk) << id;
    QsegEngine* other = handle;
    EXPECT_EQ(QSEG_Init(manager.get(), id, &other), kBadArgument);
    int32_t w = 0, h = 0, c = 0;
    ASSERT_EQ(QSEG_GetSegWHC(handle, &w, &h, &c), kOk);
    EXPECT_EQ(w, side);
    EXPECT_EQ(h, side);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(QSEG_GetSegWHC(handle, &w, nullptr, &c), kBadArgument);

    std::vector<uint8_t> input(static_cast<size_t>(side) * side * 3, 90), mask(side * side, 1);
    const OvraImage image = singlePlaneImage(0x201, side, side, input.data(), side * 3);
    EXPECT_EQ(QSEG_PreProcess(handle, &image, nullptr, 0, input.data(), 2), kBadArgument);
    EXPECT_EQ(QSEG_PreProcess(handle, &image, nullptr, 0, nullptr, 0), kBadArgument);
    EXPECT_EQ(QSEG_PreProcess(handle, &image, nullptr, 0, input.data(), 1), kOk);
    EXPECT_EQ(QSEG_DoSegment_SoftMaskOut(handle, input.data(), nullptr), kBadArgument);
    EXPECT_EQ(QSEG_DoSegment_SoftMaskOut(handle, input.data(), mask.data()), kOk);
    QSEG_Uninit(&handle);
    EXPECT_EQ(handle, nullptr);
  }
  QSEG_Uninit(&handle);
  QSEG_Uninit(nullptr);
  QsegVersion version{};
  QSEG_GetVersion(&version);
  EXPECT_EQ(version.build, 125231001);
}

// The interface picks the preparation by task type and model id, and the output routine by model
// id and task type. A net of constant logits, 1 on channel 0 and -1 on channel 1, shows each
// routine by its byte: channel 1's probability 30, channel 0's 224, the sigmoid of plane 0 186.
TEST(QsegInterface, ChoosesPreparationAndOutputByModel) {
  constexpr int kSide = 4;
  const WrittenNet logits = pointwiseNet(kSide, 3, std::vector<float>(6, 0.0F), {1, -1});
  Manager manager(8 * kMiB);
  QsegNetDesc desc;
  desc.netCount = 1;
  desc.inputWidth = desc.inputHeight = desc.outputWidth = desc.outputHeight = kSide;
  desc.outputChannels = 2;
  desc.nets[0] = {.model = logits.image(),
                  .inputCount = 1,
                  .outputCount = 1,
                  .inputs = {{.height = kSide, .width = kSide, .channels = 3, .scale = {1, 1, 1}}},
                  .outputs = {{.height = kSide, .width = kSide, .channels = 2}}};
  QsegEngine* handle = nullptr;
  ASSERT_EQ(createQsegEngine(manager.get(), 7000, desc, &handle), kOk);

  // An 8 x 8 source: the module's resampler and the bilinear one shrink it differently.
  std::vector<uint8_t> source(8 * 8 * 3);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>((i * 97 + 13) % 251);
  const OvraImage image = singlePlaneImage(0x201, 8, 8, source.data(), 8 * 3);
  std::vector<uint8_t> resampled(kSide * kSide * 3), bilinear(kSide * kSide * 3);
  QsegResize(source.data(), 8 * 3, 8, 8, resampled.data(), kSide * 3, kSide, kSide, 3, 2);
  ASSERT_EQ(QSEG_PreProcess(handle, &image, nullptr, 0, bilinear.data(), 0), kOk);
  ASSERT_NE(bilinear, resampled);
  struct Preparation {
    int32_t id;
    uint32_t task;
    bool resample;
  };
  const Preparation preparations[] = {
      {55, 0, true},    {54, 0, false},    {56, 0, false},    {853, 0, true},   {1041, 0, true},
      {1042, 0, true},  {5015, 0, true},   {5018, 0, true},   {5049, 0, true},  {5071, 0, true},
      {5072, 0, true},  {5073, 0, false},  {5070, 0, false},  {7997, 0, true},  {8006, 0, true},
      {8303, 0, true},  {8304, 0, false},  {7000, 9, true},   {7000, 13, true}, {7000, 14, true},
      {7000, 15, true}, {7000, 10, false}, {7000, 11, false},
  };
  for (const Preparation& p : preparations) {
    handle->modelId = p.id;
    handle->taskType = p.task;
    std::vector<uint8_t> prepared(kSide * kSide * 3);
    ASSERT_EQ(QSEG_PreProcess(handle, &image, nullptr, 0, prepared.data(), 0), kOk) << p.id;
    EXPECT_EQ(prepared, p.resample ? resampled : bilinear) << p.id << " " << p.task;
    // Mode 2 is forced where it is the rule, and refused where the caller would ask for it.
    EXPECT_EQ(QSEG_PreProcess(handle, &image, nullptr, 0, prepared.data(), 2),
              p.resample ? kOk : kBadArgument)
        << p.id << " " << p.task;
  }

  struct Output {
    int32_t id;
    uint32_t task;
    uint8_t byte;
  };
  const Output outputs[] = {
      {7000, 0, 30}, {23, 0, 30}, {2006, 0, 224}, {5057, 0, 224}, {2005, 0, 30}, {7000, 8, 186},
      {76, 0, 0},    {93, 0, 0},  {103, 0, 0},    {104, 0, 0},    {105, 0, 30},
  };
  std::vector<uint8_t> input(kSide * kSide * 3, 0);
  for (const Output& o : outputs) {
    handle->modelId = o.id;
    handle->taskType = o.task;
    std::vector<uint8_t> mask(kSide * kSide, 7);
    ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(handle, input.data(), mask.data()), kOk) << o.id;
    EXPECT_EQ(mask, std::vector<uint8_t>(kSide * kSide, o.byte)) << o.id << " " << o.task;
  }

  int32_t w = 0, h = 0, c = 0;
  handle->inputWidth = 6;
  handle->outputChannels = 1;
  ASSERT_EQ(QSEG_GetSegWHC(handle, &w, &h, &c), kOk);
  EXPECT_EQ(std::tuple(w, h, c), std::tuple(kSide, kSide, 1));
  // A float buffer the memory manager cannot give.
  handle->outputWidth = handle->outputHeight = 1 << 14;
  EXPECT_EQ(QSEG_DoSegment_SoftMaskOut(handle, input.data(), input.data()), kOutOfMemory);
  destroyQsegEngine(handle);
}

// An identity net over a 2 x 2 image of three channels shows what a net is fed.
TEST(QsegNet, FeedsNormalisedPlanesOrTheBytesAsTheyAre) {
  const WrittenNet identity = pointwiseNet(2, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0});
  QsegNetEntry entry{
      .model = identity.image(),
      .inputCount = 1,
      .outputCount = 1,
      .inputs = {{.height = 2, .width = 2, .channels = 3, .mean = {1, 2, 3}, .scale = {2, 4, 8}}},
      .outputs = {{.height = 2, .width = 2, .channels = 3}}};
  Manager manager(4 * kMiB);
  const std::vector<uint8_t> interleaved = {11, 22, 35, 13, 26, 43, 15, 30, 51, 17, 34, 59};
  std::vector<uint8_t> planar(12);
  for (int p = 0; p < 4; ++p) {
    for (int c = 0; c < 3; ++c) planar[c * 4 + p] = interleaved[p * 3 + c];
  }
  const auto run = [](QsegNet& net, const std::vector<uint8_t>& bytes, int32_t order) {
    std::vector<float> out(12, -1.0F);
    const uint8_t* inputs[] = {bytes.data()};
    float* outputs[] = {out.data()};
    EXPECT_EQ(net.Run(inputs, outputs, order, nullptr), kOk) << order;
    return out;
  };
  {
    QsegNet net(entry, manager.get());
    ASSERT_EQ(net.Init(), kOk);
    const std::vector<float> expected = {5, 6, 7, 8, 5, 6, 7, 8, 4, 5, 6, 7};  // (byte - m) / s
    for (const int32_t order : {0, 1}) {
      const std::vector<float> out = run(net, order == 0 ? interleaved : planar, order);
      for (int i = 0; i < 12; ++i) EXPECT_NEAR(out[i], expected[i], 1e-2) << order << " " << i;
    }
    const uint8_t* inputs[] = {interleaved.data()};
    std::vector<float> out(12, -1.0F);
    float* outputs[] = {out.data()};
    EXPECT_EQ(net.Run(inputs, outputs, 2, nullptr), kBadArgument);
    EXPECT_EQ(net.Run(nullptr, outputs, 0, nullptr), kBadArgument);
    EXPECT_EQ(net.Release(), kOk);
  }
  entry.inputs[0].passThrough = true;
  QsegNet bytes(entry, manager.get());
  ASSERT_EQ(bytes.Init(), kOk);
  const std::vector<float> out = run(bytes, interleaved, 0);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(out[i], planar[i], 0.2) << i;

  entry.model.params = {};
  QsegNet withoutParams(entry, manager.get());
  EXPECT_EQ(withoutParams.Init(), kBadArgument);
  entry.model = {};
  QsegNet missing(entry, manager.get());
  EXPECT_EQ(missing.Init(), kBadArgument);

  // Ids from 8000 on keep empty slots, which creation and teardown pass over; below, the net is
  // made and its missing data refused.
  QsegNetDesc desc;
  desc.netCount = 1;
  desc.inputWidth = desc.inputHeight = desc.outputWidth = desc.outputHeight = 2;
  desc.outputChannels = 3;
  desc.nets[0] = entry;
  QsegEngine* engine = nullptr;
  EXPECT_EQ(createQsegEngine(manager.get(), 7999, desc, &engine), kBadArgument);
  EXPECT_EQ(engine, nullptr);
  ASSERT_EQ(createQsegEngine(manager.get(), 8000, desc, &engine), kOk);
  EXPECT_EQ(engine->nets.size(), 1u);
  EXPECT_EQ(engine->net(0), nullptr);
  std::vector<float> buffer(12);
  EXPECT_EQ(QsegRun_SinglePass(*engine, interleaved.data(), buffer.data()), kBadArgument);
  destroyQsegEngine(engine);
}

// Each task type gets its work buffers, of the input's size (4 x 3 here) and zeroed, and task 7
// its two float buffers of its first two outputs' sizes.
TEST(QsegEngine, MakesTheWorkBuffersOfItsTask) {
  const WrittenNet identity = pointwiseNet(2, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0});
  Manager manager(4 * kMiB);
  const auto among = [](uint32_t task, std::initializer_list<uint32_t> tasks) {
    return std::find(tasks.begin(), tasks.end(), task) != tasks.end();
  };
  for (uint32_t task = 0; task < kQsegNoTask; ++task) {
    QsegNetDesc desc;
    desc.taskType = task;
    desc.netCount = 1;
    desc.inputWidth = 4;
    desc.inputHeight = 3;
    desc.outputWidth = desc.outputHeight = 2;
    desc.outputChannels = 3;
    desc.nets[0] = {.model = identity.image(),
                    .inputCount = 1,
                    .outputCount = 1,
                    .inputs = {{.height = 2, .width = 2, .channels = 3}},
                    .outputs = {{.height = 2, .width = 2, .channels = 3},
                                {.height = 5, .width = 1, .channels = 1}}};
    QsegEngine* engine = nullptr;
    ASSERT_EQ(createQsegEngine(manager.get(), 7000, desc, &engine), kOk) << task;
    const auto expectBuffer = [&](const ManagedArray<uint8_t>& buffer, bool wanted, char name) {
      EXPECT_EQ(static_cast<bool>(buffer), wanted) << task << " " << name;
      if (!buffer) return;
      EXPECT_EQ(buffer.size(), 12u) << task << " " << name;
      EXPECT_EQ(std::count(buffer.data(), buffer.data() + buffer.size(), 0), 12) << name;
    };
    expectBuffer(engine->bufferA, among(task, {1, 4, 6, 13, 15}), 'A');
    expectBuffer(engine->bufferD, among(task, {1, 4, 6, 13, 15}), 'D');
    expectBuffer(engine->bufferB, among(task, {3, 4, 5, 10, 11}), 'B');
    expectBuffer(engine->grayBuffer, among(task, {2, 5, 6}), 'G');
    expectBuffer(engine->bufferC, true, 'C');
    if (engine->grayBuffer) {
      const OvraImage& gray = engine->gray;
      EXPECT_EQ(gray.u32PixelArrayFormat, 0x701u);
      EXPECT_EQ(std::tuple(gray.i32Width, gray.i32Height, gray.pi32Pitch[0]), std::tuple(4, 3, 4));
      EXPECT_EQ(gray.ppu8Plane[0], engine->grayBuffer.data());
    }
    EXPECT_EQ(engine->instanceScores.size(), task == 7 ? 12u : 0u);
    EXPECT_EQ(engine->instanceMasks.size(), task == 7 ? 5u : 0u);
    destroyQsegEngine(engine);
  }
}

// An engine with the head of a two-class model whose net is the base class, which always fails.
struct FailingEngine {
  explicit FailingEngine(uint32_t task, int32_t id, uint32_t side = 4) {
    engine.taskType = task;
    engine.modelId = id;
    engine.netCount = 1;
    engine.inputWidth = engine.inputHeight = engine.outputWidth = engine.outputHeight = side;
    engine.outputChannels = 2;
    engine.nets.push_back(std::make_unique<QsegNetBase>(
        1, 1, std::vector{QsegTensorDesc{.height = side, .width = side}},
        std::vector{QsegTensorDesc{.height = side, .width = side, .channels = 2}}));
  }
  QsegEngine engine;
};

TEST(QsegOutput, TurnsLogitsIntoBytes) {
  FailingEngine f(0, 5070, 2);
  // Pixels: equal logits; 0 and 10; large negative and positive; 1 and 0.
  std::vector<float> planes = {0, 0, -30, 1, 0, 10, 30, 0};
  std::vector<uint8_t> mask(4);
  ASSERT_EQ(QsegOut_ChannelPlanes(f.engine, planes.data(), mask.data(), 0), kOk);
  EXPECT_EQ(mask, (std::vector<uint8_t>{127, 254, 255, 68}));
  // Byte for byte over a million logits: the second probability is 1 - p0 in single precision,
  // which a few of them tell from e1 / (e0 + e1).
  {
    FailingEngine wide(0, 5070, 2);
    wide.engine.outputWidth = 4096;
    wide.engine.outputHeight = 256;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> logit(-8.0F, 8.0F);
    std::vector<float> logits(2 * 4096 * 256);
    for (float& v : logits) v = logit(random);
    std::vector<uint8_t> expected(4096 * 256), bytes(expected.size());
    for (size_t p = 0; p < expected.size(); ++p) {
      const float x0 = logits[p], x1 = logits[expected.size() + p];
      const float m = x0 >= x1 ? x0 : x1;
      const float e0 = std::exp(x0 - m), e1 = std::exp(x1 - m);
      expected[p] = static_cast<uint8_t>((1.0F - e0 / (e1 + e0)) * 255.0F);
    }
    ASSERT_EQ(QsegOut_ChannelPlanes(wide.engine, logits.data(), bytes.data(), 0), kOk);
    EXPECT_EQ(bytes, expected);
  }

  f.engine.nets[0] =
      std::make_unique<QsegNetBase>(1, 1, std::vector<QsegTensorDesc>{},
                                    std::vector{QsegTensorDesc{.channels = 2, .normalised = true}});
  // Probabilities are taken as they are, and held to the byte's range.
  planes = {0.5F, 0.0F, 0.2F, 0.9F, 0.5F, 1.5F, -0.25F, 0.1F};
  ASSERT_EQ(QsegOut_ChannelPlanes(f.engine, planes.data(), mask.data(), 0), kOk);
  EXPECT_EQ(mask, (std::vector<uint8_t>{127, 255, 0, 25}));
  ASSERT_EQ(QsegOut_SinglePlane(f.engine, planes.data() + 4, mask.data()), kOk);
  EXPECT_EQ(mask, (std::vector<uint8_t>{127, 255, 0, 25}));

  // Three channels without the second: two planes.
  f.engine.outputChannels = 3;
  planes.assign(12, 0.0F);
  for (int p = 0; p < 4; ++p) planes[8 + p] = 1.0F;
  std::vector<uint8_t> two(8);
  ASSERT_EQ(QsegOut_ChannelPlanes(f.engine, planes.data(), two.data(), 1), kOk);
  EXPECT_EQ(two, (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(QsegOutput, FeedsBackOnlyWhatARunGave) {
  for (const int32_t id : {3, 44, 7}) {
    FailingEngine f(1, id);
    f.engine.bufferA = ManagedArray<uint8_t>(nullptr, 16);
    std::fill_n(f.engine.bufferA.data(), 16, 9);
    std::vector<uint8_t> input(16 * 3, 1);
    std::vector<float> buffer(32, 0.0F);
    EXPECT_EQ(QsegRun_SinglePass(f.engine, input.data(), buffer.data()), kQsegBaseNet);
    EXPECT_EQ(std::count(f.engine.bufferA.data(), f.engine.bufferA.data() + 16, 9), 16) << id;
  }
  // The feedback rules themselves; a stretch of a constant map gives 0.
  FailingEngine f(1, 3, 2);
  const std::vector<float> logits = {0, 1, 2, 2, 1, 0, 2, 1};
  std::vector<float> planes = logits;
  std::vector<uint8_t> out(4);
  QsegFeedback_Write(QsegFeedback::kHalf, f.engine, planes.data(), 4, out.data(), 4);
  EXPECT_EQ(out, (std::vector<uint8_t>{127, 0, 127, 0}));
  QsegFeedback_Write(QsegFeedback::kArgmax, f.engine, planes.data(), 4, out.data(), 4);
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 0, 255, 0}));
  QsegFeedback_Write(QsegFeedback::kStretch1, f.engine, planes.data(), 4, out.data(), 4);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 0);
  planes.assign(8, 0.5F);
  QsegFeedback_Write(QsegFeedback::kStretch0, f.engine, planes.data(), 4, out.data(), 4);
  EXPECT_EQ(out, (std::vector<uint8_t>(4, 0)));

  FailingEngine none(17, 5000);
  std::vector<uint8_t> input(48);
  std::vector<float> buffer(32);
  EXPECT_EQ(QsegRun_SinglePass(none.engine, input.data(), buffer.data()), kBadArgument);
}

TEST(QsegInstances, DecodesAndSuppresses) {
  EXPECT_EQ(QsegArgsort({0.2F, 0.9F, 0.9F, 0.1F}, true), (std::vector<int32_t>{1, 2, 0, 3}));
  EXPECT_EQ(QsegArgsort({0.2F, 0.9F, 0.9F, 0.1F}, false), (std::vector<int32_t>{3, 0, 1, 2}));

  std::vector<int32_t> matrix = {1, 2, 3, 4, 5, 6};
  QsegTransposeInPlace(matrix.data(), 2, 3);
  EXPECT_EQ(matrix, (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));

  // Two identical masks of one label, and one of another label.
  const std::vector<int32_t> masks = {1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0};
  std::vector<float> scores = {0.9F, 0.8F, 0.7F};
  QsegSoftNms(scores, {1, 1, 2}, masks, 3, 2, 2, 0.5F);
  EXPECT_FLOAT_EQ(scores[1], 0.8F * std::exp(-2.0F));
  EXPECT_FLOAT_EQ(scores[2], 0.7F);

  // A 2 x 2 grid of two classes: cells 0 and 3 are sure, cell 1 sits on the threshold.
  const int side = 8;
  std::vector<float> categories(2 * 4, 0.0F);
  categories[4 + 0] = 0.95F;
  categories[4 + 1] = 0.55F;
  categories[4 + 3] = 0.5501F;
  std::vector<float> planes(4 * side * side, 0.0F);
  for (const int cell : {0, 1, 3}) {
    for (int p = 0; p < side * side / 2; ++p)
      planes[cell * side * side + (cell == 3 ? 32 : 0) + p] = 1.0F;
  }
  const QsegInstances found = QsegDecodeInstances(planes.data(), categories.data(), side, side, 2,
                                                  2, 500, 10, 0, 0.55F, 0.8F, 0.7F, 0.5F);
  EXPECT_EQ(found.cells, (std::vector<int32_t>{0, 3}));
  EXPECT_EQ(found.labels, (std::vector<int32_t>{1, 1}));

  // Two pairs of one class each, masks of 32 pixels meeting in 18 (IoU 18 / 46): the second of
  // each pair keeps 0.8 + 0.2 x its class score times exp(-IoU^2 / 0.5), just below the final
  // 0.7 for class 1 (0.95) and just above it for class 2 (0.96).
  std::vector<float> classes(3 * 4, 0.0F);
  const float best[4] = {0.99F, 0.75F, 0.98F, 0.8F};
  for (int cell = 0; cell < 4; ++cell) classes[size_t((cell < 2 ? 4 : 8) + cell)] = best[cell];
  std::fill(planes.begin(), planes.end(), 0.0F);
  for (int cell = 0; cell < 4; ++cell) {
    for (int p = 0; p < 32; ++p) planes[size_t(cell * side * side + (cell % 2) * 14 + p)] = 1.0F;
  }
  const float iou = 18.0F / 46.0F;
  for (const int cell : {1, 3}) {
    const float lowered = (0.8F + 0.2F * best[cell]) * std::exp(-iou * iou / 0.5F);
    EXPECT_EQ(lowered > 0.7F, cell == 3) << lowered;
  }
  for (const int limit : {10, 2}) {
    const QsegInstances pairs = QsegDecodeInstances(planes.data(), classes.data(), side, side, 2, 3,
                                                    500, limit, 0, 0.55F, 0.8F, 0.7F, 0.5F);
    const std::vector<int32_t> cells = {0, 2, 3}, labels = {1, 2, 2};
    EXPECT_EQ(pairs.cells, std::vector<int32_t>(cells.begin(), cells.begin() + std::min(limit, 3)));
    EXPECT_EQ(pairs.labels,
              std::vector<int32_t>(labels.begin(), labels.begin() + std::min(limit, 3)));
  }

  // The final threshold is strict: one sure mask of class score 0.9 keeps 0.8 + 0.2 x 0.9 as its
  // score, and a final threshold of exactly that drops it, one step below keeps it.
  std::vector<float> one(2 * 1, 0.0F);
  one[1] = 0.9F;
  std::vector<float> sure(size_t(side) * side, 1.0F);
  const float score = 0.8F + (1.0F - 0.8F) * 0.9F;
  for (const float final : {score, std::nextafter(score, 0.0F)}) {
    const QsegInstances kept = QsegDecodeInstances(sure.data(), one.data(), side, side, 1, 2, 500,
                                                   10, 0, 0.55F, 0.8F, final, 0.5F);
    EXPECT_EQ(kept.cells.size(), final == score ? 0u : 1u) << final;
  }
}

// A grid of 2 x 2 cells over masks of h x w pixels. Each cell has its class scores (none: all 0)
// and a mask of zeros with runs {first pixel, count, value}.
struct GridCell {
  std::vector<float> classes;
  std::vector<std::array<float, 3>> runs;
};

QsegInstances decodeGrid(int h, int w, int classes, const std::vector<GridCell>& cells,
                         int preLimit = 500) {
  const size_t plane = size_t(h) * w;
  std::vector<float> categories(size_t(classes) * 4, 0.0F), masks(4 * plane, 0.0F);
  for (size_t g = 0; g < cells.size(); ++g) {
    for (size_t c = 0; c < cells[g].classes.size(); ++c)
      categories[c * 4 + g] = cells[g].classes[c];
    for (const auto& [first, count, value] : cells[g].runs) {
      std::fill_n(masks.begin() + g * plane + size_t(first), size_t(count), value);
    }
  }
  return QsegDecodeInstances(masks.data(), categories.data(), h, w, 2, classes, preLimit, 10, 0,
                             0.55F, 0.8F, 0.7F, 0.5F);
}

// Each threshold at equality, ties between classes and between scores, the background class, the
// limits and the final order, each in a grid whose other cells would survive alike. A sure mask
// of class score s scores 0.8 + 0.2 s.
TEST(QsegInstances, ThresholdsTiesAndOrder) {
  struct Case {
    const char* what;
    int h, w, classes;
    std::vector<GridCell> cells;
    std::vector<int32_t> found, labels;
    int preLimit = 500;
  };
  const Case cases[] = {
      {"background is no class, the first of equal classes wins, 0.55 is dropped",
       16,
       16,
       3,
       {{{0.99F, 0.6F}, {{0, 50, 1}}},
        {{0, 0.9F, 0.9F}, {{60, 50, 1}}},
        {{0, 0.55F}, {{120, 50, 1}}},
        {{0, 0, 0.5501F}, {{180, 50, 1}}}},
       {1, 0, 3},
       {1, 1, 2}},
      // 0.001 of 1000 pixels is 1: an area of 1 is dropped, 5 and 2 kept; values of 0.5 are not
      // set.
      {"areas and the mask threshold at equality",
       25,
       40,
       2,
       {{{0, 0.9F}, {{0, 1, 1}}},
        {{0, 0.9F}, {{100, 5, 1}}},
        {{0, 0.9F}, {{200, 3, 0.5F}}},
        {{0, 0.9F}, {{300, 2, 1}}}},
       {1, 3},
       {1, 1}},
      // Masks of 10 pixels that share 77 pixels of 0.5: apart, so neither lowers the other.
      {"masks binarised above 0.5",
       16,
       16,
       2,
       {{{0, 0.99F}, {{0, 10, 1}, {10, 77, 0.5F}}}, {{0, 0.98F}, {{87, 10, 1}, {10, 77, 0.5F}}}},
       {0, 1},
       {1, 1}},
      // A, B and C of one class, each a third of the next: A lowers B, then C (untouched by A)
      // lowers B again, below 0.7. Matrix suppression would have lowered B once and kept it.
      {"suppression in turn",
       8,
       8,
       2,
       {{{0, 0.95F}, {{0, 30, 1}}}, {{0, 0.9F}, {{15, 30, 1}}}, {{0, 0.85F}, {{30, 30, 1}}}},
       {0, 2},
       {1, 1}},
      // B is lowered below D (0.99, 0.97 x exp(-0.2^2 / 0.5), 0.96) but keeps its place.
      {"the final order by the scores before suppression",
       8,
       8,
       3,
       {{{0, 0.95F}, {{0, 30, 1}}}, {{0, 0.85F}, {{20, 30, 1}}}, {{0, 0, 0.8F}, {{0, 30, 1}}}},
       {0, 1, 2},
       {1, 1, 2}},
      {"at most two before suppression",
       8,
       8,
       3,
       {{{0, 0.95F}, {{0, 30, 1}}}, {{0, 0.85F}, {{20, 30, 1}}}, {{0, 0, 0.8F}, {{0, 30, 1}}}},
       {0, 1},
       {1, 1},
       2},
  };
  for (const Case& c : cases) {
    const QsegInstances got = decodeGrid(c.h, c.w, c.classes, c.cells, c.preLimit);
    EXPECT_EQ(got.cells, c.found) << c.what;
    EXPECT_EQ(got.labels, c.labels) << c.what;
  }

  // Equal scores: the first is kept and lowers the second.
  const std::vector<int32_t> same = {1, 1, 0, 0, 1, 1, 0, 0};
  std::vector<float> tied = {0.8F, 0.8F};
  QsegSoftNms(tied, {1, 1}, same, 2, 2, 2, 0.5F);
  EXPECT_FLOAT_EQ(tied[0], 0.8F);
  EXPECT_FLOAT_EQ(tied[1], 0.8F * std::exp(-2.0F));

  // A stable order past the few values that a sort may keep in place anyway.
  std::vector<float> values;
  for (int i = 0; i < 40; ++i) values.push_back(float(i * 7 % 3) / 10.0F);
  std::vector<int32_t> expected;
  for (const float v : {0.2F, 0.1F, 0.0F}) {
    for (int i = 0; i < 40; ++i) {
      if (values[size_t(i)] == v) expected.push_back(i);
    }
  }
  EXPECT_EQ(QsegArgsort(values, true), expected);
}

// A grid net of 2 x 2 cells over a 2 x 2 image: every cell is of class 1 and its mask is its own
// pixel, so all four cells are found, one instance each.
TEST(QsegInstances, CopiesNoMoreMasksThanTheBufferHolds) {
  nn::writer::Graph graph;
  const nn::writer::Value x = graph.input({1, 3, 2, 2});
  graph.output(graph.add(nn::writer::Convolution{.outputs = 2,
                                                 .kernel = {1, 1},
                                                 .weights = std::vector<float>(6, 0.0F),
                                                 .bias = {0, 0.9F}},
                         x));
  graph.output(graph.add(nn::writer::Convolution{.outputs = 4,
                                                 .kernel = {1, 1},
                                                 .weights = {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, -1, -1},
                                                 .bias = {0, 0, 0, 1}},
                         x));
  const WrittenNet net = writeOpenCl(graph);

  QsegNetDesc desc;
  desc.taskType = 7;
  desc.netCount = 1;
  desc.inputWidth = desc.inputHeight = desc.outputWidth = desc.outputHeight = 2;
  desc.outputChannels = 2;  // room for two mask planes
  desc.nets[0] = {.model = net.image(),
                  .inputCount = 1,
                  .outputCount = 2,
                  .inputs = {{.height = 2, .width = 2, .channels = 3, .scale = {1, 1, 1}}},
                  .outputs = {{.height = 2, .width = 2, .channels = 2},
                              {.height = 2, .width = 2, .channels = 4}}};
  Manager manager(30 * kMiB);
  QsegEngine* engine = nullptr;
  ASSERT_EQ(createQsegEngine(manager.get(), 7000, desc, &engine), kOk);
  // Pixel p has byte p set, and pixel 3 none.
  const std::vector<uint8_t> input = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::vector<float> buffer(8, -1.0F);
  EXPECT_EQ(QsegRun_SinglePass(*engine, input.data(), buffer.data()), kOk);
  EXPECT_EQ(engine->detections, 2);
  const std::vector<float> expected = {1, 0, 0, 0, 0, 1, 0, 0};
  for (size_t i = 0; i < buffer.size(); ++i) EXPECT_NEAR(buffer[i], expected[i], 1e-3) << i;

  // A failed run decodes nothing and leaves the buffer.
  engine->nets[0] =
      std::make_unique<QsegNetBase>(1, 2, engine->nets[0]->inputs(), engine->nets[0]->outputs());
  std::fill(buffer.begin(), buffer.end(), -1.0F);
  EXPECT_EQ(QsegRun_SinglePass(*engine, input.data(), buffer.data()), kQsegBaseNet);
  EXPECT_EQ(engine->detections, 0);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), -1.0F), 8);
  destroyQsegEngine(engine);
}

TEST(QsegMasks, BoxesTrimapsAndRectangles) {
  std::vector<uint8_t> mask(10 * 10, 30);
  QsegRect box;
  EXPECT_FALSE(QsegMaskBoundingBox(mask.data(), 10, 10, &box));
  EXPECT_EQ(box, (QsegRect{9, 9, 0, 0}));
  mask[3 * 10 + 4] = 31;
  mask[6 * 10 + 2] = 200;
  EXPECT_TRUE(QsegMaskBoundingBox(mask.data(), 10, 10, &box));
  EXPECT_EQ(box, (QsegRect{2, 3, 4, 6}));

  const uint8_t source[4] = {235, 236, 41, 40};
  uint8_t trimap[4];
  QsegTrimap(source, trimap, 2, 2, 235, 40, 0, 0);
  EXPECT_EQ(std::vector<uint8_t>(trimap, trimap + 4), (std::vector<uint8_t>{127, 255, 127, 0}));

  std::vector<QsegRect> merged;
  QsegMergeRects(merged, {{0, 0, 9, 9}, {10, 0, 19, 9}});
  EXPECT_EQ(merged.size(), 2u);
  merged.clear();
  QsegMergeRects(merged, {{0, 0, 10, 9}, {10, 0, 19, 9}, {30, 30, 40, 40}});
  EXPECT_EQ(merged, (std::vector<QsegRect>{{0, 0, 19, 9}, {30, 30, 40, 40}}));

  std::vector<QsegRect> expanded;
  QsegExpandRects(expanded, {{100, 100, 199, 199}}, 0, 0, 1000, 1000, 0.55F, 0.65F, 0.55F, 0.3F);
  EXPECT_EQ(expanded, (std::vector<QsegRect>{{45, 35, 254, 229}}));
}

// Morphology by count, also on the smallest mask the filters take; rectangles that touch on each
// side, one that reaches an earlier one only once it has grown, and bounds that clip each side.
TEST(QsegMasks, MorphologyMergesAndBounds) {
  // One unknown pixel dilated three times is a 7 x 7 block of 127.
  std::vector<uint8_t> source(15 * 15, 0), trimap(15 * 15);
  source[7 * 15 + 7] = 100;
  QsegTrimap(source.data(), trimap.data(), 15, 15, 235, 40, 0, 3);
  int wrong = 0;
  for (int y = 0; y < 15; ++y) {
    for (int x = 0; x < 15; ++x)
      wrong +=
          trimap[size_t(y) * 15 + x] != (std::abs(y - 7) <= 3 && std::abs(x - 7) <= 3 ? 127 : 0);
  }
  EXPECT_EQ(wrong, 0);
  const uint8_t corner[4] = {100, 0, 0, 0};
  uint8_t grown[4];
  QsegTrimap(corner, grown, 2, 2, 235, 40, 0, 1);
  EXPECT_EQ(std::vector<uint8_t>(grown, grown + 4), std::vector<uint8_t>(4, 127));

  const struct {
    std::vector<QsegRect> input, merged;
  } merges[] = {
      {{{10, 0, 19, 9}, {0, 0, 10, 9}}, {{0, 0, 19, 9}}},  // touching at the left
      {{{0, 10, 9, 19}, {0, 0, 9, 10}}, {{0, 0, 9, 19}}},  // above
      {{{0, 0, 9, 10}, {0, 10, 9, 19}}, {{0, 0, 9, 19}}},  // below
      {{{10, 0, 19, 9}, {0, 0, 9, 9}}, {{10, 0, 19, 9}, {0, 0, 9, 9}}},
      {{{0, 11, 9, 19}, {0, 0, 9, 10}}, {{0, 11, 9, 19}, {0, 0, 9, 10}}},
      // The third meets the second, and the union reaches down to the first.
      {{{0, 10, 3, 13}, {10, 5, 13, 12}, {3, 3, 10, 8}}, {{0, 3, 13, 13}}},
  };
  for (const auto& [input, merged] : merges) {
    std::vector<QsegRect> result;
    QsegMergeRects(result, input);
    EXPECT_EQ(result, merged) << input.size() << " from " << input[0].left << ", " << input[0].top;
  }

  std::vector<QsegRect> expanded;
  QsegExpandRects(expanded, {{10, 10, 19, 19}}, 5, 6, 22, 21, 0.55F, 0.65F, 0.55F, 0.3F);
  EXPECT_EQ(expanded, (std::vector<QsegRect>{{5, 6, 22, 21}}));
}

// Two written nets: a coarse one whose person is where blue is bright, and a refine one that
// answers its input's first byte.
class TwoStage : public testing::Test {
 protected:
  static constexpr uint32_t kSide = 32;

  // `fedBack`: the coarse net also takes the fed-back plane, as its fourth byte.
  Status make(uint32_t task, bool fedBack = false) {
    QsegNetDesc desc;
    desc.taskType = task;
    desc.netCount = 2;
    desc.inputWidth = desc.inputHeight = desc.outputWidth = desc.outputHeight = kSide;
    desc.outputChannels = 2;
    const QsegTensorDesc bytes{.height = kSide / 2,
                               .width = kSide / 2,
                               .channels = 3,
                               .mean = {0, 0, 0},
                               .scale = {255, 255, 255}};
    QsegTensorDesc coarseIn = bytes;
    if (fedBack) coarseIn.channels = 4;
    desc.nets[0] = {.model = fedBack ? coarseFedBack_.image() : coarse_.image(),
                    .inputCount = 1,
                    .outputCount = 1,
                    .inputs = {coarseIn},
                    .outputs = {{.height = kSide / 2, .width = kSide / 2, .channels = 2}}};
    QsegTensorDesc withTrimap = bytes;
    withTrimap.height = withTrimap.width = kSide;
    withTrimap.channels = 4;
    desc.nets[1] = {.model = refine_.image(),
                    .inputCount = 1,
                    .outputCount = 1,
                    .inputs = {withTrimap},
                    .outputs = {{.height = kSide, .width = kSide, .channels = 1}}};
    return createQsegEngine(manager_.get(), 7000, desc, &engine_);
  }
  void TearDown() override { destroyQsegEngine(engine_); }

  Manager manager_{30 * kMiB};
  WrittenNet coarse_ = pointwiseNet(kSide / 2, 3, {-8, 0, 0, 8, 0, 0}, {4, -4});
  WrittenNet coarseFedBack_ = pointwiseNet(kSide / 2, 4, {-8, 0, 0, 0, 8, 0, 0, 0}, {4, -4});
  WrittenNet refine_ = pointwiseNet(kSide, 4, {1, 0, 0, 0}, {0});
  QsegEngine* engine_ = nullptr;
};

TEST_F(TwoStage, RefinesTheRegionOfTheCoarseMask) {
  ASSERT_EQ(make(9), kOk);
  std::vector<uint8_t> input(kSide * kSide * 3, 0), mask(kSide * kSide, 7);
  ASSERT_EQ(QsegRun_TwoStage(*engine_, input.data(), mask.data()), kOk);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), static_cast<ptrdiff_t>(mask.size()));

  // A bright square: sure inside, and the refine net's answer (the blue byte, stretched) at its
  // rim.
  for (uint32_t y = 8; y < 24; ++y) {
    for (uint32_t x = 8; x < 24; ++x) input[3 * (y * kSide + x)] = 250;
  }
  ASSERT_EQ(QsegRun_TwoStage(*engine_, input.data(), mask.data()), kOk);
  EXPECT_EQ(mask[16 * kSide + 16], 255);
  EXPECT_EQ(mask[0], 0);
  EXPECT_EQ(mask[kSide * kSide - 1], 0);
}

// The pair models feed back the stretched first channel of the coarse output, whose planes are of
// the coarse net's size.
TEST_F(TwoStage, FeedsBackTheCoarseOutput) {
  ASSERT_EQ(make(13, true), kOk);
  std::vector<uint8_t> input(kSide * kSide * 3, 0), mask(kSide * kSide);
  for (uint32_t y = 8; y < 24; ++y) {
    for (uint32_t x = 8; x < 24; ++x) input[3 * (y * kSide + x)] = 250;
  }
  // Other models feed nothing back, and take the person from channel 1: the square.
  ASSERT_EQ(QsegRun_TwoStage(*engine_, input.data(), mask.data()), kOk);
  EXPECT_EQ(
      std::count(engine_->bufferA.data(), engine_->bufferA.data() + engine_->bufferA.size(), 0),
      static_cast<ptrdiff_t>(engine_->bufferA.size()));
  EXPECT_EQ(mask[16 * kSide + 16], 255);
  EXPECT_EQ(mask[0], 0);
  engine_->modelId = 8005;
  ASSERT_EQ(QsegRun_TwoStage(*engine_, input.data(), mask.data()), kOk);
  constexpr uint32_t kCoarse = kSide / 2;
  for (uint32_t y = 0; y < kCoarse; ++y) {
    for (uint32_t x = 0; x < kCoarse; ++x) {
      // Stretched to the full range: the lowest share 0, the highest 255 within rounding; the
      // shrink blurs the square's rim.
      const auto inside = [](uint32_t v, uint32_t low, uint32_t high) {
        return v >= low && v < high;
      };
      const uint8_t fed = engine_->bufferA[y * kCoarse + x];
      if (inside(x, 5, 11) && inside(y, 5, 11)) {
        ASSERT_EQ(fed, 0) << x << " " << y;
      } else if (!inside(x, 2, 14) || !inside(y, 2, 14)) {
        ASSERT_GE(fed, 254) << x << " " << y;
      }
    }
  }
  // Only the coarse net's pixels are written.
  EXPECT_EQ(std::count(engine_->bufferA.data() + kCoarse * kCoarse,
                       engine_->bufferA.data() + engine_->bufferA.size(), 0),
            static_cast<ptrdiff_t>(engine_->bufferA.size() - kCoarse * kCoarse));
}

TEST_F(TwoStage, AFailedCoarseRunIsReported) {
  ASSERT_EQ(make(13), kOk);
  engine_->nets[0] =
      std::make_unique<QsegNetBase>(1, 1, engine_->nets[0]->inputs(), engine_->nets[0]->outputs());
  engine_->modelId = 8005;
  std::fill_n(engine_->bufferA.data(), engine_->bufferA.size(), 5);
  std::vector<uint8_t> input(kSide * kSide * 3, 0), mask(kSide * kSide, 7);
  EXPECT_EQ(QsegRun_TwoStage(*engine_, input.data(), mask.data()), kQsegBaseNet);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 7), static_cast<ptrdiff_t>(mask.size()));
  EXPECT_EQ(engine_->bufferA[0], 5);
  EXPECT_EQ(QsegRun_TwoStage(*engine_, nullptr, mask.data()), kBadArgument);
}

}  // namespace
}  // namespace zephyl::test
