// The built-in networks: that they compute what their training computed, and how well they
// segment scenes that they never saw. The quality bounds are the trained nets' measured level less
// a margin (docs/networks.md gives the figures); they catch a model or a runner that went wrong.

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <opencv2/imgproc.hpp>

#include "imgcore/ovra_image.h"
#include "models/segmenter_models.h"
#include "runners/portrait_segmenter.h"
#include "runners/sky_segmenter.h"
#include "segmodels/seg_graph.h"
#include "written_nets.h"

namespace zephyl::test {
namespace {

constexpr double kPortraitIou = 0.78;
constexpr double kPortraitEmptyShare = 0.05;  // of the mask in a scene without a person
// The mean soft mask, 0 to 1, off the people in all scenes and over a scene without a person: a
// soft mask that is nonzero everywhere lightens a whole portrait, not only the person.
constexpr double kPortraitStraySoftMask = 0.12;
constexpr double kPortraitEmptySoftMask = 0.05;
constexpr double kSkyIou = 0.7;

const std::string kWeights = SEGMENTER_WEIGHTS;
// The scenes are located from the weights folder, two levels up and then down into the tests, so
// moving either folder breaks this path.
const std::string kScenes = std::string(SEGMENTER_WEIGHTS) + "/../../tests/runners/scenes/";

std::vector<std::byte> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto* first = reinterpret_cast<const std::byte*>(bytes.data());
  return {first, first + bytes.size()};
}

// Reads a PNG through libpng's simplified interface as 8-bit BGR or grey. A file that cannot be
// opened or decoded gives an empty Mat, which the tests assert against before they use the pixels.
cv::Mat readPng(const std::string& path, bool colour) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
  // The format has to be set between the two calls: the first fills in the file's own format, and
  // the second converts the pixels to whatever stands here.
  image.format = colour ? PNG_FORMAT_BGR : PNG_FORMAT_GRAY;
  cv::Mat pixels(static_cast<int>(image.height), static_cast<int>(image.width),
                 colour ? CV_8UC3 : CV_8U);
  if (png_image_finish_read(&image, nullptr, pixels.data, static_cast<png_int_32>(pixels.step),
                            nullptr) == 0) {
    return {};
  }
  return pixels;
}

// What the training stored: the input bytes (H x W x 3) and the output planes.
struct Reference {
  int height = 0, width = 0, classes = 0;
  std::vector<uint8_t> input;
  std::vector<float> output;
};

// Unpacks a reference file: 4 bytes that are skipped, three int32 for the input shape, the input
// bytes, three int32 for the output shape, then the floats. For a 2 x 2 x 3 input the bytes start
// at 16, the second shape at 28 and the floats at 40. The numbers are taken in the machine's own
// byte order.
Reference readReference(const std::string& name) {
  const std::vector<std::byte> file = readFile(kWeights + "/" + name);
  Reference r;
  int32_t shape[3];
  size_t at = 4;
  std::memcpy(shape, file.data() + at, sizeof shape);
  at += sizeof shape;
  r.height = shape[0];
  r.width = shape[1];
  r.input.resize(static_cast<size_t>(shape[0]) * shape[1] * shape[2]);
  std::memcpy(r.input.data(), file.data() + at, r.input.size());
  at += r.input.size();
  // Copied rather than read through a pointer, because the input before it may have any length and
  // leave this offset unaligned.
  std::memcpy(shape, file.data() + at, sizeof shape);
  at += sizeof shape;
  // The output shape starts with the planes, whereas the input shape ends with its channels.
  // runModel sizes its output as classes x height x width of the input, so both shapes must agree
  // in height and width.
  r.classes = shape[0];
  r.output.resize(static_cast<size_t>(shape[0]) * shape[1] * shape[2]);
  std::memcpy(r.output.data(), file.data() + at, r.output.size() * sizeof(float));
  return r;
}

enum class Feed { kPlanesOver255, kBytes, kNormalisedRgb };

