// Prior boxes against their formula, and the detection output against OpenCV's suppression.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/dnn.hpp>

#include "netwriter/ops/detection.h"
#include "nn/core/io_layers.h"
#include "nn/ops/detection/detection_output.h"
#include "nn/ops/detection/prior_box.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "platform/large_blocks.h"

namespace zephyl::nn::test {
namespace {

using writer::DetectionOutput;
using writer::PriorBox;

constexpr Dims kImage{1, 3, 300, 300};

TEST(PriorBox, LaysItsBoxesOverA300By300Image) {
  const struct {
    const char* name;
    PriorBox op;
    Dims feature;
  } cases[] = {
      {"one size on one cell", {.minSizes = {30}}, {1, 8, 1, 1}},
      {"one size and its maximum", {.minSizes = {30}, .maxSizes = {60}}, {1, 8, 2, 2}},
      {"sizes, maxima and ratios",
       {.minSizes = {30, 60}, .maxSizes = {60, 111}, .aspectRatios = {1, 2, 0.5F, 3}},
       {1, 8, 5, 3}},
      {"steps and clipping",
       {.minSizes = {162}, .aspectRatios = {2}, .stepH = 64, .stepW = 100, .clip = true},
       {1, 4, 5, 3}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    expectMatchesReference(graphOf(test.op, {test.feature, kImage}));
  }

  LiveNet net(graphOf(PriorBox{.minSizes = {30}}, {{1, 8, 1, 1}, kImage}));
  ASSERT_EQ(net.run(randomInputs(graphOf(PriorBox{.minSizes = {30}}, {{1, 8, 1, 1}, kImage}))),
            Result::kOk);
  const std::vector<double> expected = {0.45, 0.45, 0.55, 0.55, 0.1, 0.1, 0.2, 0.2};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(net.outputs()[0].values[i], expected[i], 1e-6);
  }

  // A single variance given serves all four.
  const writer::Graph single = graphOf(
      PriorBox{.minSizes = {30}, .variances = {0.3F, 0.1F, 0.2F, 0.2F}}, {{1, 8, 1, 1}, kImage});
  for (const Backend& backend : oneOfEachDevice()) {
    LiveNet one(single, backend);
    one.middleLayer<QenN_PriorBoxLayer>().varianceCount = 1;
    ASSERT_EQ(one.run(randomInputs(single)), Result::kOk) << backend.name;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(one.outputs()[0].at(0, 1, k, 0), 0.3, 1e-3) << backend.name << " " << k;
    }
  }
}

// On the CPU each override word and each step stands for itself: the layer gives one side of the
// image and one step, and the other side and step come from the image input (300 x 300 over a
// 2 x 3 map: 150 per row, 100 per column). OpenCL takes the override words, and the steps, only
// both together: with one of them 0 it takes both from the image input.
TEST(PriorBox, TakesEachOverrideOnItsOwn) {
  const struct {
    int32_t height, width;  // the override words
    float stepH, stepW;
  } cases[] = {{200, 0, 64, 0}, {0, 240, 0, 50}};
  for (const Backend& backend : oneOfEachDevice()) {
    const bool alone = backend.target.device == QenN_DeviceCode::kCpu;
    for (const auto& test : cases) {
      SCOPED_TRACE(testing::Message() << backend.name << " " << test.height << " x " << test.width);
      const PriorBox op{
          .minSizes = {30}, .stepH = test.stepH, .stepW = test.stepW, .offset = 0.25F};
      const writer::Graph graph = graphOf(op, {{1, 8, 2, 3}, kImage});
      LiveNet net(graph, backend);
      net.middleLayer<QenN_PriorBoxLayer>().imageHeight = test.height;
      net.middleLayer<QenN_PriorBoxLayer>().imageWidth = test.width;
      ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
      const Array& out = net.outputs()[0];
      const double imageH = alone && test.height != 0 ? test.height : 300;
      const double imageW = alone && test.width != 0 ? test.width : 300;
      for (int h = 0; h < 2; ++h) {
        for (int w = 0; w < 3; ++w) {
          const double cy = (h + 0.25) * (alone && test.stepH != 0 ? test.stepH : imageH / 2);
          const double cx = (w + 0.25) * (alone && test.stepW != 0 ? test.stepW : imageW / 3);
          const double expected[] = {(cx - 15) / imageW, (cy - 15) / imageH, (cx + 15) / imageW,
                                     (cy + 15) / imageH};
          for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(out.at(0, 0, (h * 3 + w) * 4 + k, 0), expected[k], 1e-6) << h << w << k;
          }
        }
      }
    }
  }
}

