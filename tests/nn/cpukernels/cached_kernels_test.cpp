// The cached kernels on their own, with every buffer of exactly the promised size and the cache and
// the border buffer full of NaN.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "conv_problem.h"
#include "netwriter/weight_packing.h"
#include "nn/cpukernels/cached/cached_selection.h"

namespace zephyl::nn::test {
namespace {

constexpr uint8_t kNanByte = 0xFF;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Handed over with a bias flag of 0: a kernel that reads them anyway shows it in every output.
const std::vector<float> kUnusedFloatBias(4096, std::nanf(""));
const std::vector<int32_t> kUnusedByteBias(4096, 1 << 30);

struct Kernel {
  const char* name;
  bool depthwise;
  int size;
  int stride;
  Layout packing;

  Convolution layer(int inputs, int outputs, const Pads& pads) const {
    return {.outputs = depthwise ? inputs : outputs,
            .kernel = {size, size},
            .stride = {stride, stride},
            .groups = depthwise ? inputs : 1,
            .pads = pads};
  }

  CachedConvShape shapeOf(const ConvProblem& problem) const {
    const Pads& pads = problem.conv.pads;
    return {depthwise,
            size,
            stride,
            problem.input.dims.c,
            problem.conv.outputs,
            pads.left + problem.input.dims.w + pads.right};
  }
};

constexpr Kernel kKernels[] = {
    {"DepthwiseStride1", true, 3, 1, Layout::kWeights},
    {"DepthwiseStride2", true, 3, 2, Layout::kWeights},
    {"Pointwise", false, 1, 1, Layout::kPacked1x1},
    {"DirectStride1", false, 3, 1, Layout::kPacked3x3S1},
    {"DirectStride2", false, 3, 2, Layout::kPacked3x3S2},
    {"Winograd", false, 3, 1, Layout::kPackedWinograd},
};

struct Size {
  Dims input;
  int outputs;
  Pads pads;
};

// Every remainder of the output channels, widths around the tiles, pads within and beyond the
// depthwise window, inputs lower than the kernel, and an output height one row short of whole tiles
// of three rows. In the last two, the last window of a direct tile ends on the input's last row
// and one column beyond its last column (5 by 9 at stride 1, 5 by 48 at stride 2), where nothing
// may be read.
const Size kSizes[] = {
    {{1, 1, 3, 3}, 1, {}},
    {{1, 2, 1, 1}, 2, {1, 1, 1, 1}},
    {{1, 3, 1, 9}, 3, {0, 2, 2, 0}},
    {{1, 5, 9, 26}, 7, {}},
    {{1, 4, 13, 51}, 6, {1, 1, 1, 1}},
    {{1, 7, 8, 16}, 9, {0, 0, 1, 1}},
    {{1, 2, 6, 33}, 4, {3, 0, 4, 2}},
    {{1, 9, 7, 101}, 5, {2, 2, 2, 2}},
    {{1, 3, 7, 10}, 5, {}},
    {{1, 2, 5, 9}, 3, {}},
    {{1, 2, 5, 48}, 3, {}},
};

// A copy of a buffer that ends where a page that nobody may read begins, so that any read past its
// last byte stops the test, even where a wrong read would reach no output.
class GuardedCopy {
 public:
  template <class T>
  explicit GuardedCopy(const std::vector<T>& source) : bytes_(source.size() * sizeof(T)) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    mapped_ = alignUp(bytes_, page) + page;
    void* memory =
        mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(memory, MAP_FAILED);
    base_ = static_cast<char*>(memory);
    EXPECT_EQ(mprotect(base_ + mapped_ - page, page, PROT_NONE), 0);
    std::memcpy(base_ + mapped_ - page - bytes_, source.data(), bytes_);
  }
  GuardedCopy(const GuardedCopy&) = delete;
  GuardedCopy& operator=(const GuardedCopy&) = delete;
  ~GuardedCopy() { munmap(base_, mapped_); }

  template <class T>
  T* data() const {
    return reinterpret_cast<T*>(base_ + mapped_ - static_cast<size_t>(sysconf(_SC_PAGESIZE)) -
                                bytes_);
  }

