// The two-stage portrait tasks with small written nets whose answers are set by hand: a coarse
// net whose probability follows one input byte, and refine or fine outputs of known values. What
// the mask must hold follows from the trimap thresholds, the band widths and the blend ramps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/resample.h"
#include "runners/portrait_engine.h"
#include "runners/portrait_two_stage.h"
#include "written_nets.h"

namespace zephyl::test {
namespace {

namespace w = nn::writer;

// Bytes of an input: the first three channels scaled to [0, 1], any further one taken as it is.
QsegTensorDesc bytesIn(uint32_t side, uint32_t channels) {
  return {.height = side,
          .width = side,
          .channels = channels,
          .mean = {0, 0, 0},
          .scale = {255, 255, 255}};
}

QsegTensorDesc planesOut(uint32_t side, uint32_t channels, bool normalised = false) {
  return {.height = side, .width = side, .channels = channels, .normalised = normalised};
}

// A coarse net of two planes whose difference (plane 1 less plane 0) is a line in the input's
// channels, so that plane 1's probability is 1 / (1 + e^-(weights . x + bias)).
WrittenNet coarseNet(int side, std::vector<float> weights, float bias) {
  std::vector<float> both(weights.size(), 0.0F);
  both.insert(both.end(), weights.begin(), weights.end());
  return pointwiseNet(side, static_cast<int>(weights.size()), std::move(both), {0.0F, bias});
}

// A refine net that answers `value` everywhere, whatever its four input channels hold.
WrittenNet constantNet(int side, int inputs, float value) {
  return pointwiseNet(side, inputs, std::vector<float>(size_t(inputs), 0.0F), {value});
}

uint8_t at(const std::vector<uint8_t>& mask, int side, int y, int x) {
  return mask[size_t(y) * side + x];
}

// An image whose blue byte is `blue` inside the square [from, to) and `outside` elsewhere.
std::vector<uint8_t> blueSquare(int side, int from, int to, uint8_t blue, uint8_t outside = 0) {
  std::vector<uint8_t> image(size_t(side) * side * 3, 0);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const bool inside = y >= from && y < to && x >= from && x < to;
      image[3 * (size_t(y) * side + x)] = inside ? blue : outside;
    }
  }
  return image;
}

struct Engine {
  Manager manager{30 * kMiB};
  QsegEngine* engine = nullptr;
  ~Engine() { destroyQsegEngine(engine); }
};

// Tasks 10 and 11: a coarse net on half the mask's side that takes the image and buffer B as
// four-byte pixels, and a refine net at the mask's side that answers 0.5 as a probability.
Status makeCoarseRefine(Engine& e, uint32_t task, int side, const WrittenNet& coarse,
                        const WrittenNet& refine) {
  const auto s = static_cast<uint32_t>(side);
  QsegNetDesc desc;
  desc.taskType = task;
  desc.netCount = 2;
  desc.inputWidth = desc.inputHeight = desc.outputWidth = desc.outputHeight = s;
  desc.outputChannels = 1;
  desc.nets[0] = {.model = coarse.image(),
                  .inputCount = 1,
                  .outputCount = 1,
                  .inputs = {bytesIn(s / 2, 4)},
                  .outputs = {planesOut(s / 2, 2)}};
  desc.nets[1] = {.model = refine.image(),
                  .inputCount = 1,
                  .outputCount = 1,
                  .inputs = {bytesIn(s, 4)},
                  .outputs = {planesOut(s, 1, true)}};
  return createQsegEngine(e.manager.get(), 7000, desc, &e.engine);
}

constexpr uint8_t kRefined = 127;  // 0.5 x 255, truncated