// Runs a model on a reference's input as the runners feed it.
std::vector<float> runModel(const EngineModel& model, const Reference& r, Feed feed) {
  NetBlocks blocks;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return one.
  EXPECT_EQ(blocks.create(model, nullptr), kOk);
  const size_t pixels = static_cast<size_t>(r.height) * r.width;
  // The output starts at -1e9, so that a value the net never writes shows up in maxDifference as a
  // huge error.
  std::vector<float> planes(3 * pixels), output(static_cast<size_t>(r.classes) * pixels, -1e9F);
  constexpr float kMean[3] = {123.675F, 116.28F, 103.53F};
  constexpr float kSpread[3] = {58.395F, 57.12F, 57.375F};
  for (size_t p = 0; p < pixels; ++p) {
    for (int c = 0; c < 3; ++c) {
      const float byte = r.input[3 * p + c];
      // Turns interleaved pixels into planes: with 4 pixels, channel 2 of pixel 1 is read at 5 and
      // stored at 9. When normalised, a first channel of 255 becomes (255 - 123.675) / 58.395,
      // about 2.25, and 0 becomes about -2.12.
      planes[c * pixels + p] =
          feed == Feed::kNormalisedRgb ? (byte - kMean[c]) / kSpread[c] : byte / 255.0F;
    }
  }
  nn::QenN_Net* net = blocks.net();
  // Bytes go in as stored, so the net must be told both their type and their interleaved layout.
  // The float planes set neither and rely on the net's defaults.
  if (feed == Feed::kBytes) {
    nn::Kivo_Net_SetInputData(net, 0, r.input.data());
    nn::Kivo_Net_SetInputDataType(net, 0, nn::QenN_DataType::kUint8);
    nn::Kivo_Net_SetInputLayout(net, 0, nn::Layout::kNhwc);
  } else {
    nn::Kivo_Net_SetInputData(net, 0, planes.data());
  }
  nn::Kivo_Net_SetOutputData(net, 0, output.data());
  EXPECT_EQ(nn::Kivo_Net_Forward(net, nullptr), nn::Result::kOk);
  return output;
}

// The largest absolute difference of any element. The second vector must be at least as long as
// the first, and an empty first vector gives 0.
double maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(double{a[i]} - b[i]));
  return worst;
}

double peak(const std::vector<float>& values) {
  double high = 0;
  for (const float v : values) high = std::max(high, std::abs(double{v}));
  return high;
}

// Each reference is run through two models: the embedded one, held to a loose bound, and one
// written here from the weight file, held to a tight one. If only the first fails, look at the
// embedded data or its precision; if both fail, look at what they share.
TEST(TrainedModels, ComputeWhatTheirTrainingComputed) {
  struct Case {
    const char* reference;
    const char* weights;
    BuiltInNet builtIn;
    Feed feed;
    bool softmax;
  };
  // The two portrait nets share one weight file and differ in size, in how the input is fed and in
  // whether a softmax ends the graph.
  const Case cases[] = {
      {"portrait_320.zsr", "portrait.zsw", builtInPortraitNet320(), Feed::kPlanesOver255, false},
      {"portrait_288.zsr", "portrait.zsw", builtInPortraitNet288(), Feed::kBytes, true},
      {"sky_384.zsr", "sky.zsw", builtInSkyNet(), Feed::kNormalisedRgb, true},
  };
  for (const Case& c : cases) {
    const Reference r = readReference(c.reference);
    // Without this check an empty output would pass, since there would be nothing to compare.
    ASSERT_GT(r.output.size(), 0u) << c.reference;
    const double high = peak(r.output);

    // The embedded model, in half precision.
    const std::vector<float> half = runModel({c.builtIn.image, c.builtIn.params}, r, c.feed);
    // The tolerance is 1% of the largest reference value: a peak of 12 allows an error of 0.12.
    EXPECT_LE(maxDifference(half, r.output), 1e-2 * high) << c.reference;

    // The same weights in single precision.
    const auto layers = segmodels::readWeights(readFile(kWeights + "/" + c.weights));
    // Only the width is passed as the side, so a reference must be square. The net is kept in a
    // variable because image() merely points into its bytes, which must live until runModel
    // returns.
    const WrittenNet single = writeOpenCl(segmodels::segmentationGraph(
        layers, {.side = r.width, .inputBytes = c.feed == Feed::kBytes, .softmax = c.softmax}));
    // The floor of 1 keeps the bound at 1e-4 for outputs that peak below 1, such as probabilities;
    // a peak of 20 allows 0.002.
    EXPECT_LE(maxDifference(runModel(single.image(), r, c.feed), r.output),
              1e-4 * std::max(1.0, high))
        << c.reference;
  }
}

// Intersection over union of two masks of equal size, nonzero meaning inside: 30 shared pixels out
// of 50 in either give 0.6. Two empty masks agree completely and score 1, which also avoids
// dividing by zero.
double iou(const cv::Mat& predicted, const cv::Mat& truth) {
  const int both = cv::countNonZero(predicted & truth);
  const int either = cv::countNonZero(predicted | truth);
  return either == 0 ? 1.0 : static_cast<double>(both) / either;
}