 private:
  size_t bytes_;
  size_t mapped_ = 0;
  char* base_ = nullptr;
};

// Lets a test change the record after it is filled from the problem.
using RecordEdit = void (*)(QenN_ConvCachedArgs&, int);

// With `guarded`, the input and the border buffer end at an unreadable page.
Array runOnFloats(const Kernel& kernel, const ConvProblem& problem, RecordEdit edit = nullptr,
                  int value = 0, bool guarded = false) {
  const Convolution& conv = problem.conv;
  const CachedConvShape shape = kernel.shapeOf(problem);
  const auto* found = findCachedFloatKernel(shape, kernel.packing);
  const ExactPlanes<float> in(problem.input, 1);
  ExactPlanes<float> out(problem.outputSize(), 4, true);
  const auto weights =
      writer::packWeights(conv.weights, conv.outputs, in.dims.c / conv.groups, kernel.packing);
  EXPECT_EQ(weights.size(), found->weightBytes(shape));
  std::vector<uint8_t> cache(found->cacheBytes(shape), kNanByte);
  const int paddedHeight = conv.pads.top + in.dims.h + conv.pads.bottom;
  ExactPlanes<float> border({1, in.dims.c, paddedHeight, shape.paddedWidth}, 4, true);
  std::optional<GuardedCopy> guardedIn, guardedBorder;
  if (guarded) {
    guardedIn.emplace(in.elements);
    guardedBorder.emplace(border.elements);
  }

  // clang-format off
  QenN_ConvCachedArgs args{
      guarded ? guardedIn->data<const float>() : in.elements.data(), in.dims.c, in.dims.h, in.dims.w, in.planeStride,
      out.elements.data(), out.dims.c, out.dims.h, out.dims.w, out.planeStride,
      reinterpret_cast<const float*>(weights.data()),
      conv.bias.empty() ? kUnusedFloatBias.data() : conv.bias.data(), conv.bias.empty() ? 0 : 1,
      conv.pads.left, conv.pads.top, conv.pads.right, conv.pads.bottom, 0.0F,
      conv.activation == Activation::kRelu6 ? kRelu6Limit : kNoLimit,
      conv.slopes.data(), toInt(conv.activation),
      cache.data(), !conv.pads.any() ? nullptr
                    : guarded ? guardedBorder->data<float>() : border.elements.data()};
  // clang-format on
  if (edit != nullptr) edit(args, value);
  found->run(&args);
  // Pads of up to 2 lie inside the depthwise window: no padded copy is made.
  if (kernel.depthwise && widestPad(conv.pads) <= 2 && !guarded) {
    EXPECT_TRUE(std::ranges::all_of(border.elements, [](float v) { return std::isnan(v); }));
  }
  return out.array();
}

// The output planes whole, row gaps included. `poison` bytes of 255 follow the input's last
// element; with `guarded`, the input and the border buffer end at an unreadable page.
ExactPlanes<uint8_t> runToBytePlanes(const Kernel& kernel, const ConvProblem& problem,
                                     int inputAlignment, int outputAlignment, int poison = 0,
                                     bool guarded = false) {
  const Convolution& conv = problem.conv;
  const writer::QuantizedFilters& filters = *conv.quantized;
  const CachedConvShape shape = kernel.shapeOf(problem);
  const auto* found = findCachedByteKernel(shape, kernel.packing);
  ExactPlanes<uint8_t> in(problem.input, inputAlignment);
  ExactPlanes<uint8_t> out(problem.outputSize(), outputAlignment, true);
  // The 1x1 kernel takes whole planes as runs of pixels.
  if (kernel.size == 1) in.elements.resize(in.dims.c * in.planeStride);
  in.elements.resize(in.elements.size() + poison, ExactPlanes<uint8_t>::kGap);
  const auto zeroPoint = static_cast<uint8_t>(filters.weightZeroPoints[0]);
  const auto weights = writer::packWeights(filters.weights, conv.outputs, in.dims.c / conv.groups,
                                           kernel.packing, zeroPoint);
  EXPECT_EQ(weights.size(), found->weightBytes(shape));
  std::vector<uint8_t> cache(found->cacheBytes(shape), kNanByte);
  const int paddedHeight = conv.pads.top + in.dims.h + conv.pads.bottom;
  ExactPlanes<uint8_t> border({1, in.dims.c, paddedHeight, shape.paddedWidth}, 8, true);
  std::optional<GuardedCopy> guardedIn, guardedBorder;
  if (guarded) {
    guardedIn.emplace(in.elements);
    guardedBorder.emplace(border.elements);
  }

  // clang-format off
  QenN_ConvCachedU8Args args{
      guarded ? guardedIn->data<const uint8_t>() : in.elements.data(), in.dims.c, in.dims.h, in.dims.w, in.rowStride, in.planeStride,
      out.elements.data(), out.dims.c, out.dims.h, out.dims.w, out.rowStride, out.planeStride,
      filters.bias.empty() ? 0 : 1, reinterpret_cast<const uint8_t*>(weights.data()),
      filters.bias.empty() ? kUnusedByteBias.data() : filters.bias.data(), zeroPoint,
      ConvProblem::kOutputZeroPoint, ConvProblem::kInputZeroPoint,
      filters.multipliers[0], static_cast<uint32_t>(filters.shifts[0]),
      conv.pads.left, conv.pads.top, conv.pads.right, conv.pads.bottom,
      static_cast<uint8_t>(conv.padValue),
      cache.data(), !conv.pads.any() ? nullptr
                    : guarded ? guardedBorder->data<uint8_t>() : border.elements.data()};
  // clang-format on
  found->run(&args);
  if (kernel.depthwise && widestPad(conv.pads) <= 2 && !guarded) {
    EXPECT_TRUE(std::ranges::all_of(border.elements, [](uint8_t v) { return v == kNanByte; }));
  }
  return out;
}

Array runOnBytes(const Kernel& kernel, const ConvProblem& problem, int inputAlignment,
                 int outputAlignment) {
  return runToBytePlanes(kernel, problem, inputAlignment, outputAlignment).array();
}

class CachedKernelTest : public testing::TestWithParam<Kernel> {};

TEST_P(CachedKernelTest, FloatsMatchTheFormula) {
  int index = 0;
  for (const Size& size : kSizes) {
    SCOPED_TRACE(testing::PrintToString(size.input));
    auto problem =
        ConvProblem::ofFloats(GetParam().layer(size.input.c, size.outputs, size.pads), size.input);
    problem.conv.activation = static_cast<Activation>(index % 4);
    if (++index % 3 == 0) problem.conv.bias = std::vector<float>();
    problem.expectResult(runOnFloats(GetParam(), problem));
  }
}

TEST_P(CachedKernelTest, BytesEqualTheFormula) {
  int index = 0;
  for (const Size& size : kSizes) {
    SCOPED_TRACE(testing::PrintToString(size.input));
    auto problem =
        ConvProblem::ofBytes(GetParam().layer(size.input.c, size.outputs, size.pads), size.input);
    problem.conv.padValue = 37;
    if (++index % 3 == 0) problem.conv.quantized->bias = std::vector<int32_t>();
    for (const auto& [in, out] : {std::pair{8, 8}, {1, 8}, {1, 1}, {8, 64}}) {
      problem.expectResult(runOnBytes(GetParam(), problem, in, out));
    }
  }
}

// Wide enough for several bands of the padded copy, some of which lie wholly in a pad, and for
// several panels of the 1x1 kernel.
TEST_P(CachedKernelTest, LargeImagesShowNoSeams) {
  const Dims size{1, 6, 9, 1001};
  const auto problem = ConvProblem::ofFloats(GetParam().layer(size.c, 2, {15, 1, 16, 2}), size);
  problem.expectResult(runOnFloats(GetParam(), problem));
}

TEST_P(CachedKernelTest, ReluKeepsNanAndBoundsInfinity) {
  auto problem = ConvProblem::ofFloats(GetParam().layer(3, 3, {}), {1, 3, 3, 3});
  problem.conv.activation = Activation::kRelu;
  problem.conv.bias = {std::nanf(""), kInfinity, -kInfinity};
  const Array result = runOnFloats(GetParam(), problem);
  EXPECT_TRUE(std::isnan(result.at(0, 0, 0, 0)));
  EXPECT_EQ(result.at(0, 1, 0, 0), GetParam().depthwise ? kInfinity : kNoLimit);
  EXPECT_EQ(result.at(0, 2, 0, 0), 0.0);
}

// The record's bias term, not the bias pointer alone, says whether a bias is added (the stride-2
// depthwise kernel wants exactly 1), and prelu without slopes zeroes what is not positive.
TEST_P(CachedKernelTest, BiasTermAndMissingSlopesAsTheRecordSays) {
  const Kernel& kernel = GetParam();
  for (const int biasTerm : {0, 2}) {
    SCOPED_TRACE(biasTerm);
    auto problem = ConvProblem::ofFloats(kernel.layer(3, 5, {1, 0, 1, 2}), {1, 3, 7, 10});
    problem.conv.activation = Activation::kPrelu;
    const Array result = runOnFloats(
        kernel, problem,
        [](QenN_ConvCachedArgs& args, int term) {
          args.iBiasTerm = term;
          args.pSlope = nullptr;
        },
        biasTerm);
    if (biasTerm == 0 || (kernel.depthwise && kernel.stride == 2)) problem.conv.bias.clear();
    std::fill(problem.conv.slopes.begin(), problem.conv.slopes.end(), 0.0F);
    problem.expectResult(result);
  }
}

// Zero inputs make every sum a zero whose sign comes from the bias and the weights: relu and
// relu6 store +0 for -0, and prelu multiplies +0 too by a negative slope, giving -0.
TEST_P(CachedKernelTest, SignsOfZeroSums) {
  const struct {
    Activation activation;
    float bias;
    float weightSign;
    bool negative;
  } cases[] = {{Activation::kRelu, -0.0F, -1.0F, false},
               {Activation::kRelu6, -0.0F, -1.0F, false},
               {Activation::kPrelu, 0.0F, 1.0F, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(toInt(c.activation));
    auto problem = ConvProblem::ofFloats(GetParam().layer(2, 3, {}), {1, 2, 4, 5});
    problem.conv.activation = c.activation;
    for (float& weight : problem.conv.weights) weight = c.weightSign * (std::abs(weight) + 0.5F);
    problem.conv.bias.assign(problem.conv.bias.size(), c.bias);
    problem.conv.slopes.assign(problem.conv.slopes.size(), -0.25F);
    problem.input.values.assign(problem.input.values.size(), 0.0);
    for (const double value : runOnFloats(GetParam(), problem).values)
      EXPECT_EQ(std::signbit(value), c.negative);
  }
}

// Every size of the table with the input and the border copy ending at an unreadable page: tiles
// whose windows reach one row or column past the input stage zeros there and read nothing beyond.
TEST_P(CachedKernelTest, ReadNothingPastTheLastInputSample) {
  for (const Size& size : kSizes) {
    SCOPED_TRACE(testing::PrintToString(size.input));
    const Convolution layer = GetParam().layer(size.input.c, size.outputs, size.pads);
    const auto floats = ConvProblem::ofFloats(layer, size.input);
    floats.expectResult(runOnFloats(GetParam(), floats, nullptr, 0, true));
    const auto bytes = ConvProblem::ofBytes(layer, size.input);
    for (const int inputAlignment : {1, 8}) {
      bytes.expectResult(runToBytePlanes(GetParam(), bytes, inputAlignment, 8, 0, true).array());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, CachedKernelTest, testing::ValuesIn(kKernels),
                         [](const auto& info) { return info.param.name; });

// The float Winograd and depthwise kernels in their own order of operations, one rounding
// at a time, so that a faster kernel that changes any result by a bit shows.
class FloatOrderModel {
 public:
  explicit FloatOrderModel(const ConvProblem& problem) : problem_(problem) {}

  // Input sample of the padded plane; zeros beyond, as the kernels read them.
  float sample(int c, int y, int x) const {
    const Pads& pads = problem_.conv.pads;
    const Dims& dims = problem_.input.dims;
    y -= pads.top;
    x -= pads.left;
    if (y < 0 || x < 0 || y >= dims.h || x >= dims.w) return 0.0F;
    return static_cast<float>(problem_.input.at(0, c, y, x));
  }

  float bias(int o) const { return problem_.conv.bias.empty() ? 0.0F : problem_.conv.bias[o]; }

  float activate(float value, int o, float ceiling) const {
    switch (problem_.conv.activation) {
      case Activation::kRelu:
      case Activation::kRelu6:
        return value <= 0.0F ? 0.0F : (value > ceiling ? ceiling : value);
      case Activation::kPrelu:
        return value <= 0.0F ? value * problem_.conv.slopes[o] : value;
      default:
        return value;
    }
  }

  // Whole steps of four outputs: at stride 1 the sum starts at the bias and takes the nine taps row
  // by row; at stride 2 one sum starts at the bias and takes the left column, another the rest from
  // a plain product. The last width % 4 outputs add up the three kernel columns apart. All fused.
  Array depthwise(int stride) const {
    const Convolution& conv = problem_.conv;
    const float ceiling = conv.activation == Activation::kRelu6 ? kRelu6Limit : kInfinity;
    const int wholeSteps = problem_.outputSize().w / 4 * 4;
    return generate(problem_.outputSize(), [&](const Dims& p) {
      const auto in = [&](int t) {
        return sample(p.c, p.h * stride + t / 3, p.w * stride + t % 3);
      };
      const auto w = [&](int t) { return conv.weights[p.c * 9 + t]; };
      const float beta = bias(p.c);
      float sum;
      if (p.w >= wholeSteps) {
        float column[3];
        for (int j = 0; j < 3; ++j) {
          column[j] = std::fma(in(6 + j), w(6 + j), std::fma(in(3 + j), w(3 + j), in(j)*w(j)));
        }
        sum = stride == 1 ? (column[0] + column[1]) + (column[2] + beta)
                          : (column[1] + beta) + (column[0] + column[2]);
      } else if (stride == 1) {
        sum = beta;
        for (int t = 0; t < 9; ++t) sum = std::fma(in(t), w(t), sum);
      } else {
        float left = beta;
        for (int t : {0, 3, 6}) left = std::fma(in(t), w(t), left);
        float rest = in(1) * w(1);
        for (int t : {2, 4, 5, 7, 8}) rest = std::fma(in(t), w(t), rest);
        sum = left + rest;
      }
      return activate(sum, p.c, ceiling);
    });
  }

  // B' d B by single adds; the products over the input channels in order from zero, fused; then
  // A' M A with the bias, associated as the kernel does.
  Array winograd(const std::vector<std::byte>& packed) const {
    const Convolution& conv = problem_.conv;
    const int inputs = problem_.input.dims.c;
    const int groupSize = 4 * alignUp(inputs, 4);
    const int slab = groupSize * ((conv.outputs + 3) / 4);
    const auto weight = [&](int p, int o, int c) {
      float value;
      std::memcpy(&value,
                  packed.data() + sizeof(float) * (p * slab + o / 4 * groupSize + c * 4 + o % 4),
                  sizeof(float));
      return value;
    };
    const float ceiling = conv.activation == Activation::kRelu6 ? kRelu6Limit : kNoLimit;
    return generate(problem_.outputSize(), [&](const Dims& p) {
      const int top = p.h / 2 * 2;
      const int left = p.w / 2 * 2;
      float m[16] = {};
      for (int c = 0; c < inputs; ++c) {
        float h[4][4];
        for (int r = 0; r < 4; ++r) {
          const auto x = [&](int j) { return sample(c, top + r, left + j); };
          h[r][0] = x(0) - x(2);
          h[r][1] = x(1) + x(2);
          h[r][2] = x(2) - x(1);
          h[r][3] = x(1) - x(3);
        }
        for (int j = 0; j < 4; ++j) {
          const float v[4] = {h[0][j] - h[2][j], h[1][j] + h[2][j], h[2][j] - h[1][j],
                              h[1][j] - h[3][j]};
          for (int i = 0; i < 4; ++i)
            m[4 * i + j] = std::fma(v[i], weight(4 * i + j, p.c, c), m[4 * i + j]);
        }
      }
      float t[4];
      for (int j = 0; j < 4; ++j) {
        t[j] = p.h % 2 == 0 ? m[4 + j] + (m[j] + m[8 + j]) : (m[4 + j] - m[8 + j]) - m[12 + j];
      }
      const float beta = bias(p.c);
      const float value =
          p.w % 2 == 0 ? (t[0] + beta) + (t[1] + t[2]) : ((t[1] + beta) - t[2]) - t[3];
      return activate(value, p.c, ceiling);
    });
  }

 private:
  const ConvProblem& problem_;
};

void expectSameBits(const Array& expected, const Array& actual) {
  ASSERT_EQ(expected.values.size(), actual.values.size());
  size_t differing = 0;
  for (size_t i = 0; i < expected.values.size(); ++i) {
    const double a = expected.values[i];
    const double b = actual.values[i];
    if (!(std::isnan(a) && std::isnan(b)) && std::memcmp(&a, &b, sizeof(double)) != 0) {
      if (differing++ < 5) ADD_FAILURE() << "element " << i << ": " << a << " against " << b;
    }
  }
  EXPECT_EQ(differing, 0U);
}

// Sizes of the kernels' tests and a wider one that crosses blocks, strips and tile rows.
TEST(CachedKernels, FloatWinogradAndDepthwiseKeepTheirOrderOfOperations) {
  const Kernel& winograd = kKernels[5];
  std::vector<Size> sizes(std::begin(kSizes), std::end(kSizes));
  sizes.push_back({{1, 13, 23, 77}, 11, {1, 1, 1, 1}});
  sizes.push_back({{1, 3, 7, 11}, 3, {1, 1, 1, 1}});
  sizes.push_back({{1, 32, 20, 40}, 32, {1, 1, 1, 1}});
  int index = 0;
  for (const Size& size : sizes) {
    SCOPED_TRACE(testing::PrintToString(size.input));
    for (const Kernel* kernel : {&kKernels[0], &kKernels[1], &winograd}) {
      SCOPED_TRACE(kernel->name);
      auto problem =
          ConvProblem::ofFloats(kernel->layer(size.input.c, size.outputs, size.pads), size.input);
      problem.conv.activation = static_cast<Activation>(index % 4);
      if (++index % 3 == 0) problem.conv.bias = std::vector<float>();
      const FloatOrderModel model(problem);
      const Array result = runOnFloats(*kernel, problem);
      if (kernel->depthwise) {
        expectSameBits(model.depthwise(kernel->stride), result);
      } else {
        const int inputs = size.input.c;
        expectSameBits(
            model.winograd(writer::packWeights(problem.conv.weights, problem.conv.outputs, inputs,
                                               Layout::kPackedWinograd)),
            result);
      }
    }
  }
}

// A record without input channels leaves the output as it was.
TEST(CachedKernels, DirectKernelsWithoutInputsWriteNothing) {
  for (const Kernel* kernel : {&kKernels[3], &kKernels[4]}) {
    SCOPED_TRACE(kernel->name);
    const auto problem = ConvProblem::ofFloats(kernel->layer(2, 5, {1, 1, 1, 1}), {1, 2, 5, 9});
    const Array result =
        runOnFloats(*kernel, problem, [](QenN_ConvCachedArgs& args, int) { args.iInpImgChnl = 0; });
    for (const double value : result.values) EXPECT_TRUE(std::isnan(value));
  }
}

TEST(CachedKernels, PointwiseBlocksOfExtremeShapes) {
  const Kernel& pointwise = kKernels[2];
  // Channel blocks in the first-level cache; a panel that fills the usual cache; one beyond it.
  for (const auto& [inputs, outputs] : {std::pair{301, 67}, {5472, 5}, {5601, 5}}) {
    const auto problem =
        ConvProblem::ofFloats(pointwise.layer(inputs, outputs, {}), {1, inputs, 5, 5});
    problem.expectResult(runOnFloats(pointwise, problem));
  }
}

// Every pixel block packs its pixels of all input channels at the front of the cache, so the
// extent written there shows the block's size: at least n pixels of the real channels and at most
// n (a whole number of 24-pixel pieces) of the even channel count, from the first cache line on.
TEST(CachedKernels, PointwisePixelBlocksFollowTheCacheSizes) {
  constexpr size_t kCacheBytes = 525312;
  const auto pixelBlock = [](int inputs, int outputs, int pixels, int sampleBytes) {
    const int even = (inputs + 1) & ~1;
    const int roughOutputs = (outputs + 1) & ~3;
    const int evenPixels = (pixels + 1) & ~1;
    const int firstLevel = 32768 / sampleBytes / even;
    const int secondLevel = 524288 / sampleBytes / even;
    int block = 0;
    if (roughOutputs < 2 * evenPixels) {
      block = std::max(firstLevel, 5) - 4;
    } else {
      block = std::min(secondLevel - (std::max(firstLevel, 25) - 24), evenPixels);
    }
    return std::max(block / 24, 1) * 24;
  };
  struct Case {
    int inputs, outputs, pixels, sampleBytes, block;
  };
  // Blocks at and just below a multiple of 24 in both cases, the case boundary, an odd channel
  // count whose even count crosses a step, the widest panel that the usual cache holds, a block
  // bounded by the pixels, and channel blocks in the first-level cache on both sides of a step.
  const Case cases[] = {
      {64, 64, 256, 4, 120},
      {156, 4, 96, 4, 48},
      {160, 4, 96, 4, 24},
      {157, 4, 96, 4, 24},
      {1794, 200, 100, 4, 72},
      {1820, 200, 100, 4, 48},
      {2000, 126, 64, 4, 24},
      {2000, 128, 64, 4, 48},
      {5472, 1, 48, 4, 24},
      {64, 512, 100, 4, 96},
      {270, 960, 480, 4, 456},
      {256, 1016, 508, 4, 504},
      {624, 4, 96, 1, 48},
      {640, 4, 96, 1, 24},
      {623, 4, 96, 1, 48},
      {7200, 208, 104, 1, 48},
      // Rows of bytes may hold an odd number of pixels: blocks bounded by them count one more.
      {64, 200, 47, 1, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.inputs << " x " << c.outputs << " x " << c.pixels << " of " << c.sampleBytes);
    ASSERT_EQ(pixelBlock(c.inputs, c.outputs, c.pixels, c.sampleBytes), c.block);
    std::vector<uint8_t> cache(kCacheBytes, kNanByte);
    if (c.sampleBytes == 4) {
      const auto problem = ConvProblem::ofFloats(kKernels[2].layer(c.inputs, c.outputs, {}),
                                                 {1, c.inputs, 1, c.pixels});
      const ExactPlanes<float> in(problem.input, 1);
      ExactPlanes<float> out(problem.outputSize(), 4, true);
      const auto weights =
          writer::packWeights(problem.conv.weights, c.outputs, c.inputs, Layout::kPacked1x1);
      QenN_ConvCachedArgs args{};
      args.pInpImg = in.elements.data();
      args.iInpImgChnl = c.inputs;
      args.iInpImgHgt = args.iOutImgHgt = 1;
      args.iInpImgWth = args.iOutImgWth = c.pixels;
      args.iInpImgPlane = in.planeStride;
      args.pOutImg = out.elements.data();
      args.iOutImgChnl = c.outputs;
      args.iOutImgPlane = out.planeStride;
      args.pWeight = reinterpret_cast<const float*>(weights.data());
      args.fClampMax = kNoLimit;
      args.pCache = cache.data();
      mf_QenN_ConvCached1x1S1_Neon_FL(&args);
    } else {
      // No input byte is 255, so that every packed byte differs from the cache's filling.
      std::vector<uint8_t> in(size_t{1} * c.inputs * c.pixels);
      for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 % 255);
      std::vector<uint8_t> out(size_t{1} * c.outputs * c.pixels);
      const int even = (c.inputs + 1) & ~1;
      const std::vector<uint8_t> weights(c.outputs / 4 * 4 * even + c.outputs % 4 * c.inputs, 3);
      QenN_ConvCachedU8Args args{};
      args.in_data = in.data();
      args.in_c = c.inputs;
      args.in_h = args.out_h = 1;
      args.in_w = args.out_w = c.pixels;
      args.in_row_stride = args.in_plane_stride = c.pixels;
      args.out_data = out.data();
      args.out_c = c.outputs;
      args.out_row_stride = args.out_plane_stride = c.pixels;
      args.weights = weights.data();
      args.multiplier = 1 << 30;
      args.shift = 40;
      args.cache = cache.data();
      mf_QenN_ConvCached1x1S1_Neon_U8(&args);
    }

    const auto last =
        std::find_if(cache.rbegin(), cache.rend(), [](uint8_t b) { return b != kNanByte; });
    const auto extent = static_cast<size_t>(cache.rend() - last);
    const size_t n = std::min(c.block, c.pixels);
    const size_t even = (c.inputs + 1) & ~1;
    EXPECT_GE(extent, n * c.inputs * c.sampleBytes);
    EXPECT_LE(extent, std::min(alignUp(n, 24) * even * c.sampleBytes + 64, kCacheBytes));
  }
}

// The 8-bit direct kernels take zeros for the columns past the input's width, so the columns from
// the output width up to the row stride hold the convolution of the zero-extended input, and any
// byte read past the input shows there: row gaps and the bytes behind the input's last element hold
// 255. Padded sizes of both parities put a window on the last row and the last column; some end a
// tile's window one column past the input.
TEST(CachedKernels, ByteDirectKernelsReadNothingPastTheInput) {
  const Size sizes[] = {
      {{1, 3, 5, 19}, 5, {}}, {{1, 2, 6, 20}, 3, {}},           {{1, 3, 5, 31}, 6, {1, 1, 1, 1}},
      {{1, 2, 6, 32}, 1, {}}, {{1, 2, 7, 62}, 2, {0, 1, 1, 0}}, {{1, 1, 4, 17}, 7, {}},
  };
  for (const Kernel* kernel : {&kKernels[3], &kKernels[4]}) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(testing::Message() << kernel->name << " " << testing::PrintToString(size.input));
      auto problem =
          ConvProblem::ofBytes(kernel->layer(size.input.c, size.outputs, size.pads), size.input);
      problem.conv.padValue = 37;
      const writer::QuantizedFilters& filters = *problem.conv.quantized;
      const Pads& pads = size.pads;
      const int height = pads.top + size.input.h + pads.bottom;
      const int width = pads.left + size.input.w + pads.right;
      const auto sample = [&](int c, int y, int x) -> int64_t {
        if (x >= width) return 0;
        y -= pads.top;
        x -= pads.left;
        if (y < 0 || x < 0 || y >= size.input.h || x >= size.input.w)
          return static_cast<int64_t>(problem.conv.padValue);
        return std::llround(problem.input.at(0, c, y, x));
      };
      const int stride = kernel->stride;
      ASSERT_EQ(problem.outputSize().h, (height - 3) / stride + 1);
      for (const auto& [inAlignment, outAlignment] : {std::pair{1, 8}, {8, 32}}) {
        const ExactPlanes<uint8_t> out =
            runToBytePlanes(*kernel, problem, inAlignment, outAlignment, 64);
        for (int o = 0; o < out.dims.c; ++o) {
          for (int y = 0; y < out.dims.h; ++y) {
            for (int x = 0; x < out.rowStride; ++x) {
              int64_t sum = filters.bias[o];
              for (int c = 0; c < size.input.c; ++c) {
                for (int t = 0; t < 9; ++t) {
                  const int weight = filters.weights[(o * size.input.c + c) * 9 + t];
                  sum += sample(c, y * stride + t / 3, x * stride + t % 3) *
                         (weight - filters.weightZeroPoints[0]);
                }
              }
              const int shift = filters.shifts[0];
              const int64_t scaled =
                  (sum * filters.multipliers[0] + (int64_t{1} << (shift - 1))) >> shift;
              const int64_t expected =
                  std::clamp<int64_t>(scaled + ConvProblem::kOutputZeroPoint, 0, 255);
              ASSERT_EQ(out.elements[out.indexOf({0, o, y, x})], expected)
                  << "output " << o << " row " << y << " column " << x;
            }
          }
        }
      }
    }
  }
}

TEST(CachedKernels, WideByteRowsGetRoomForTheWholeWindow) {
  const auto problem = ConvProblem::ofBytes(kKernels[0].layer(2, 2, {1, 1, 1, 1}), {1, 2, 7, 1501});
  problem.expectResult(runOnBytes(kKernels[0], problem, 8, 8));
}

TEST(CachedKernels, CacheRules) {
  const auto floatBytes = [](const CachedConvShape& shape, Layout packing) {
    return findCachedFloatKernel(shape, packing)->cacheBytes(shape);
  };
  const auto byteBytes = [](const CachedConvShape& shape, Layout packing) {
    return findCachedByteKernel(shape, packing)->cacheBytes(shape);
  };
  const CachedConvShape dense{false, 3, 1, 16, 32, 12};
  EXPECT_EQ(floatBytes(dense, Layout::kPackedWinograd), 74752U);
  EXPECT_EQ(byteBytes(dense, Layout::kPackedWinograd), 62720U);
  EXPECT_EQ(floatBytes({true, 3, 1, 4, 4, 12}, Layout::kPacked1x1), 1360U);
  EXPECT_EQ(floatBytes({false, 1, 1, 5472, 4, 12}, Layout::kPacked1x1), 525312U);
  // Each remaining rule at 16 input channels and a padded width of 12 (16 for bytes):
  // direct 288 and 672 bytes a float channel, 54 and 156 a byte channel, seven byte rows.
  EXPECT_EQ(floatBytes(dense, Layout::kPacked3x3S1), 16 * 288 + 1024U);
  EXPECT_EQ(floatBytes({false, 3, 2, 16, 32, 12}, Layout::kPacked3x3S2), 16 * 672 + 1024U);
  EXPECT_EQ(byteBytes(dense, Layout::kPacked3x3S1), 16 * 54 + 1024U);
  EXPECT_EQ(byteBytes({false, 3, 2, 16, 32, 12}, Layout::kPacked3x3S2), 16 * 156 + 1024U);
  EXPECT_EQ(floatBytes({false, 1, 1, 16, 32, 12}, Layout::kPacked1x1), 525312U);
  EXPECT_EQ(byteBytes({false, 1, 1, 16, 32, 12}, Layout::kPacked1x1), 525312U);
  for (const int stride : {1, 2}) {
    EXPECT_EQ(floatBytes({true, 3, stride, 4, 4, 10}, Layout::kWeights), 12 * 28 + 1024U);
    EXPECT_EQ(byteBytes({true, 3, stride, 4, 4, 12}, Layout::kWeights), 16 * 7 + 1024U);
  }
  EXPECT_EQ(findCachedFloatKernel(dense, Layout::kPacked3x3S2), nullptr);
  EXPECT_EQ(findCachedFloatKernel({true, 1, 1, 1, 1, 12}, Layout::kPacked1x1), nullptr);
}

// One sample with pads of 1: the copy's planes start on whole vectors (4 floats) and its rows on
// whole groups of 8 bytes, and the record then describes the copy without pads.
TEST(CachedKernels, BorderFillRewritesTheRecord) {
  const float sample = 5.0F;
  std::vector<float> floats(12, std::nanf(""));
  QenN_ConvCachedArgs args{};
  args.pInpImg = &sample;
  args.iInpImgChnl = args.iInpImgHgt = args.iInpImgWth = 1;
  args.iInpImgPlane = 4;
  args.iPadLeft = args.iPadTop = args.iPadRight = args.iPadBottom = 1;
  args.pBorder = floats.data();
  mf_QenN_ConvCached_MakeBorder_FL(&args);
  EXPECT_EQ(args.pInpImg, floats.data());
  EXPECT_EQ(std::tuple(args.iInpImgHgt, args.iInpImgWth, args.iInpImgPlane), std::tuple(3, 3, 12));
  EXPECT_EQ(std::tuple(args.iPadLeft, args.iPadTop, args.iPadRight, args.iPadBottom),
            std::tuple(0, 0, 0, 0));
  EXPECT_EQ(std::vector<float>(floats.begin(), floats.begin() + 9),
            (std::vector<float>{0, 0, 0, 0, 5, 0, 0, 0, 0}));

  const uint8_t byte = 9;
  std::vector<uint8_t> bytes(24, kNanByte);
  QenN_ConvCachedU8Args byteArgs{};
  byteArgs.in_data = &byte;
  byteArgs.in_c = byteArgs.in_h = byteArgs.in_w = 1;
  byteArgs.in_row_stride = byteArgs.in_plane_stride = 8;
  byteArgs.pad_left = byteArgs.pad_top = byteArgs.pad_right = byteArgs.pad_bottom = 1;
  byteArgs.fill = 7;
  byteArgs.border = bytes.data();
  mf_QenN_ConvCachedMakeBorder_U8(&byteArgs);
  EXPECT_EQ(byteArgs.in_data, bytes.data());
  EXPECT_EQ(
      std::tuple(byteArgs.in_h, byteArgs.in_w, byteArgs.in_row_stride, byteArgs.in_plane_stride),
      std::tuple(3, 3, 8, 24));
  EXPECT_EQ(
      std::tuple(byteArgs.pad_left, byteArgs.pad_top, byteArgs.pad_right, byteArgs.pad_bottom),
      std::tuple(0, 0, 0, 0));
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column)
      EXPECT_EQ(bytes[row * 8 + column], row == 1 && column == 1 ? 9 : 7);
  }
}