// Task 10 widens its bands with the coarse subject's size and raises its thresholds.
TEST(TwoStageTasks, Task10ScalesItsBandsToTheSubject) {
  constexpr int kSide = 32;
  // z = 12 x blue + 0.06 x buffer B - 8: a blue of 255 or a B of 200 gives coarse 250, a blue of
  // 230 gives 240, nothing gives 0.
  const WrittenNet coarse = coarseNet(kSide / 2, {12, 0, 0, 0.06F}, -8);
  const WrittenNet refine = constantNet(kSide, 4, 0.5F);
  Engine e;
  ASSERT_EQ(makeCoarseRefine(e, 10, kSide, coarse, refine), kOk);
  std::vector<uint8_t> mask(kSide * kSide, 7);

  // A subject of 14 of the coarse net's 16 columns: r = 0.875, four erosions of the sure core
  // (coarse columns 5 to 10) and five dilations of the band, which reaches the border.
  std::vector<uint8_t> image = blueSquare(kSide, 2, 30, 255);
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  EXPECT_EQ(at(mask, kSide, 16, 16), 255);
  EXPECT_EQ(at(mask, kSide, 16, 11), 255);
  EXPECT_EQ(at(mask, kSide, 16, 9), kRefined);  // sure with the default three erosions
  EXPECT_EQ(at(mask, kSide, 0, 0), kRefined);
  EXPECT_EQ(at(mask, kSide, 31, 31), kRefined);

  // Coarse 240 is not above 247: no sure core, the refine net's answer throughout.
  image = blueSquare(kSide, 2, 30, 230);
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  EXPECT_EQ(at(mask, kSide, 16, 16), kRefined);

  // The subject in buffer B alone, which reaches the coarse net resized to its side.
  image.assign(image.size(), 0);
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), kSide * kSide);
  for (int y = 2; y < 30; ++y) {
    for (int x = 2; x < 30; ++x) e.engine->bufferB[size_t(y) * kSide + x] = 200;
  }
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  EXPECT_EQ(at(mask, kSide, 16, 16), 255);
}

// Task 11 keeps the coarse mask, resized, and pastes the refined patch over the rectangles where
// earlier frames found the subject, ramping in from their edges inside the region.
TEST(TwoStageTasks, Task11BlendsThePatchIntoTheCoarseMask) {
  constexpr int kSide = 128;
  // z = 3.74 x blue - 2.44: blue 255 gives coarse 200 (the unknown band everywhere, so the whole
  // image is the region), blue 0 gives coarse 20 (no region).
  const WrittenNet coarse = coarseNet(kSide / 2, {3.74F, 0, 0, 0}, -2.44F);
  const WrittenNet refine = constantNet(kSide, 4, 0.5F);
  Engine e;
  ASSERT_EQ(makeCoarseRefine(e, 11, kSide, coarse, refine), kOk);
  std::vector<uint8_t> mask(kSide * kSide, 7);
  const auto count = [&](uint8_t value) { return std::count(mask.begin(), mask.end(), value); };

  // No region: the resized coarse mask.
  std::vector<uint8_t> image(size_t(kSide) * kSide * 3, 0);
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  EXPECT_EQ(count(20), kSide * kSide);

  // No earlier finds: the patch over the whole region.
  image = blueSquare(kSide, 0, kSide, 255);
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  EXPECT_EQ(count(kRefined), kSide * kSide);

  // One earlier find, {31, 44, 49, 94}, grows to {20, 10, 59, 109}: 40 x 100, so a ramp of 2.
  // Its edges all lie inside the region: at distance 0 the coarse mask stays, at 1 the two
  // meet halfway, from 2 on the patch holds; outside it the coarse mask stays.
  e.engine->previousRects = {{31, 44, 49, 94}};
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  constexpr uint8_t kHalfway = 163;  // trunc(0.5 x 200 + 0.5 x 127)
  EXPECT_EQ(at(mask, kSide, 60, 19), 200);
  EXPECT_EQ(at(mask, kSide, 60, 20), 200);
  EXPECT_EQ(at(mask, kSide, 60, 21), kHalfway);
  EXPECT_EQ(at(mask, kSide, 60, 22), kRefined);
  EXPECT_EQ(at(mask, kSide, 60, 58), kHalfway);
  EXPECT_EQ(at(mask, kSide, 60, 59), 200);
  EXPECT_EQ(at(mask, kSide, 10, 40), 200);
  EXPECT_EQ(at(mask, kSide, 11, 40), kHalfway);
  EXPECT_EQ(at(mask, kSide, 108, 40), kHalfway);
  EXPECT_EQ(at(mask, kSide, 110, 40), 200);
  EXPECT_EQ(count(kRefined), 36 * 96);

  // A find that reaches past the image: kept inside the region, whose edges get no ramp.
  e.engine->previousRects = {{100, 100, 127, 127}};
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  EXPECT_EQ(at(mask, kSide, 127, 127), kRefined);
  EXPECT_EQ(at(mask, kSide, 40, 40), 200);

  // A find of 52 x 52 grows to {6, 6, 114, 106}, kept to {6, 6, 113, 105}: 108 x 100, so a ramp
  // of 5. At distance 4 from its left edge the patch weighs 0.8, from 5 on it holds alone.
  e.engine->previousRects = {{35, 40, 86, 91}};
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  EXPECT_EQ(at(mask, kSide, 60, 5), 200);
  EXPECT_EQ(at(mask, kSide, 60, 10), 141);  // trunc(0.2 x 200 + 0.8 x 127)
  EXPECT_EQ(at(mask, kSide, 60, 11), kRefined);
  EXPECT_EQ(at(mask, kSide, 101, 60), 141);
  EXPECT_EQ(count(kRefined), 98 * 90);

  // A subject in the middle, and a find far from it: the patch has nothing there, so the coarse
  // mask stays everywhere.
  image = blueSquare(kSide, 32, 96, 255);
  e.engine->previousRects = {{0, 0, 10, 10}};
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  EXPECT_EQ(at(mask, kSide, 64, 64), 200);
  EXPECT_EQ(at(mask, kSide, 5, 5), 20);
  EXPECT_EQ(at(mask, kSide, 20, 20), 20);
}