TEST(PriorBox, RefusesACountThatTheSizesDoNotMake) {
  for (const Backend& backend : oneOfEachDevice()) {
    for (const int boxes : {1, 3}) {
      const writer::Graph graph =
          graphOf(PriorBox{.minSizes = {30}, .maxSizes = {60}}, {{1, 8, 2, 2}, kImage});
      LiveNet net(graph, backend);
      net.middleLayer<QenN_PriorBoxLayer>().boxesPerPosition = boxes;
      EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument) << backend.name;
    }
  }
  // A ratio 0.05 from 1 makes a box of its own; the count it makes is the only one taken. A map
  // of no cells has no priors, and thirty sizes are as many as the layer holds.
  for (const int boxes : {2, 1}) {
    const writer::Graph graph =
        graphOf(PriorBox{.minSizes = {30}, .aspectRatios = {1.05F}}, {{1, 8, 2, 2}, kImage});
    LiveNet net(graph);
    net.middleLayer<QenN_PriorBoxLayer>().boxesPerPosition = boxes;
    EXPECT_EQ(net.run(randomInputs(graph)), boxes == 2 ? Result::kOk : Result::kBadArgument);
  }
  EXPECT_EQ(shapeResult(PriorBox{.minSizes = {30}}, {{1, 8, 0, 2}, kImage}), Result::kBadArgument);
  EXPECT_EQ(
      shapeResult(PriorBox{.minSizes = std::vector<float>(30, 30.0F)}, {{1, 8, 2, 2}, kImage}),
      Result::kOk);
  // The generator writes one slice of each channel: a stored output of two would keep the second
  // as the memory held before, on every form of every device.
  for (const Backend& backend : everywhere()) {
    const writer::Graph graph = graphOf(PriorBox{.minSizes = {30}}, {{1, 8, 2, 2}, kImage});
    writer::Model model = write(graph, backend.target);
    QenN_Net& stored = storedNet(model);
    for (const Ref<QenN_Tensor> tensor : stored.items(stored.tensors)) stored[tensor].dims.d = 2;
    LiveNet net(model);
    EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument) << backend.name;
    EXPECT_TRUE(net.outputsUntouched()) << backend.name;
  }
  writer::Graph graph = graphOf(PriorBox{.minSizes = {30}}, {{1, 8, 2, 2}, kImage});
  LiveNet net(graph);
  net.middleLayer<QenN_PriorBoxLayer>().minCount = 31;
  EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
  // 2^34 values a channel, from the sides of an empty batch's map: more than a tensor holds, where
  // an int32 of them would have been 0.
  EXPECT_EQ(shapeResult(PriorBox{.minSizes = {30}}, {{0, 8, 1 << 16, 1 << 16}, kImage}),
            Result::kBadArgument);
}

// Boxes in a 4 x 4 grid of cells, jittered, so that neighbours overlap by various amounts.
struct Scene {
  static constexpr int kPriors = 48;
  static constexpr int kClasses = 3;
  Array locations{{1, 4 * kPriors, 1, 1}};
  Array scores{{1, kPriors* kClasses, 1, 1}};
  Array priors{{1, 2, 4 * kPriors, 1}};

  explicit Scene(uint32_t seed) {
    const std::vector<float> noise = randomValues(4 * kPriors + kPriors * kClasses, seed);
    for (int p = 0; p < kPriors; ++p) {
      const double x = (p % 4) * 0.2 + 0.05 * (p / 16);
      const double y = (p / 4 % 4) * 0.2 + 0.03 * (p / 16);
      // Wider than tall, and a variance of its own for each coordinate, so that none stands in
      // for another.
      const double box[] = {x, y, x + 0.3, y + 0.25};
      const double variance[] = {0.1, 0.15, 0.2, 0.25};
      for (int j = 0; j < 4; ++j) {
        priors.at(0, 0, 4 * p + j, 0) = box[j];
        priors.at(0, 1, 4 * p + j, 0) = variance[j];
        locations.at(0, 4 * p + j, 0, 0) = noise[4 * p + j];
      }
      for (int c = 0; c < kClasses; ++c) {
        // Distinct scores in 0 to 1: ties would leave the order to the sort.
        const double jitter = noise[4 * kPriors + p * kClasses + c];
        scores.at(0, p * kClasses + c, 0, 0) = 0.5 + 0.45 * jitter;
      }
    }
  }
};