// Packing 38 as a stored file may hold any 16-bit values, not only those of G g G'. With values
// that make the inverse transform's sums no multiples of four, the division by four shows its
// rounding (halves upward) and that the bias follows it: the first channel's sums are all 3 above
// a multiple of four, the second's 1 or 3, and the third's, with twice the first's transform, 2
// above: the halves themselves. Three channels of a group of four in one 8-column block, three
// output rows: the last pass writes its first row only, and only the three planes are written.
TEST(CachedKernels, ByteWinogradRoundsTheQuarterOfAnyStoredTransform) {
  constexpr int kRows = 5, kColumns = 10, kRowStride = 16, kOutRows = 3, kOutStride = 8;
  constexpr int kPlane = kOutRows * kOutStride;
  constexpr int32_t kBias[] = {5, -3, 1};
  constexpr uint8_t kOutZero = 128;
  std::vector<uint8_t> input(kRows * kRowStride, kNanByte);
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x)
      input[y * kRowStride + x] = (7 * y * y + 3 * x * x + x * y) % 8;
  }
  // [position][output group][input group][input lane][output lane]; input lane 0 is real.
  int16_t transforms[3][16] = {{-1, 1, -1, 0, -1, -1, -1, 1, 0, -1, 0, 1, 0, 0, -1, 2},
                               {0, -1, 1, -1, 2, 2, 2, 2, 0, -1, 2, -1, 2, 2, -1, 2}};
  for (int p = 0; p < 16; ++p) transforms[2][p] = static_cast<int16_t>(2 * transforms[0][p]);
  std::vector<int16_t> weights(16 * 16, 0);
  for (int p = 0; p < 16; ++p) {
    for (int o = 0; o < 3; ++o) weights[p * 16 + o] = transforms[o][p];
  }
  const CachedConvShape shape{false, 3, 1, 1, 3, kColumns};
  const auto* found = findCachedByteKernel(shape, Layout::kPackedWinograd);
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(found->weightBytes(shape), weights.size() * sizeof(int16_t));
  std::vector<uint8_t> cache(found->cacheBytes(shape), kNanByte);
  std::vector<uint8_t> output(4 * kPlane, kNanByte);

  QenN_ConvCachedU8Args args{};
  args.in_data = input.data();
  args.in_c = 1;
  args.in_h = kRows;
  args.in_w = kColumns;
  args.in_row_stride = kRowStride;
  args.in_plane_stride = kRows * kRowStride;
  args.out_data = output.data();
  args.out_c = 3;
  args.out_h = kOutRows;
  args.out_w = kColumns - 2;
  args.out_row_stride = kOutStride;
  args.out_plane_stride = kPlane;
  args.has_bias = 1;
  args.weights = reinterpret_cast<const uint8_t*>(weights.data());
  args.bias = kBias;
  args.out_zp = kOutZero;
  args.multiplier = 1 << 30;  // one half
  args.shift = 31;
  args.cache = cache.data();
  found->run(&args);

  // B' d B, the products, A' M A, all in integers as written out.
  const auto in = [&](int y, int x) { return y < kRows ? int64_t{input[y * kRowStride + x]} : 0; };
  int rests[4] = {};
  for (int o = 0; o < 3; ++o) {
    for (int y = 0; y < kOutRows; ++y) {
      for (int x = 0; x < kOutStride; ++x) {
        const int top = y / 2 * 2, left = x / 2 * 2;
        int64_t e[4][4], m[4][4];
        for (int k = 0; k < 4; ++k) {
          const int64_t d[4] = {in(top, left + k), in(top + 1, left + k), in(top + 2, left + k),
                                in(top + 3, left + k)};
          const int64_t rows[4] = {d[0] - d[2], d[1] + d[2], d[2] - d[1], d[1] - d[3]};
          for (int i = 0; i < 4; ++i) e[i][k] = rows[i];
        }
        for (int i = 0; i < 4; ++i) {
          const int64_t v[4] = {e[i][0] - e[i][2], e[i][1] + e[i][2], e[i][2] - e[i][1],
                                e[i][1] - e[i][3]};
          for (int j = 0; j < 4; ++j) m[i][j] = v[j] * transforms[o][4 * i + j];
        }
        int64_t s[4];
        for (int j = 0; j < 4; ++j) {
          s[j] = y % 2 == 0 ? m[0][j] + m[1][j] + m[2][j] : m[1][j] - m[2][j] - m[3][j];
        }
        const int64_t sum = x % 2 == 0 ? s[0] + s[1] + s[2] : s[1] - s[2] - s[3];
        ++rests[sum & 3];
        const int64_t quarter = ((sum + 2) >> 2) + kBias[o];
        const int64_t expected = std::clamp<int64_t>(
            ((quarter * (1 << 30) + (int64_t{1} << 30)) >> 31) + kOutZero, 0, 255);
        EXPECT_EQ(output[o * kPlane + y * kOutStride + x], expected)
            << "output " << o << " row " << y << " column " << x;
      }
    }
  }
  // The case must reach the rounding both ways.
  EXPECT_GT(rests[1], 0);
  EXPECT_GT(rests[2], 0);
  EXPECT_GT(rests[3], 0);
  for (int i = 3 * kPlane; i < 4 * kPlane; ++i) ASSERT_EQ(output[i], kNanByte) << i;
}