// Which trimap each coarse-and-refine model takes; task 10 scales its bands to the coarse subject's
// box on each axis (here a coarse mask 20 wide and 10 high).
TEST(TwoStageTasks, TrimapRulesByModelAndTask) {
  std::vector<uint8_t> wide(20 * 10, 0), tiny(20 * 10, 0);
  for (int y = 1; y < 9; ++y) {
    for (int x = 0; x < 20; ++x) wide[size_t(y) * 20 + x] = 200;  // the box: 20 x 8, r = 0.8
  }
  tiny[5 * 20 + 7] = tiny[5 * 20 + 8] = 31;  // 2 x 1, r = 0.1: the bands' floor of 2
  struct Case {
    int32_t id;
    uint32_t task;
    const std::vector<uint8_t>* coarse;
    QsegTrimapParams rule;
  };
  const Case cases[] = {
      {8005, 10, &wide, {210, 30, 5, 8}}, {8006, 9, &wide, {210, 30, 5, 8}},
      {1054, 10, &wide, {245, 30, 4, 4}}, {102, 13, &wide, {245, 30, 4, 4}},
      {7994, 10, &wide, {247, 55, 4, 4}}, {7000, 10, &tiny, {247, 55, 2, 2}},
      {7994, 9, &wide, {250, 30, 5, 4}},  {105, 11, &wide, {250, 30, 5, 5}},
      {7000, 13, &wide, {235, 40, 3, 3}}, {7995, 9, &wide, {235, 40, 3, 3}},
  };
  for (const Case& c : cases) {
    QsegEngine engine;
    engine.modelId = c.id;
    engine.taskType = c.task;
    EXPECT_EQ(QsegTrimapRule(engine, c.coarse->data(), 20, 10), c.rule) << c.id << " " << c.task;
  }
  // The refined alpha: above 200 sure, below 100 background, the net's answer between.
  EXPECT_EQ(QsegRefinedAlpha(201, 0.5F), 255);
  EXPECT_EQ(QsegRefinedAlpha(200, 0.5F), 127);
  EXPECT_EQ(QsegRefinedAlpha(100, 0.5F), 127);
  EXPECT_EQ(QsegRefinedAlpha(99, 0.5F), 0);
}

