// The float kernels of the square shapes from 2 x 2 to 9 x 9, to the bit. Each kernel adds its taps
// in an order of its own: partial sums in the groups of four columns, lanes in the leftover
// columns, pairs of input channels, of output channels or of rows. Here each has a plain scalar
// model that takes the same steps one sample at a time, and the kernel must agree with it exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "imgcore/numeric.h"
#include "nn/cpukernels/conv/fixed_kernels.h"

namespace zephyl::nn::test {
namespace {

using Taps = std::vector<int>;  // tap numbers, row-major within the filter

// The taps of every kernel row, each row taking its columns in the order given.
Taps byRows(int size, std::initializer_list<int> columns) {
  Taps taps;
  for (int ky = 0; ky < size; ++ky) {
    for (const int kx : columns) taps.push_back(ky * size + kx);
  }
  return taps;
}

Taps tapRange(int first, int end) {
  Taps taps;
  for (int t = first; t < end; ++t) taps.push_back(t);
  return taps;
}

Taps rowMajor(int size) { return tapRange(0, size * size); }

// Kernel column kx of the first `rows` kernel rows.
Taps column(int size, int kx, int rows) {
  Taps taps;
  for (int ky = 0; ky < rows; ++ky) taps.push_back(ky * size + kx);
  return taps;
}

// Where lanes are added without an order, they go pairwise, as a vector's horizontal sum does.
float pairwise(const std::array<float, 4>& lanes) {
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

// Where a channel or a row stands among the pairs that a kernel works on together.
enum class Role { kFirst, kSecond, kAlone };

Role pairRole(int i, int count) {
  if (i % 2 == 1) return Role::kSecond;
  return i + 1 < count ? Role::kFirst : Role::kAlone;
}

// One kernel call: its shape, sizes and buffers.
struct Call {
  FixedShape shape;
  int inputs, outputs, height, width;
  int pitch = 0, inPlane = 0, outPlane = 0;
  std::vector<float> input{}, weights{}, bias{};  // no bias: a flag other than 1
};

// One output sample during one input-channel step (two channels for the 2 x 2 kernels).
struct Sample {
  const Call& call;
  int oc, ic, y, x;
  int stepInputs;

  int size() const { return call.shape.rows; }
  bool inGroup() const { return x < call.width / 4 * 4; }
  Role channelRole() const { return pairRole(oc, call.outputs); }
  Role rowRole() const { return pairRole(y, call.height); }

  // The input under tap t, and the tap's weight, of input channel ic + next.
  float in(int t, int next = 0) const {
    const int s = call.shape.stride, d = call.shape.dilation;
    const int row = y * s + t / size() * d, col = x * s + t % size() * d;
    return call.input[size_t(ic + next) * call.inPlane + size_t(row) * call.pitch + col];
  }
  float w(int t, int next = 0) const {
    return call.weights[(size_t(oc) * call.inputs + ic + next) * size() * size() + t];
  }
  float product(int t, int next = 0) const { return in(t, next) * w(t, next); }
  float fma(int t, float sum, int next = 0) const { return std::fma(in(t, next), w(t, next), sum); }

  // The taps fused onto sum one after the other.
  float fused(float sum, std::span<const int> taps, int next = 0) const {
    for (const int t : taps) sum = fma(t, sum, next);
    return sum;
  }
  // A chain that starts with a plain product: so does every sum that is not said to start from
  // the output value or from zero.
  float chain(std::span<const int> taps, int next = 0) const {
    return fused(product(taps[0], next), taps.subspan(1), next);
  }
  float columnChain(int kx, int rows) const { return chain(column(size(), kx, rows)); }

  // The partial sums of a column group. The taps come in `order`, the n-th going to sum
  // sumOf(n, tap); sum 0 starts from the output value, each other one with its first product, or
  // with its first multiply-add onto zero when fromZero.
  template <int N>
  std::array<float, N> partialSums(float out, const Taps& order, auto sumOf,
                                   bool fromZero = false) const {
    std::array<float, N> sums{};
    std::array<bool, N> started{};
    sums[0] = out;
    started[0] = true;
    for (size_t n = 0; n < order.size(); ++n) {
      const int t = order[n];
      const int i = sumOf(int(n), t);
      sums[i] = started[i] ? fma(t, sums[i]) : fromZero ? fma(t, 0.0F) : product(t);
      started[i] = true;
    }
    return sums;
  }
};

// Each model returns the output sample after one input-channel step, given its value before.

float k2x2s1(const Sample& p, float out) {
  const bool two = p.stepInputs == 2;
  if (p.inGroup()) {
    // Within the row-y sum, the first channel's two taps come before the second's.
    float a = p.chain(Taps{0, 1});
    if (two) a = p.fused(a, Taps{0, 1}, 1);
    float b = p.fused(out, Taps{2, 3});
    if (two) b = p.fused(b, Taps{2, 3}, 1);
    return a + b;
  }
  std::array<float, 4> l;
  for (int t = 0; t < 4; ++t) l[t] = two ? p.fma(t, p.product(t), 1) : p.product(t);
  return out + ((l[0] + l[2]) + (l[1] + l[3]));
}

float k2x2s2(const Sample& p, float out) {
  const bool two = p.stepInputs == 2;
  const Taps all = rowMajor(2);
  if (p.inGroup()) return two ? p.fused(p.chain(all) + out, all, 1) : p.fused(out, all);
  const float sum = two ? p.fused(p.chain(all), all, 1) : p.chain(all);
  return sum + out;
}

float k3x3s1d1(const Sample& p, float out) {
  if (p.inGroup()) return p.fused(out, rowMajor(3));
  const std::array<float, 4> l{p.columnChain(0, 3), p.columnChain(1, 3), p.columnChain(2, 3), 0.0F};
  return out + pairwise(l);
}

// The dilated 3 x 3 kernels: L, M and R hold kernel columns 0, 1 and 2, M and R from zero.
std::array<float, 3> columnsOf3(const Sample& p, float out) {
  return p.partialSums<3>(
      out, rowMajor(3), [](int, int t) { return t % 3; }, true);
}
float dilatedTail(const Sample& p, float out) { return p.chain(rowMajor(3)) + out; }

float k3x3s1d2(const Sample& p, float out) {
  if (!p.inGroup()) return dilatedTail(p, out);
  const auto [l, m, r] = columnsOf3(p, out);
  return (l + m) + r;
}

float k3x3s1d4(const Sample& p, float out) {
  if (!p.inGroup()) return dilatedTail(p, out);
  const auto [l, m, r] = columnsOf3(p, out);
  return (l + r) + m;
}

float k3x3s1d8(const Sample& p, float out) {
  if (!p.inGroup()) return dilatedTail(p, out);
  const auto [l, m, r] = columnsOf3(p, out);
  return m + (l + r);
}

float k3x3s1d16(const Sample& p, float out) {
  return p.inGroup() ? p.fused(out, rowMajor(3)) : dilatedTail(p, out);
}

float k3x3s2(const Sample& p, float out) {
  const Role channel = p.channelRole();
  if (p.inGroup()) {
    if (channel == Role::kAlone) {
      const auto [s0, s1, s2] =
          p.partialSums<3>(out, rowMajor(3), [](int, int t) { return t % 3; });
      return (s0 + s1) + s2;
    }
    // The second sum takes its six taps in row-major order, starting with a product.
    const auto [s1, s2] =
        p.partialSums<2>(out, rowMajor(3), [](int, int t) { return t % 3 == 0 ? 0 : 1; });
    return s1 + s2;
  }
  const float l0 = p.columnChain(0, 3), l1 = p.columnChain(1, 3), l2 = p.columnChain(2, 3);
  if (channel == Role::kSecond) return (l0 + l1) + (l2 + out);
  return ((out + l0) + l2) + l1;
}

float k4x4s2(const Sample& p, float out) {
  const Role channel = p.channelRole();
  if (p.inGroup()) {
    if (channel != Role::kAlone) return p.fused(out, rowMajor(4));
    if (p.rowRole() == Role::kSecond) {
      // A holds the taps whose kernel row and column add up to an even number, B the others.
      const auto [a, b] =
          p.partialSums<2>(out, rowMajor(4), [](int, int t) { return (t / 4 + t % 4) % 2; });
      return a + b;
    }
    const auto [c0, c1, c2, c3] =
        p.partialSums<4>(out, rowMajor(4), [](int, int t) { return t % 4; });
    return (c0 + c1) + (c2 + c3);
  }
  // A lane's kernel rows: the first a product, the other three fused on top.
  const std::array<float, 4> l{p.columnChain(0, 4), p.columnChain(1, 4), p.columnChain(2, 4),
                               p.columnChain(3, 4)};
  if (channel == Role::kSecond) return (l[0] + l[1]) + ((l[2] + l[3]) + out);
  return out + ((l[0] + l[2]) + (l[1] + l[3]));
}

float k4x4s4(const Sample& p, float out) {
  if (p.inGroup()) return p.fused(out, rowMajor(4));
  const std::array<float, 4> l{p.columnChain(0, 4), p.columnChain(1, 4), p.columnChain(2, 4),
                               p.columnChain(3, 4)};
  return (((out + l[0]) + l[2]) + l[3]) + l[1];
}

// Four sums by kernel column, S0 taking columns 0 and 4.
float byColumnsOf5(const Sample& p, float out) {
  const auto [s0, s1, s2, s3] =
      p.partialSums<4>(out, rowMajor(5), [](int, int t) { return t % 5 % 4; });
  return (s0 + s1) + (s2 + s3);
}

// Kernel columns 0 to 3 over the five kernel rows, one lane each, the lanes then added pairwise.
float lanesOf5(const Sample& p) {
  return pairwise(
      {p.columnChain(0, 5), p.columnChain(1, 5), p.columnChain(2, 5), p.columnChain(3, 5)});
}

float k5x5s1(const Sample& p, float out) {
  if (p.inGroup()) {
    if (p.rowRole() == Role::kAlone) return byColumnsOf5(p, out);
    // Two sums in the two-row pass. How it divides the taps between them is the kernel's own
    // choice: kernel rows 0, 2 and 4 onto the output, rows 1 and 3 from a product.
    const auto [s0, s1] = p.partialSums<2>(out, rowMajor(5), [](int, int t) { return t / 5 % 2; });
    return s0 + s1;
  }
  // Column 4 of kernel rows 0 to 3 fuses onto lanes 0 to 3, and the tap (4, 4) onto their sum.
  std::array<float, 4> l;
  for (int k = 0; k < 4; ++k) l[k] = p.fma(5 * k + 4, p.columnChain(k, 5));
  return p.fma(24, pairwise(l)) + out;
}

float k5x5s2(const Sample& p, float out) {
  if (p.inGroup()) return byColumnsOf5(p, out);
  return p.fused(lanesOf5(p) + out, column(5, 4, 5));
}

float k5x5s3(const Sample& p, float out) {
  if (p.inGroup()) return p.fused(out, rowMajor(5));
  return (lanesOf5(p) + out) + p.chain(column(5, 4, 5));
}

float k7x7s1(const Sample& p, float out) {
  if (!p.inGroup()) return p.fused(out, rowMajor(7));
  const auto [s0, s1, s2, s3] =
      p.partialSums<4>(out, byRows(7, {0, 4, 1, 5, 2, 6, 3}), [](int n, int) { return n % 4; });
  return s0 + ((s1 + s2) + s3);
}

float k7x7s2(const Sample& p, float out) {
  if (!p.inGroup()) return p.fused(p.chain(tapRange(0, 7)) + out, tapRange(7, 49));
  const auto [s0, s1, s2] = p.partialSums<3>(out, rowMajor(7), [](int, int t) { return t % 3; });
  return s0 + (s1 + s2);
}

float k7x7s3(const Sample& p, float out) {
  if (p.inGroup()) return p.fused(out, rowMajor(7));
  // Two four-lane vectors accumulate over the kernel rows (columns 0 to 3, then 4 to 7), the
  // eighth lane is zeroed, the vectors are added lane by lane and their lanes pairwise.
  std::array<float, 4> l;
  for (int k = 0; k < 4; ++k) l[k] = p.columnChain(k, 7) + (k < 3 ? p.columnChain(4 + k, 7) : 0.0F);
  return pairwise(l) + out;
}

float k9x9s1(const Sample& p, float out) {
  const bool fourRows = p.y < p.call.height / 4 * 4;
  if (p.inGroup()) {
    return p.fused(out, fourRows ? byRows(9, {0, 8, 4, 1, 5, 2, 6, 3, 7})
                                 : byRows(9, {0, 4, 1, 2, 3, 8, 5, 6, 7}));
  }
  if (fourRows) return p.chain(rowMajor(9)) + out;
  return p.fused(p.chain(tapRange(0, 3)) + out, tapRange(3, 81));
}

struct Member {
  FixedShape shape;
  float (*model)(const Sample& p, float out);
  std::vector<int> heights;  // the row roles: pairs and a lone row, passes of four and the rest
  bool widerPitch;           // the input's row pitch may exceed the width the windows need
  int inputsPerStep = 1;
};

constexpr FixedShape shapeOf(int size, int stride, int dilation = 1) {
  return {ConvFamily::kConv, size, size, stride, dilation};
}

const std::vector<int> kFewRows{1, 2, 3};
const std::vector<int> kPairsOfRows{1, 2, 3, 5};

const Member kMembers[] = {
    {shapeOf(2, 1), k2x2s1, kFewRows, false, 2},
    {shapeOf(2, 2), k2x2s2, kFewRows, true, 2},
    {shapeOf(3, 1), k3x3s1d1, kFewRows, true},
    {shapeOf(3, 1, 2), k3x3s1d2, kFewRows, false},
    {shapeOf(3, 1, 4), k3x3s1d4, kFewRows, false},
    {shapeOf(3, 1, 8), k3x3s1d8, kFewRows, false},
    {shapeOf(3, 1, 16), k3x3s1d16, kFewRows, false},
    {shapeOf(3, 2), k3x3s2, kFewRows, true},
    {shapeOf(4, 2), k4x4s2, kPairsOfRows, true},
    {shapeOf(4, 4), k4x4s4, kFewRows, true},
    {shapeOf(5, 1), k5x5s1, kPairsOfRows, false},
    {shapeOf(5, 2), k5x5s2, kFewRows, true},
    {shapeOf(5, 3), k5x5s3, kFewRows, true},
    {shapeOf(7, 1), k7x7s1, kFewRows, false},
    {shapeOf(7, 2), k7x7s2, kFewRows, true},
    {shapeOf(7, 3), k7x7s3, kFewRows, true},
    {shapeOf(9, 1), k9x9s1, {1, 2, 3, 4, 6, 7}, false},
};

std::string nameOf(const FixedShape& s) {
  return std::to_string(s.rows) + "x" + std::to_string(s.columns) + " s" +
         std::to_string(s.stride) + " d" + std::to_string(s.dilation);
}

const FixedKernel<QenN_ConvKnlArgs_FL>* kernelFor(const FixedShape& shape) {
  for (const auto& kernel : fixedFloatKernels()) {
    const FixedShape& s = kernel.shape;
    if (s.family == shape.family && s.rows == shape.rows && s.columns == shape.columns &&
        s.stride == shape.stride && s.dilation == shape.dilation) {
      return &kernel;
    }
  }
  return nullptr;
}

// Mixed signs and magnitudes from 2^-6 to 2^7, so that different orders round differently.
std::vector<float> randomValues(size_t count, std::mt19937& random) {
  std::uniform_real_distribution<float> mantissa(1.0F, 2.0F);
  std::uniform_int_distribution<int> exponent(-6, 6), sign(0, 1);
  std::vector<float> values(count);
  for (float& v : values)
    v = std::ldexp(sign(random) ? -mantissa(random) : mantissa(random), exponent(random));
  return values;
}

// Buffers that end with their last sample that a window reaches, so that the address sanitizer
// sees any read beyond; the gaps between rows and planes hold NaN. With zeros, the inputs and the
// biases are -0 and the weights positive: every product is -0, so is every sum of them, and a sum
// that starts from +0 or takes in a lane of +0 stays +0. The sign of each result shows where the
// kernel's sums start.
Call callOf(const Member& member, int outputs, int inputs, int height, int width, bool bias,
            bool planeSlack, bool zeros, std::mt19937& random) {
  const FixedShape& shape = member.shape;
  const int extent = (shape.rows - 1) * shape.dilation + 1;
  const int rows = (height - 1) * shape.stride + extent;
  const int cols = (width - 1) * shape.stride + extent;
  Call call{shape, inputs, outputs, height, width};
  call.pitch = cols + (member.widerPitch ? 3 : 0);
  call.inPlane = alignUp(rows * call.pitch, 4);
  call.outPlane = alignUp(height * width, 4) + (planeSlack ? 4 : 0);
  if (inputs > 0) {
    call.input.assign(size_t(inputs - 1) * call.inPlane + size_t(rows - 1) * call.pitch + cols,
                      std::numeric_limits<float>::quiet_NaN());
    std::vector<float> values = randomValues(call.input.size(), random);
    if (zeros) std::fill(values.begin(), values.end(), -0.0F);
    for (int ic = 0; ic < inputs; ++ic) {
      for (int r = 0; r < rows; ++r) {
        const size_t start = size_t(ic) * call.inPlane + size_t(r) * call.pitch;
        std::copy_n(values.begin() + start, cols, call.input.begin() + start);
      }
    }
  }
  call.weights = randomValues(size_t(outputs) * inputs * shape.rows * shape.columns, random);
  if (bias) call.bias = randomValues(outputs, random);
  if (zeros) {
    for (float& w : call.weights) w = std::abs(w);
    std::fill(call.bias.begin(), call.bias.end(), -0.0F);
  }
  return call;
}

float biasOf(const Call& call, int oc) { return call.bias.empty() ? 0.0F : call.bias[oc]; }

size_t indexOf(const Call& call, int oc, int y, int x) {
  return size_t(oc) * call.outPlane + size_t(y) * call.width + x;
}

// The member's steps: the planes filled with the bias, then one pass per input-channel step.
std::vector<float> modelled(const Member& member, const Call& call) {
  std::vector<float> out(size_t(call.outputs) * call.outPlane);
  for (int oc = 0; oc < call.outputs; ++oc) {
    std::fill_n(out.begin() + indexOf(call, oc, 0, 0), call.outPlane, biasOf(call, oc));
  }
  for (int ic = 0; ic < call.inputs; ic += member.inputsPerStep) {
    const int stepInputs = std::min(member.inputsPerStep, call.inputs - ic);
    for (int oc = 0; oc < call.outputs; ++oc) {
      for (int y = 0; y < call.height; ++y) {
        for (int x = 0; x < call.width; ++x) {
          float& o = out[indexOf(call, oc, y, x)];
          o = member.model(Sample{call, oc, ic, y, x, stepInputs}, o);
        }
      }
    }
  }
  return out;
}

// What the kernels did before they kept their own orders: one fused chain from the bias.
float oneChain(const Call& call, int oc, int y, int x) {
  float sum = biasOf(call, oc);
  for (int ic = 0; ic < call.inputs; ++ic) {
    sum = Sample{call, oc, ic, y, x, 1}.fused(sum, rowMajor(call.shape.rows));
  }
  return sum;
}

// The formula in double, with the sum of the magnitudes of its terms.
std::pair<double, double> formula(const Call& call, int oc, int y, int x) {
  double sum = biasOf(call, oc), magnitude = std::abs(sum);
  for (int ic = 0; ic < call.inputs; ++ic) {
    const Sample p{call, oc, ic, y, x, 1};
    for (int t = 0; t < call.shape.rows * call.shape.columns; ++t) {
      const double term = double(p.in(t)) * p.w(t);
      sum += term;
      magnitude += std::abs(term);
    }
  }
  return {sum, magnitude};
}

// Widths: groups alone, a tail of every length, tails alone. Channels (output, input): pairs and a
// lone one of each, no input channel at all, and 13 outputs, which a kernel may take in blocks of
// 8, 4 and 1. Each size with random values and with signed zeros.
constexpr int kWidths[] = {1, 2, 3, 4, 5, 7, 8, 11};
constexpr std::pair<int, int> kChannels[] = {{3, 3}, {2, 1}, {1, 2}, {2, 0}, {13, 1}};

TEST(FixedKernels, FloatsKeepTheirOrderOfOperations) {
  std::mt19937 random(20261231);
  int call = 0;
  for (const Member& member : kMembers) {
    const std::string name = nameOf(member.shape);
    const auto* kernel = kernelFor(member.shape);
    ASSERT_NE(kernel, nullptr) << name;
    int mismatches = 0, offOrder = 0, samples = 0;
    std::string first;
    for (const int width : kWidths) {
      for (const int height : member.heights) {
        for (const auto& [outputs, inputs] : kChannels) {
          for (const bool zeros : {false, true}) {
            ++call;
            // Only 1 adds the bias; signed zeros need one of -0.
            const int flag = zeros || call % 3 == 0 ? 1 : call % 3 == 1 ? 0 : 2;
            const Call c = callOf(member, outputs, inputs, height, width, flag == 1, call % 2 == 0,
                                  zeros, random);
            const std::vector<float> expected = modelled(member, c);
            std::vector<float> out(expected.size(), std::numeric_limits<float>::quiet_NaN());
            // clang-format off
            const QenN_ConvKnlArgs_FL args{
                c.input.data(), inputs, 0 /* unread */, c.pitch, c.inPlane,
                out.data(), outputs, height, width, c.outPlane,
                c.weights.data(), flag == 1 ? c.bias.data() : nullptr, flag};
            // clang-format on
            kernel->run(&args);

            const std::string where = name + " at " + std::to_string(outputs) + " from " +
                                      std::to_string(inputs) + " channels, " +
                                      std::to_string(height) + " x " + std::to_string(width) +
                                      (zeros ? " of zeros" : "");
            for (int oc = 0; oc < outputs; ++oc) {
              for (int i = 0; i < c.outPlane; ++i) {
                const int y = i / width, x = i % width;
                const size_t at = size_t(oc) * c.outPlane + i;
                const bool slack = i >= height * width;
                const bool same =
                    std::bit_cast<uint32_t>(out[at]) == std::bit_cast<uint32_t>(expected[at]);
                if (!slack) {
                  const auto [sum, magnitude] = formula(c, oc, y, x);
                  EXPECT_NEAR(expected[at], sum, 1e-5 * magnitude) << "the model of " << where;
                  ++samples;
                  offOrder += expected[at] != oneChain(c, oc, y, x);
                }
                if (!same && mismatches++ == 0) {
                  first = where + (slack ? ", slack " : ", sample ") + std::to_string(oc) + "/" +
                          std::to_string(y) + "/" + std::to_string(x) + ": " +
                          std::to_string(out[at]) + " for " + std::to_string(expected[at]);
                }
              }
            }
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << "first " << first;
    // Else the values could not show that the order is kept.
    EXPECT_GT(offOrder, 0) << name << ": of " << samples << " samples none is off one fused chain";
  }
}

// A count below one empties its loop: no output channel writes nothing; no row or no column leaves
// each plane, slack and all, holding its bias. The input is never read.
TEST(FixedKernels, FloatsOfNoSizeHoldTheBias) {
  struct Case {
    int outputs, height, width;
  };
  constexpr Case kCases[] = {{0, 3, 5}, {2, 0, 5}, {2, 3, 0}, {2, -1, 5}, {2, 3, -3}, {2, -2, -2}};
  constexpr int kPlane = 8;
  const std::vector<float> input(64, std::numeric_limits<float>::quiet_NaN());
  const std::vector<float> weights(2 * 2 * 81, 1.0F), bias{0.5F, -2.0F};
  for (const Member& member : kMembers) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(nameOf(member.shape) + " at " + std::to_string(c.outputs) + " channels, " +
                   std::to_string(c.height) + " x " + std::to_string(c.width));
      std::vector<float> out(2 * kPlane, std::numeric_limits<float>::quiet_NaN());
      // clang-format off
      const QenN_ConvKnlArgs_FL args{
          input.data(), 2, 0 /* unread */, 4, 16,
          out.data(), c.outputs, c.height, c.width, kPlane,
          weights.data(), bias.data(), 1};
      // clang-format on
      kernelFor(member.shape)->run(&args);
      for (int i = 0; i < 2 * kPlane; ++i) {
        if (c.outputs == 0) {
          ASSERT_TRUE(std::isnan(out[i])) << i;
        } else {
          ASSERT_EQ(out[i], bias[i / kPlane]) << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