TEST(TrainedModels, FindPeopleInUnseenScenesAtEveryTurn) {
  Manager manager(30 * kMiB);
  for (const int32_t id : {5070, 97}) {
    QsegEngine* handle = nullptr;
    ASSERT_EQ(QSEG_Init(manager.get(), id, &handle), kOk);
    int32_t side = 0, height = 0, channels = 0;
    ASSERT_EQ(QSEG_GetSegWHC(handle, &side, &height, &channels), kOk);
    double total = 0, stray = 0;
    // Two counts, because the IoU is averaged over the scenes with people only, the stray mask
    // over all of them.
    int scored = 0, seen = 0;
    for (int k = 0; k < 6; ++k) {
      const cv::Mat scene = readPng(kScenes + "portrait_" + std::to_string(k) + ".png", true);
      cv::Mat label = readPng(kScenes + "portrait_" + std::to_string(k) + "_label.png", false);
      ASSERT_FALSE(scene.empty() || label.empty()) << k;
      // The comparison is made at the net's resolution. Nearest-neighbour sampling keeps the
      // label's own values instead of mixing new ones along the edges.
      cv::resize(label, label, {side, side}, 0, 0, cv::INTER_NEAREST);
      for (int turn = 0; turn < 4; ++turn) {
        // The camera held at a turn; the segmenter turns the image upright again.
        cv::Mat held = scene.clone();
        for (int t = 0; t < turn; ++t) cv::rotate(held, held, cv::ROTATE_90_COUNTERCLOCKWISE);
        const OvraImage image = singlePlaneImage(OVRA_PAF_BGR, held.cols, held.rows, held.data,
                                                 static_cast<int>(held.step));
        std::vector<uint8_t> input(static_cast<size_t>(side) * side * 3);
        cv::Mat mask(side, side, CV_8U);
        // The angle matches the quarter turns made above, 270 for three of them, so the mask comes
        // out upright and is compared with the label as it is.
        ASSERT_EQ(QSEG_PreProcess(handle, &image, nullptr, 90 * turn, input.data(), 0), kOk);
        ASSERT_EQ(QSEG_DoSegment_SoftMaskOut(handle, input.data(), mask.data), kOk);
        const cv::Mat person = mask > 127;
        const cv::Mat background = label <= 127;
        stray += cv::mean(mask, background)[0] / 255;
        ++seen;
        if (cv::countNonZero(label) == 0) {
          // Strictly fewer than 5% of the pixels may be taken for a person; at a side of 320 that
          // is fewer than 5120.
          EXPECT_LT(cv::countNonZero(person), kPortraitEmptyShare * side * side)
              << id << " " << k << " " << turn;
          EXPECT_LT(cv::mean(mask)[0] / 255, kPortraitEmptySoftMask)
              << id << " " << k << " " << turn;
        } else {
          total += iou(person, label > 127);
          ++scored;
        }
      }
    }
    EXPECT_GE(total / scored, kPortraitIou) << id;
    EXPECT_LT(stray / seen, kPortraitStraySoftMask) << id;
    std::printf(
        "model %d: mean IoU %.3f over %d turned scenes, mean soft mask off the people %.3f\n", id,
        total / scored, scored, stray / seen);
    QSEG_Uninit(&handle);
  }
}

TEST(TrainedModels, FindTheSkyInUnseenScenesAtEveryTurn) {
  Manager manager(40 * kMiB);
  TerravuHandle* handle = nullptr;
  ASSERT_EQ(TERRAVU_Init(manager.get(), &handle), kOk);
  double total = 0;
  int scored = 0;
  for (int k = 0; k < 5; ++k) {
    const cv::Mat scene = readPng(kScenes + "sky_" + std::to_string(k) + ".png", true);
    const cv::Mat label = readPng(kScenes + "sky_" + std::to_string(k) + "_label.png", false);
    ASSERT_FALSE(scene.empty() || label.empty()) << k;
    for (int turn = 0; turn < 4; ++turn) {
      cv::Mat held = scene.clone(), truth = label.clone();
      for (int t = 0; t < turn; ++t) {
        cv::rotate(held, held, cv::ROTATE_90_COUNTERCLOCKWISE);
        // Unlike the portrait mask, this one comes back in the orientation and size of the image
        // handed in, so the truth is turned along with it.
        cv::rotate(truth, truth, cv::ROTATE_90_COUNTERCLOCKWISE);
      }
      const OvraImage image = singlePlaneImage(OVRA_PAF_BGR, held.cols, held.rows, held.data,
                                               static_cast<int>(held.step));
      std::vector<uint8_t> plane(static_cast<size_t>(held.rows) * held.cols);
      // Size and pitch go in as 0, and the pitch is read back after the call to wrap the plane.
      // The buffer has room for exactly one byte per pixel.
      OvraImage out = singlePlaneImage(OVRA_PAF_GRAY, 0, 0, plane.data(), 0);
      const uint16_t rotation = static_cast<uint16_t>(90 * turn);
      ASSERT_EQ(TERRAVU_Terravumentation(handle, &image, &rotation, &out), kOk);
      const cv::Mat mask(held.rows, held.cols, CV_8U, plane.data(), out.pi32Pitch[0]);
      // The plane holds a label for each pixel, not a soft value, so it is compared for equality.
      total += iou(mask == kSkyLabel, truth > 127);
      ++scored;
    }
  }
  EXPECT_GE(total / scored, kSkyIou);
  std::printf("sky: mean IoU %.3f over %d turned scenes\n", total / scored, scored);
  EXPECT_EQ(TERRAVU_UnInit(handle), kOk);
}

}  // namespace
}  // namespace zephyl::test