// Task 14: one net with a coarse pair of planes and a fine logit. The coarse trimap decides where
// the fine logit's probability is taken.
TEST(TwoStageTasks, Task14TakesTheFineLogitInTheUnknownBand) {
  constexpr int kSide = 32;
  w::Graph graph;
  const w::Value x = graph.input({1, 3, kSide, kSide});
  // Coarse plane 0 is z = 20 x blue - 6.543 (blue 100 gives coarse 200, blue 255 gives 254, blue
  // 0 gives 0); the fine logit is 2 x green.
  graph.output(graph.add(
      w::Convolution{
          .outputs = 2, .kernel = {1, 1}, .weights = {20, 0, 0, 0, 0, 0}, .bias = {-6.543F, 0}},
      x));
  graph.output(graph.add(
      w::Convolution{.outputs = 1, .kernel = {1, 1}, .weights = {0, 2, 0}, .bias = {0}}, x));
  const WrittenNet net = writeOpenCl(graph);

  QsegNetDesc desc;
  desc.taskType = 14;
  desc.netCount = 1;
  desc.inputWidth = desc.inputHeight = desc.outputWidth = desc.outputHeight = kSide;
  desc.outputChannels = 1;
  desc.nets[0] = {.model = net.image(),
                  .inputCount = 1,
                  .outputCount = 2,
                  .inputs = {bytesIn(kSide, 3)},
                  .outputs = {planesOut(kSide, 2), planesOut(kSide, 1)}};
  Engine e;
  ASSERT_EQ(createQsegEngine(e.manager.get(), 7000, desc, &e.engine), kOk);
  std::vector<uint8_t> mask(kSide * kSide, 7);

  // All unknown: 1 / (1 + e^0) gives 127 where green is 0, 1 / (1 + e^-2) gives 224 where it is
  // 255.
  std::vector<uint8_t> image = blueSquare(kSide, 0, kSide, 100);
  for (int y = 0; y < kSide; ++y) {
    for (int x = kSide / 2; x < kSide; ++x) image[3 * (size_t(y) * kSide + x) + 1] = 255;
  }
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  for (int y = 0; y < kSide; ++y) {
    for (const int x : {0, 5, 13, 18, 26, 31}) {
      ASSERT_EQ(at(mask, kSide, y, x), x < kSide / 2 ? 127 : 224) << y << " " << x;
    }
  }

  // A sure subject and a sure background keep their trimap values whatever the fine logit says.
  image = blueSquare(kSide, 8, 24, 255);
  for (size_t p = 0; p < size_t(kSide) * kSide; ++p) image[3 * p + 1] = 255;
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  EXPECT_EQ(at(mask, kSide, 16, 16), 255);
  EXPECT_EQ(at(mask, kSide, 0, 0), 0);
  EXPECT_EQ(at(mask, kSide, 16, 6), 224);  // in the band the dilations grew
}

// Task 15: one net fed the image with buffer A at full scale and the image at a smaller one.
TEST(TwoStageTasks, Task15FeedsBothScales) {
  constexpr int kSide = 32, kSmall = 16;
  // The mask is 0.3 x buffer A's byte from the full scale plus 0.25 x blue from the small one,
  // brought back up.
  w::Graph graph;
  const w::Value full = graph.input({1, 4, kSide, kSide});
  const w::Value small = graph.input({1, 4, kSmall, kSmall});
  const w::Value a = graph.add(
      w::Convolution{.outputs = 1, .kernel = {1, 1}, .weights = {0, 0, 0, 0.3F / 255}, .bias = {0}},
      full);
  const w::Value b = graph.add(
      w::Convolution{.outputs = 1, .kernel = {1, 1}, .weights = {0.25F, 0, 0, 0}, .bias = {0}},
      small);
  graph.output(graph.add(w::Eltwise{}, {a, graph.add(w::ResizeBilinear{.factor = 2.0F}, b)}));
  const WrittenNet net = writeOpenCl(graph);

  QsegNetDesc desc;
  desc.taskType = 15;
  desc.netCount = 1;
  desc.inputWidth = desc.inputHeight = desc.outputWidth = desc.outputHeight = kSide;
  desc.outputChannels = 1;
  desc.nets[0] = {.model = net.image(),
                  .inputCount = 2,
                  .outputCount = 1,
                  .inputs = {bytesIn(kSide, 4), bytesIn(kSmall, 4)},
                  .outputs = {planesOut(kSide, 1, true)}};
  Engine e;
  ASSERT_EQ(createQsegEngine(e.manager.get(), 7000, desc, &e.engine), kOk);

  // Buffer A's right half 101, the image's bottom half blue 70.
  std::vector<uint8_t> image(size_t(kSide) * kSide * 3, 0);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      if (x >= kSide / 2) e.engine->bufferA[size_t(y) * kSide + x] = 101;
      if (y >= kSide / 2) image[3 * (size_t(y) * kSide + x)] = 70;
    }
  }
  std::vector<uint8_t> mask(kSide * kSide, 7);
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  const auto expected = [](int y, int x) {
    const double a = x >= kSide / 2 ? 0.3 * 101 : 0.0;
    const double b = y >= kSide / 2 ? 0.25 * 70 : 0.0;
    return static_cast<int>(a + b);  // 0, 30, 17 and 47
  };
  for (const int y : {0, 4, 27, 31}) {
    for (const int x : {0, 4, 27, 31}) {
      EXPECT_EQ(at(mask, kSide, y, x), expected(y, x)) << y << " " << x;
    }
  }
}