struct Row {
  int label;
  float score;
  cv::Rect2d box;
};

// What OpenCV keeps for each class, merged and cut to the best `keep`.
std::vector<Row> expectedRows(const Scene& scene, const DetectionOutput& op) {
  std::vector<Row> rows;
  for (int c = 0; c < Scene::kClasses; ++c) {
    if (c == op.background) continue;
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    for (int p = 0; p < Scene::kPriors; ++p) {
      float prior[4];
      float variance[4];
      float regression[4];
      for (int j = 0; j < 4; ++j) {
        prior[j] = static_cast<float>(scene.priors.at(0, 0, 4 * p + j, 0));
        variance[j] = static_cast<float>(scene.priors.at(0, 1, 4 * p + j, 0));
        regression[j] = static_cast<float>(scene.locations.at(0, 4 * p + j, 0, 0));
      }
      const double pw = prior[2] - prior[0];
      const double ph = prior[3] - prior[1];
      const double cx = (prior[0] + prior[2]) * 0.5 + regression[0] * variance[0] * pw;
      const double cy = (prior[1] + prior[3]) * 0.5 + regression[1] * variance[1] * ph;
      const double w = std::exp(regression[2] * variance[2]) * pw;
      const double h = std::exp(regression[3] * variance[3]) * ph;
      boxes.emplace_back(cx - w / 2, cy - h / 2, w, h);
      scores.push_back(static_cast<float>(scene.scores.at(0, p * Scene::kClasses + c, 0, 0)));
    }
    std::vector<int> kept;
    cv::dnn::NMSBoxes(boxes, scores, op.confidenceThreshold, op.nmsThreshold, kept, 1.0F, op.topK);
    for (const int index : kept) rows.push_back({c, scores[index], boxes[index]});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.score > b.score; });
  if (rows.size() > static_cast<size_t>(op.keepTopK)) rows.resize(op.keepTopK);
  return rows;
}

writer::Graph detectionGraph(const DetectionOutput& op) {
  const Scene scene(1);
  return graphOf(op, {scene.locations.dims, scene.scores.dims, scene.priors.dims});
}

TEST(DetectionOutput, KeepsWhatOpenCvKeeps) {
  const struct {
    const char* name;
    DetectionOutput op;
  } cases[] = {
      {"loose",
       {.classes = 3,
        .nmsThreshold = 0.45F,
        .confidenceThreshold = 0.3F,
        .topK = 40,
        .keepTopK = 60}},
      {"tight, few candidates",
       {.classes = 3,
        .nmsThreshold = 0.1F,
        .confidenceThreshold = 0.6F,
        .topK = 5,
        .keepTopK = 60}},
      {"cut to the best",
       {.classes = 3,
        .background = 1,
        .nmsThreshold = 0.3F,
        .confidenceThreshold = 0.5F,
        .topK = 20,
        .keepTopK = 4}},
  };
  for (const uint32_t seed : {1U, 2U}) {
    const Scene scene(seed);
    for (const auto& test : cases) {
      SCOPED_TRACE(test.name);
      LiveNet net(detectionGraph(test.op));
      ASSERT_EQ(net.run(std::vector{scene.locations, scene.scores, scene.priors}), Result::kOk);
      const Array& out = net.outputs()[0];
      const std::vector<Row> expected = expectedRows(scene, test.op);
      ASSERT_GT(expected.size(), 1U);
      for (int r = 0; r < test.op.keepTopK; ++r) {
        const auto value = [&](int k) { return out.at(0, 0, r, k); };
        if (r >= static_cast<int>(expected.size())) {
          for (int k = 0; k < 7; ++k) EXPECT_EQ(value(k), 0) << "row " << r;
          continue;
        }
        const Row& row = expected[r];
        EXPECT_EQ(value(1), row.label) << "row " << r;
        EXPECT_NEAR(value(2), row.score, 1e-6) << "row " << r;
        EXPECT_NEAR(value(3), row.box.x, 1e-5);
        EXPECT_NEAR(value(4), row.box.y, 1e-5);
        EXPECT_NEAR(value(5), row.box.x + row.box.width, 1e-5);
        EXPECT_NEAR(value(6), row.box.y + row.box.height, 1e-5);
      }
    }
  }
}