// The layouts are stored formats, so they are pinned apart from the kernels that read them.
TEST(WeightPacking, LayoutsAreExact) {
  const auto pack = [](int outputs, int inputs, int taps, Layout layout) {
    std::vector<uint8_t> weights(outputs * inputs * taps);
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = i + 1;
    std::vector<int> values;
    for (const std::byte value : writer::packWeights(weights, outputs, inputs, layout, 0))
      values.push_back(static_cast<int>(value));
    return values;
  };
  EXPECT_EQ(
      pack(6, 3, 1, Layout::kPacked1x1),
      (std::vector{1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12, 0, 0, 0, 0, 13, 14, 15, 16, 17, 18}));

  const std::vector<int> withRuns = pack(6, 2, 9, Layout::kPacked3x3S1);
  ASSERT_EQ(withRuns.size(), 108U);
  EXPECT_EQ(withRuns[36 + 4 * 5 + 2], 2 * 18 + 9 + 5 + 1);  // input 1, tap 5, output 2
  EXPECT_EQ(withRuns[72 + 18 + 3], 5 * 18 + 3 + 1);         // output 5, input 0, tap 3
  EXPECT_EQ(pack(7, 2, 9, Layout::kPacked3x3S2).size(), 144U);

  // Five outputs and two inputs; only the centre tap of output 4, input 1 is set.
  std::vector<float> weights(5 * 2 * 9);
  weights[(4 * 2 + 1) * 9 + 4] = 8.0F;
  const auto bytes = writer::packWeights(weights, 5, 2, Layout::kPackedWinograd);
  std::vector<float> expected(16 * 4 * 8);
  for (const auto& [position, value] : {std::pair{5, 2.0F}, {6, -2.0F}, {9, -2.0F}, {10, 2.0F}}) {
    expected[position * 32 + 16 + 4] = value;
  }
  std::vector<float> packed(bytes.size() / sizeof(float));
  std::memcpy(packed.data(), bytes.data(), bytes.size());
  EXPECT_EQ(packed, expected);
}

}  // namespace
}  // namespace zephyl::nn::test