// Models 8005 and 8006 read the coarse subject from plane 0, feed its stretched probability back
// into buffer A, and give the refine net the trimap first and the image second. Here in task 13:
// plane 0's probability is 1 / (1 + e^-(12 x blue - 8)) (250 on the subject, 0 off it), and the
// refine net answers the trimap's byte over 255 as a probability, so that the unknown band shows
// the trimap's own values.
TEST(TwoStageTasks, PairModelsTakePlaneZeroAndTheTrimapFirst) {
  constexpr int kSide = 64;
  const WrittenNet coarse = coarseNet(kSide / 2, {-12, 0, 0, 0}, 8);
  w::Graph graph;
  const w::Value trimap = graph.input({1, 1, kSide, kSide});
  const w::Value picture = graph.input({1, 3, kSide, kSide});
  const w::Value fromTrimap = graph.add(
      w::Convolution{.outputs = 1, .kernel = {1, 1}, .weights = {1}, .bias = {0}}, trimap);
  const w::Value fromImage = graph.add(
      w::Convolution{.outputs = 1, .kernel = {1, 1}, .weights = {0, 0, 0}, .bias = {0}}, picture);
  graph.output(graph.add(w::Eltwise{}, {fromTrimap, fromImage}));
  const WrittenNet refine = writeOpenCl(graph);

  for (const int32_t id : {8005, 8006}) {
    SCOPED_TRACE(testing::Message() << "model " << id);
    QsegNetDesc desc;
    desc.taskType = 13;
    desc.netCount = 2;
    desc.inputWidth = desc.inputHeight = desc.outputWidth = desc.outputHeight = kSide;
    desc.outputChannels = 1;
    desc.nets[0] = {.model = coarse.image(),
                    .inputCount = 1,
                    .outputCount = 1,
                    .inputs = {bytesIn(kSide / 2, 4)},
                    .outputs = {planesOut(kSide / 2, 2, true)}};
    desc.nets[1] = {.model = refine.image(),
                    .inputCount = 2,
                    .outputCount = 1,
                    .inputs = {bytesIn(kSide, 1), bytesIn(kSide, 3)},
                    .outputs = {planesOut(kSide, 1, true)}};
    Engine e;
    // Created under another id, as ids from 8000 on are registered without nets.
    ASSERT_EQ(createQsegEngine(e.manager.get(), 7000, desc, &e.engine), kOk);
    e.engine->modelId = id;
    std::vector<uint8_t> mask(kSide * kSide, 7);
    const std::vector<uint8_t> image = blueSquare(kSide, 8, 56, 255);
    ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
    // The sure core, and the band whose values lie between the trimap's thresholds.
    EXPECT_EQ(at(mask, kSide, 32, 32), 255);
    int band = 0;
    for (const uint8_t v : mask) band += v >= 100 && v <= 200;
    EXPECT_GT(band, 0);
    // Buffer A holds the coarse probability stretched to 0 .. 255, one byte per coarse pixel.
    const uint8_t* fed = e.engine->bufferA.data();
    EXPECT_EQ(fed[0], 0);
    EXPECT_EQ(fed[16 * (kSide / 2) + 16], 255);
  }
}