// Boxes placed on the edges of the rules, each decoded to exactly its prior (no regression) and
// given a score for class 1; class 0, the background, scores highest everywhere and is never read.
// At an overlap of 0.5 and thresholds of 0.5:
//   0.9  A (0, 0, 0.5, 0.5)                 kept
//   0.8  A again                            overlap 1: suppressed
//   0.7  B (0, 0, 0.5, 0.25), inside A      overlap exactly 0.5, not above: kept
//   0.6  C (0.5, 0, 0.75, 0.25)             touches A and B, overlap 0: kept
//   0.55 D, zero area at (0.875, 0.875)     kept
//   0.52 D again                            0 / 0 against D: suppressed
//   0.5  F (0.875, 0, 1, 0.125)             exactly at the threshold: not a candidate
//   0.3  G (0.25, 0.625, 0.5, 0.75)         below it
TEST(DetectionOutput, TheRulesHoldAtTheirEdges) {
  struct Prior {
    float box[4];
    float score;
  };
  const Prior kPriors[] = {
      {{0, 0, 0.5F, 0.5F}, 0.9F},
      {{0, 0, 0.5F, 0.5F}, 0.8F},
      {{0, 0, 0.5F, 0.25F}, 0.7F},
      {{0.5F, 0, 0.75F, 0.25F}, 0.6F},
      {{0.875F, 0.875F, 0.875F, 0.875F}, 0.55F},
      {{0.875F, 0.875F, 0.875F, 0.875F}, 0.52F},
      {{0.875F, 0, 1, 0.125F}, 0.5F},
      {{0.25F, 0.625F, 0.5F, 0.75F}, 0.3F},
  };
  constexpr int kCount = static_cast<int>(std::size(kPriors));
  Array locations({1, 4 * kCount, 1, 1});
  Array scores({1, 2 * kCount, 1, 1});
  Array priors({1, 2, 4 * kCount, 1});
  for (int p = 0; p < kCount; ++p) {
    for (int j = 0; j < 4; ++j) {
      priors.at(0, 0, 4 * p + j, 0) = kPriors[p].box[j];
      priors.at(0, 1, 4 * p + j, 0) = 0.1;
    }
    scores.at(0, 2 * p, 0, 0) = 0.99;
    scores.at(0, 2 * p + 1, 0, 0) = kPriors[p].score;
  }
  const DetectionOutput op{.classes = 2,
                           .nmsThreshold = 0.5F,
                           .confidenceThreshold = 0.5F,
                           .topK = kCount,
                           .keepTopK = 6};
  LiveNet net(graphOf(op, {locations.dims, scores.dims, priors.dims}));
  ASSERT_EQ(net.run(std::vector{locations, scores, priors}), Result::kOk);
  const Array& out = net.outputs()[0];
  ASSERT_EQ(out.dims, (Dims{1, 1, 6, 7}));
  const std::vector<int> kept = {0, 2, 3, 4};
  for (int r = 0; r < 6; ++r) {
    std::vector<double> row;
    for (int k = 0; k < 7; ++k) row.push_back(out.at(0, 0, r, k));
    std::vector<double> expected(7, 0.0);
    if (r < static_cast<int>(kept.size())) {
      const Prior& prior = kPriors[kept[r]];
      expected = {0, 1, prior.score, prior.box[0], prior.box[1], prior.box[2], prior.box[3]};
    }
    EXPECT_EQ(row, expected) << "row " << r;
  }

  // Rows of the prior tensor short of a whole prior are not one: the same detections.
  Array ragged({1, 2, 4 * kCount + 3, 1});
  for (int c = 0; c < 2; ++c) {
    for (int h = 0; h < 4 * kCount; ++h) ragged.at(0, c, h, 0) = priors.at(0, c, h, 0);
  }
  LiveNet cut(graphOf(op, {locations.dims, scores.dims, ragged.dims}));
  ASSERT_EQ(cut.run(std::vector{locations, scores, ragged}), Result::kOk);
  expectClose(cut.outputs()[0], out, 0);

  // One candidate by the top-k cut: kept with nothing to compare it with.
  DetectionOutput single = op;
  single.topK = 1;
  LiveNet alone(graphOf(single, {locations.dims, scores.dims, priors.dims}));
  ASSERT_EQ(alone.run(std::vector{locations, scores, priors}), Result::kOk);
  const Array& first = alone.outputs()[0];
  ASSERT_EQ(first.dims, (Dims{1, 1, 6, 7}));
  for (int r = 0; r < 2; ++r) {
    std::vector<double> row;
    for (int k = 0; k < 7; ++k) row.push_back(first.at(0, 0, r, k));
    const Prior& prior = kPriors[0];
    const std::vector<double> expected = r == 0 ? std::vector<double>{0,
                                                                      1,
                                                                      prior.score,
                                                                      prior.box[0],
                                                                      prior.box[1],
                                                                      prior.box[2],
                                                                      prior.box[3]}
                                                : std::vector<double>(7, 0.0);
    EXPECT_EQ(row, expected) << "row " << r;
  }
}

// Equal scores across classes fall where the sort's partition puts them: of classes 1 to 3
// scoring 0.5, 0.7 and 0.7 for one box, the rows come as classes 3, 2 and 1.
TEST(DetectionOutput, TiesFallWhereThePartitionPutsThem) {
  Array locations({1, 4, 1, 1});
  Array scores({1, 4, 1, 1});
  Array priors({1, 2, 4, 1});
  const float box[] = {0, 0, 0.5F, 0.5F};
  for (int j = 0; j < 4; ++j) {
    locations.at(0, j, 0, 0) = 0;
    priors.at(0, 0, j, 0) = box[j];
    priors.at(0, 1, j, 0) = 0.1;
  }
  const float classScores[] = {0.99F, 0.5F, 0.7F, 0.7F};  // class 0 is the background
  for (int c = 0; c < 4; ++c) scores.at(0, c, 0, 0) = classScores[c];
  const DetectionOutput op{
      .classes = 4, .nmsThreshold = 0.5F, .confidenceThreshold = 0.3F, .topK = 1, .keepTopK = 3};
  LiveNet net(graphOf(op, {locations.dims, scores.dims, priors.dims}));
  ASSERT_EQ(net.run(std::vector{locations, scores, priors}), Result::kOk);
  const Array& out = net.outputs()[0];
  EXPECT_EQ((std::vector<double>{out.at(0, 0, 0, 1), out.at(0, 0, 1, 1), out.at(0, 0, 2, 1)}),
            (std::vector<double>{3, 2, 1}));
}

TEST(DetectionOutput, RefusesWhatItCannotCompute) {
  const DetectionOutput good{.classes = 3, .confidenceThreshold = 0.3F, .keepTopK = 5};
  const Scene scene(1);
  const std::vector inputs{scene.locations, scene.scores, scene.priors};
  for (const float threshold : {0.0F, 1.0F}) {
    DetectionOutput op = good;
    op.nmsThreshold = threshold;
    EXPECT_EQ(LiveNet(detectionGraph(op)).run(inputs), Result::kBadArgument);
    op = good;
    op.confidenceThreshold = threshold;
    EXPECT_EQ(LiveNet(detectionGraph(op)).run(inputs), Result::kBadArgument);
  }
  EXPECT_EQ(shapeResult(DetectionOutput{.keepTopK = -1},
                        {scene.locations.dims, scene.scores.dims, scene.priors.dims}),
            Result::kBadArgument);
  EXPECT_EQ(shapeResult(DetectionOutput{.topK = 0},
                        {scene.locations.dims, scene.scores.dims, scene.priors.dims}),
            Result::kBadArgument);
  // Scores for fewer classes than the layer names would be read past their end, and so would
  // regressions short of four for every prior.
  DetectionOutput more = good;
  more.classes = 4;
  EXPECT_EQ(LiveNet(detectionGraph(more)).run(inputs), Result::kBadArgument);
  const Dims fewer{1, 4 * Scene::kPriors - 1, 1, 1};
  Array shortLocations(fewer);
  std::copy_n(scene.locations.values.begin(), shortLocations.values.size(),
              shortLocations.values.begin());
  EXPECT_EQ(LiveNet(graphOf(good, {fewer, scene.scores.dims, scene.priors.dims}))
                .run(std::vector{shortLocations, scene.scores, scene.priors}),
            Result::kBadArgument);
  // A second image would be left unwritten.
  const writer::Graph two = graphOf(
      good, {{2, 4 * Scene::kPriors, 1, 1}, {2, Scene::kPriors * 3, 1, 1}, scene.priors.dims});
  EXPECT_EQ(resultOf(two), Result::kUnsupported);
}