// A coarse output marked normalised is a probability already and is taken as it is: 0.95 on the
// subject is 242, sure at the default thresholds, where a softmax over (0, 0.95) would give 183,
// the unknown band, which the refine net's 0.5 fills.
TEST(TwoStageTasks, ANormalisedCoarseOutputIsTakenAsItIs) {
  constexpr int kSide = 32;
  const WrittenNet coarse = coarseNet(kSide / 2, {0.95F, 0, 0}, 0);
  const WrittenNet refine = constantNet(kSide, 4, 0.5F);
  QsegNetDesc desc;
  desc.taskType = 9;
  desc.netCount = 2;
  desc.inputWidth = desc.inputHeight = desc.outputWidth = desc.outputHeight = kSide;
  desc.outputChannels = 1;
  desc.nets[0] = {.model = coarse.image(),
                  .inputCount = 1,
                  .outputCount = 1,
                  .inputs = {bytesIn(kSide / 2, 3)},
                  .outputs = {planesOut(kSide / 2, 2, true)}};
  desc.nets[1] = {.model = refine.image(),
                  .inputCount = 1,
                  .outputCount = 1,
                  .inputs = {bytesIn(kSide, 4)},
                  .outputs = {planesOut(kSide, 1, true)}};
  Engine e;
  ASSERT_EQ(createQsegEngine(e.manager.get(), 7000, desc, &e.engine), kOk);
  std::vector<uint8_t> mask(kSide * kSide, 7);
  const std::vector<uint8_t> image = blueSquare(kSide, 4, 28, 255);
  ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
  EXPECT_EQ(at(mask, kSide, 16, 16), 255);
  EXPECT_EQ(at(mask, kSide, 16, 4), kRefined);  // the band the dilations grew
}

// Without the normalised mark the refine net's output is stretched over its own range; one without
// any range gives the unknown band 0. The coarse net of task 10 as above, whose answer 250 on the
// subject leaves a sure core at the default thresholds of task 9.
TEST(TwoStageTasks, TheRefineOutputIsStretchedToItsRange) {
  constexpr int kSide = 32;
  const WrittenNet coarse = coarseNet(kSide / 2, {12, 0, 0}, -8);
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat);
    // 0.1 + 0.2 x blue: 0.1 off the subject, 0.3 on it; stretched, 0 and 1.
    const WrittenNet refine = pointwiseNet(kSide, 4, {flat ? 0.0F : 0.2F, 0, 0, 0}, {0.1F});
    QsegNetDesc desc;
    desc.taskType = 9;
    desc.netCount = 2;
    desc.inputWidth = desc.inputHeight = desc.outputWidth = desc.outputHeight = kSide;
    desc.outputChannels = 1;
    desc.nets[0] = {.model = coarse.image(),
                    .inputCount = 1,
                    .outputCount = 1,
                    .inputs = {bytesIn(kSide / 2, 3)},
                    .outputs = {planesOut(kSide / 2, 2)}};
    desc.nets[1] = {.model = refine.image(),
                    .inputCount = 1,
                    .outputCount = 1,
                    .inputs = {bytesIn(kSide, 4)},
                    .outputs = {planesOut(kSide, 1)}};
    Engine e;
    ASSERT_EQ(createQsegEngine(e.manager.get(), 7000, desc, &e.engine), kOk);
    std::vector<uint8_t> mask(kSide * kSide, 7);
    const std::vector<uint8_t> image = blueSquare(kSide, 4, 28, 255);
    ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(e.engine, image.data(), mask.data()), kOk);
    EXPECT_EQ(at(mask, kSide, 16, 16), 255);  // sure
    // In the band, on the subject (stretched to 1) and off it (stretched to 0).
    EXPECT_EQ(at(mask, kSide, 16, 4), flat ? 0 : 255);
    EXPECT_EQ(at(mask, kSide, 16, 2), 0);
  }
}

}  // namespace
}  // namespace zephyl::test