// A caller's buffer of no image, as a stored input may describe it, holds no priors, regressions
// or scores to read: there is nothing to detect, and every row is written empty.
TEST(DetectionOutput, AnInputOfNoImageDetectsNothing) {
  const DetectionOutput op{.classes = 3, .confidenceThreshold = 0.3F, .keepTopK = 5};
  const Scene scene(1);
  const std::vector inputs{scene.locations, scene.scores, scene.priors};
  std::vector<std::vector<float>> buffers;
  for (const Array& input : inputs) buffers.emplace_back(input.values.begin(), input.values.end());
  for (size_t empty = 0; empty < inputs.size(); ++empty) {
    SCOPED_TRACE(testing::Message() << "input " << empty << " of no image");
    writer::Model model = write(detectionGraph(op), cpuFloat().target);
    QenN_Net& stored = storedNet(model);
    for (const Ref<QenN_Layer> layer : stored.items(stored.layers.inputs)) {
      CallerBuffer& caller = stored[layer.as<QenN_InputLayer>()].caller;
      if (caller.dims == inputs[empty].dims) caller.dims.n = 0;
    }
    LiveNet net(model);
    ASSERT_EQ(net.created(), Result::kOk);
    for (uint32_t i = 0; i < buffers.size(); ++i) {
      Kivo_Net_SetInputData(net.handle(), i, buffers[i].data());
    }
    std::vector<float> rows(5 * 7, std::numeric_limits<float>::quiet_NaN());
    Kivo_Net_SetOutputData(net.handle(), 0, rows.data());
    ASSERT_EQ(Kivo_Net_Forward(net.handle(), nullptr), Result::kOk);
    EXPECT_EQ(rows, std::vector<float>(5 * 7, 0.0F));
  }
}

// A stored top k far beyond the priors, in an image older than planned scratch, whose scratch
// comes from the heap: it is as large as the priors can fill, not as the top k asks (150 MB here),
// and the rows are those of a top k of all the priors.
TEST(DetectionOutput, TakesNoScratchThatItsPriorsCannotFill) {
  const DetectionOutput op{.classes = 3,
                           .nmsThreshold = 0.45F,
                           .confidenceThreshold = 0.3F,
                           .topK = Scene::kPriors,
                           .keepTopK = 60};
  const Scene scene(1);
  const std::vector inputs{scene.locations, scene.scores, scene.priors};
  LiveNet clean(detectionGraph(op));
  ASSERT_EQ(clean.run(inputs), Result::kOk);

  writer::Model model = write(detectionGraph(op), cpuFloat().target);
  storedNet(model).version.build = 44;
  storedOp<QenN_DetectionOutputLayer>(model).layer.topK = 1 << 20;
  LiveNet old(model);
  static size_t largest = 0;
  platform::observeBlocks([](platform::BlockKind kind, const void*, size_t size, bool allocated) {
    if (kind == platform::BlockKind::kHeap && allocated) largest = std::max(largest, size);
  });
  const Result result = old.run(inputs);
  platform::observeBlocks(nullptr);
  ASSERT_EQ(result, Result::kOk);
  EXPECT_EQ(largest, 0U) << "a heap block of " << largest << " bytes";
  expectClose(old.outputs()[0], clean.outputs()[0], 0);
}

}  // namespace
}  // namespace zephyl::nn::test
