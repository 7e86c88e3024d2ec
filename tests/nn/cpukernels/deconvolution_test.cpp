// The CPU deconvolution, through whole nets: float against the double-precision reference, 8-bit
// against an integer formula, and the errors that a stored image can provoke.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "netwriter/ops/deconvolution.h"
#include "nn/core/cpu_memory_context.h"
#include "nn/cpukernels/conv/border.h"
#include "nn/ops/deconvolution/deconvolution_cpu.h"
#include "nn/ops/deconvolution/deconvolution_kernels.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Deconvolution;

constexpr uint8_t kInputZeroPoint = 97;
constexpr uint8_t kOutputZeroPoint = 121;

// One row of a test table. The rows leave weights, bias and slopes empty, so the same row can be
// filled by withFloats or by withBytes; kWideCases is used both ways. The input is given as batch,
// channels, rows, columns.
struct Case {
  const char* name;
  Deconvolution deconv;
  Dims input;
};

// Counts the weights that belong to one output channel: the input channels of its group times the
// kernel's area. With 9 input channels, 3 groups and a 3 x 3 kernel that is 9 / 3 * 9 = 27. The
// division comes first, so the groups must divide the input channels for the count to be exact.
int tapsOf(const Deconvolution& deconv, const Dims& input) {
  return input.c / deconv.groups * deconv.kernel.h * deconv.kernel.w;
}

// Works on its own copy of the geometry, so the constant tables stay unfilled. The seeds are
// fixed, which gives a case the same numbers whenever it is built; tests that build one graph from
// one row several times rely on that.
Deconvolution withFloats(Deconvolution deconv, const Dims& input) {
  const int taps = tapsOf(deconv, input);
  // The factor shrinks with the root of the tap count, because a sum of independent terms spreads
  // with that root. A filter of 320 taps gets about 0.11 and one of 4 taps gets 1, so results keep
  // a similar size whatever the kernel.
  deconv.weights = randomValues(deconv.outputs * taps, 1, 2.0F / std::sqrt(float(taps)));
  deconv.bias = randomValues(deconv.outputs, 2);
  deconv.slopes = randomValues(deconv.outputs, 3);
  return deconv;
}

// Sums spread to a few hundred output steps, so that some saturate at either end.
Deconvolution withBytes(Deconvolution deconv, const Dims& input, uint32_t seed = 5) {
  std::mt19937 random(seed);
  // Draws from both ends inclusive, so 0 to 255 takes a modulus of 256. The C++ standard fixes the
  // numbers of mt19937 but not those of the library's distributions, so the plain modulus gives
  // the same filters with each standard library.
  const auto between = [&](int low, int high) {
    return low + static_cast<int>(random() % uint32_t(high - low + 1));
  };
  // Weights, bias, zero point and multiplier are drawn in turn from the one generator. A draw
  // added or moved here changes the ones after it, and with them which results saturate.
  writer::QuantizedFilters& filters = deconv.quantized.emplace();
  for (int i = 0; i < deconv.outputs * tapsOf(deconv, input); ++i)
    filters.weights.push_back(uint8_t(between(0, 255)));
  for (int i = 0; i < deconv.outputs; ++i) filters.bias.push_back(between(-3000, 3000));
  // Zero point, multiplier and shift each get a single entry that serves all output channels.
  // byteFormula reads entry 0 of each, so it would have to index by channel before longer lists
  // could be used here.
  filters.weightZeroPoints = {between(120, 135)};
  filters.multipliers = {between(1'400'000'000, 2'100'000'000)};
  // A product's spread is about 5500; this many reach an output.
  const int reach = input.c / deconv.groups * (deconv.kernel.h + deconv.stride.h - 1) /
                    deconv.stride.h * (deconv.kernel.w + deconv.stride.w - 1) / deconv.stride.w;
  // The spread of a sum grows with the root of its number of products, hence half the logarithm.
  // For 7 channels and 2x2 stride 2 the reach is 7 * 3 / 2 * 3 / 2 = 15 in integer steps, and
  // log2(15) / 2 truncates to 1, giving a shift of 37. A spread of 5500 * sqrt(15), about 21300,
  // times a multiplier of 1.4 to 2.1 billion over 2^37 then gives roughly 220 to 330 output steps.
  filters.shifts = {36 + static_cast<int>(std::log2(reach) / 2)};
  // The formula applies no activation and BytesEqualTheIntegerFormula requires zeros among the
  // results. A layer that obeyed the activation would cut at the output zero point, 121, and
  // differ from the formula.
  deconv.activation = Activation::kRelu;  // which bytes ignore
  return deconv;
}

// Both formats carry a nonzero zero point, and the two differ, so leaving one out or exchanging
// them moves the results. byteFormula uses the same two constants; the graph and the formula have
// to change together.
writer::Graph graphOfBytes(const Deconvolution& deconv, const Dims& input) {
  writer::Graph graph;
  const writer::Format in{.dataType = QenN_DataType::kUint8, .zeroPoint = kInputZeroPoint};
  const writer::Format out{.dataType = QenN_DataType::kUint8, .zeroPoint = kOutputZeroPoint};
  graph.output(graph.add(deconv, graph.input(input, in), out));
  return graph;
}

// The values are whole numbers from 0 to 255, held as doubles, which represent them exactly.
// Comparing byte results with a tolerance of zero is therefore meaningful.
Array randomBytes(const Dims& dims, uint32_t seed) {
  std::mt19937 random(seed);
  return generate(dims, [&](const Dims&) { return double(random() % 256); });
}

// The 8-bit result from first principles: 64-bit sums, taken modulo 2^32 as the layer's are,
// requantized, and cut by the same window as the float reference.
Array byteFormula(const Deconvolution& d, const Array& input, const Pads& pads) {
  // Computes the whole uncut result first and cuts it afterwards. It takes the pads as an argument
  // instead of reading them from the description, because callers pass the ones that the built
  // layer holds.
  const writer::QuantizedFilters& q = *d.quantized;
  const Dims& in = input.dims;
  // The last input row starts at (h - 1) * stride and its kernel reaches (k - 1) * dilation
  // further. With 5 rows, a kernel of 5, stride 3 and dilation 2 that is 4 * 3 + 4 * 2 + 1 = 21
  // rows.
  const int fullH = (in.h - 1) * d.stride.h + (d.kernel.h - 1) * d.dilation.h + 1;
  const int fullW = (in.w - 1) * d.stride.w + (d.kernel.w - 1) * d.dilation.w + 1;
  // The sums start at zero because contributions are added in scattered order, and a position that
  // no tap reaches must come out as the bare bias. Starting the product with size_t keeps it from
  // being computed in int.
  std::vector<int64_t> sums(size_t(in.n) * d.outputs * fullH * fullW, 0);
  const int ci = in.c / d.groups;
  const int co = d.outputs / d.groups;
  const auto sumAt = [&](int n, int o, int y, int x) -> int64_t& {
    return sums[((size_t(n) * d.outputs + o) * fullH + y) * fullW + x];
  };
  for (int n = 0; n < in.n; ++n) {
    for (int o = 0; o < d.outputs; ++o) {
      // Output channels are numbered through all groups. With 6 outputs and 4 inputs in 2 groups,
      // co is 3 and ci is 2, so output 4 belongs to group 1 and reads input channels 2 and 3.
      const int g = o / co;
      for (int i = 0; i < ci; ++i) {
        for (int y = 0; y < in.h; ++y) {
          for (int x = 0; x < in.w; ++x) {
            const int64_t v = int64_t(input.at(n, g * ci + i, y, x)) - kInputZeroPoint;
            for (int ky = 0; ky < d.kernel.h; ++ky) {
              for (int kx = 0; kx < d.kernel.w; ++kx) {
                // Weights lie as [output][input of the group][row][column]. The second index is i,
                // not g * ci + i, since a filter holds taps for the inputs of its own group and no
                // others.
                const size_t w = ((size_t(o) * ci + i) * d.kernel.h + ky) * d.kernel.w + kx;
                // Each input value is scattered over the outputs instead of each output gathering
                // its inputs. Where the kernel is larger than the stride the targets overlap and
                // must add up: with 3x3 stride 2, input row 0 with kernel row 2 and input row 1
                // with kernel row 0 both land on row 2.
                sumAt(n, o, y * d.stride.h + ky * d.dilation.h,
                      x * d.stride.w + kx * d.dilation.w) +=
                    v * (int64_t(q.weights[w]) - q.weightZeroPoints[0]);
              }
            }
          }
        }
      }
    }
  }
  const Pads& e = d.outputPadding;
  // Pads take away from the full size and output padding adds to it, side by side. For the case
  // "4x4 stride 4" the full result is 12 x 20; pads of 1, 0, 2, 3 and output padding of 3, 2, 4, 5
  // (top, left, bottom, right) give 12 - 3 + 7 = 16 rows and 20 - 3 + 7 = 24 columns.
  const Dims size{in.n, d.outputs, fullH - pads.top - pads.bottom + e.top + e.bottom,
                  fullW - pads.left - pads.right + e.left + e.right};
  return generate(size, [&](const Dims& p) {
    // Turns an output position into one of the full result. Pad and output padding on the same
    // side cancel: with a top pad of 1 and 3 rows of output padding, output row 2 maps to full row
    // 0, a row that the pad alone would have cut, and just rows 0 and 1 fall outside.
    const int y = p.h + pads.top - e.top;
    const int x = p.w + pads.left - e.left;
    // Outside the full result stands the pad value as a plain byte, for instance 77. It gets no
    // bias, no scaling and no output zero point.
    if (y < 0 || y >= fullH || x < 0 || x >= fullW) return double(uint8_t(d.padValue));
    const int64_t bias = q.bias.empty() ? 0 : q.bias[p.c];
    // The conversion to unsigned keeps the low 32 bits, and the one back reads them as a signed
    // number. The bias has to be added before this step, since it takes part in the wrapping.
    const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(sumAt(p.n, p.c, y, x) + bias));
    // Adding half of 2^shift before the arithmetic right shift rounds to nearest, with exact
    // halves going up, also for negative numbers. The product of two 32-bit factors is at most
    // 2^62 in size, so the 64-bit sum has room for the rounding term, even at the shift of 62 that
    // one test uses.
    const int shift = q.shifts[0];
    const int64_t scaled =
        (int64_t{wrapped} * q.multipliers[0] + (int64_t{1} << (shift - 1))) >> shift;
    // The zero point is added after the rounding and before the clamp. The other order would cut
    // at the wrong values: a scaled -50 must become 71 and not 121.
    return double(std::clamp<int64_t>(scaled + kOutputZeroPoint, 0, 255));
  });
}

ClassId envClassOf(const writer::Graph& graph) { return LiveNet(graph).middleEnvClass(); }

// Returns a copy, because the net it reads from is a temporary that ends with this statement.
Pads storedPads(const writer::Graph& graph) {
  return LiveNet(graph).middleLayer<QenN_DeconvLayer>().pads;
}

// The order of the rows counts. Tests further down pick rows 1, 7, 15, 17 and 19 by index, and
// MatchesTheReference drops the bias of the odd ones. A new row belongs at the end; one inserted
// earlier silently gives those tests other geometries.
const Case kFloatCases[] = {
    {"2x2 stride 2", {.outputs = 15, .kernel = {2, 2}, .stride = {2, 2}}, {2, 5, 3, 7}},
    {"3x3 stride 1", {.outputs = 15, .kernel = {3, 3}}, {2, 5, 7, 5}},
    {"3x3 stride 2",
     {.outputs = 15, .kernel = {3, 3}, .stride = {2, 2}, .groups = 3},
     {2, 9, 5, 3}},
    {"4x4 stride 1", {.outputs = 15, .kernel = {4, 4}, .groups = 3}, {2, 9, 3, 7}},
    {"4x4 stride 2", {.outputs = 15, .kernel = {4, 4}, .stride = {2, 2}}, {2, 5, 7, 7}},
    {"4x4 stride 4", {.outputs = 15, .kernel = {4, 4}, .stride = {4, 4}}, {2, 5, 5, 3}},
    {"8x8 stride 8", {.outputs = 15, .kernel = {8, 8}, .stride = {8, 8}}, {2, 5, 3, 5}},
    {"generic 5x5",
     {.outputs = 6, .kernel = {5, 5}, .stride = {3, 3}, .dilation = {2, 2}, .groups = 2},
     {2, 4, 5, 7}},
    {"unequal strides", {.outputs = 15, .kernel = {3, 3}, .stride = {1, 2}}, {2, 5, 7, 3}},
    {"dilated 3x3 stride 2",
     {.outputs = 3, .kernel = {3, 3}, .stride = {2, 2}, .dilation = {2, 2}},
     {2, 3, 5, 5}},
    {"relu",
     {.outputs = 7, .kernel = {3, 3}, .stride = {2, 2}, .activation = Activation::kRelu},
     {2, 5, 5, 7}},
    {"relu6",
     {.outputs = 7, .kernel = {4, 4}, .stride = {2, 2}, .activation = Activation::kRelu6},
     {2, 5, 5, 7}},
    {"prelu", {.outputs = 7, .kernel = {3, 3}, .activation = Activation::kPrelu}, {2, 5, 5, 7}},
    {"SAME",
     {.outputs = 7, .kernel = {3, 3}, .stride = {2, 2}, .padMode = PadMode::kSame},
     {2, 5, 7, 5}},
    {"SAME generic",
     {.outputs = 4, .kernel = {5, 5}, .stride = {3, 3}, .groups = 2, .padMode = PadMode::kSame},
     {2, 4, 5, 7}},
    {"explicit pads",
     {.outputs = 7, .kernel = {4, 4}, .pads = {1, 2, 3, 0}, .activation = Activation::kPrelu},
     {2, 5, 5, 7}},
    {"right pad alone",
     {.outputs = 7, .kernel = {2, 2}, .stride = {2, 2}, .pads = {0, 0, 0, 1}},
     {2, 5, 5, 3}},
    // The window leaves the full result on every side; the pad value stands there, unactivated.
    {"output padding",
     {.outputs = 7,
      .kernel = {3, 3},
      .stride = {2, 2},
      .pads = {0, 1, 1, 0},
      .outputPadding = {2, 1, 3, 2},
      .padValue = -0.75F,
      .activation = Activation::kRelu},
     {2, 5, 5, 7}},
    {"output padding, no pads",
     {.outputs = 7, .kernel = {3, 3}, .outputPadding = {1, 0, 0, 2}, .padValue = 0.5F},
     {2, 5, 3, 5}},
    {"output padding, generic",
     {.outputs = 4,
      .kernel = {5, 5},
      .stride = {3, 3},
      .dilation = {2, 2},
      .groups = 2,
      .pads = {2, 0, 1, 1},
      .outputPadding = {0, 3, 4, 0},
      .padValue = 2.0F,
      .activation = Activation::kRelu6},
     {2, 4, 5, 3}},
    // No pads at the stored size, which the stride divides; some at the reshaped one.
    {"SAME 2x2, pads only after the reshape",
     {.outputs = 5, .kernel = {2, 2}, .stride = {2, 2}, .padMode = PadMode::kSame},
     {2, 5, 4, 6}},
    // Shapes that a worker's row would match in one axis only.
    {"3x5 stride 2", {.outputs = 4, .kernel = {3, 5}, .stride = {2, 2}}, {2, 3, 4, 5}},
    {"rows dilated",
     {.outputs = 4, .kernel = {3, 3}, .stride = {2, 2}, .dilation = {2, 1}},
     {2, 3, 4, 5}},
    {"columns dilated",
     {.outputs = 4, .kernel = {4, 4}, .stride = {4, 4}, .dilation = {1, 2}},
     {2, 3, 4, 5}},
};

TEST(CpuDeconvolution, MatchesTheReference) {
  for (const Case& c : kFloatCases) {
    SCOPED_TRACE(c.name);
    // Every other case has no bias, so that a worker starts from zeros.
    Deconvolution deconv = withFloats(c.deconv, c.input);
    // The index comes from the address of the row, which works because c is a reference into the
    // array. With a copy in the loop the subtraction would have no meaning.
    if ((&c - kFloatCases) % 2 == 1) deconv.bias.clear();
    const writer::Graph graph = graphOf(deconv, {c.input});
    // Makes sure that the CPU deconvolution was chosen for the layer. Without it, matching results
    // could have come from some other implementation.
    EXPECT_EQ(envClassOf(graph), QenN_DeConvCpuEnv::kClassId);
    // The reshape changes batch, height and width at once and keeps the channel count, for which
    // the weights are laid out. Buffers and pads worked out for the stored size must not survive
    // into the second run.
    expectMatchesReference(graph, {.backends = onCpu(), .reshapeTo = {{1, c.input.c, 3, 3}}});
  }
}

// Each product is added to its sum in one fused step: with one input pixel, every output value is
// bias + w x v, whose product (1 + 2^-11 + 2^-24) lies halfway between two floats, so a product
// rounded first would leave 0 where the fused step leaves 2^-24.
TEST(CpuDeconvolution, AddsEachProductInOneFusedStep) {
  // The input pixel holds the same number as the weight, so the product is the square of 1 +
  // 2^-12, that is 1 + 2^-11 + 2^-24. The bias takes away the first two terms exactly.
  const float w = 1.0F + 0x1p-12F;
  const float bias = -(1.0F + 0x1p-11F);
  const Array input = generate({1, 1, 1, 1}, [&](const Dims&) { return double(w); });
  // Kernel and stride pairs that between them lead to the different workers, and 5x5 stride 3 for
  // the generic routine. A route that computed its products differently fails under its own trace.
  for (const auto& [kernel, stride] :
       {std::pair{1, 1}, {2, 2}, {3, 1}, {3, 2}, {4, 1}, {4, 2}, {4, 4}, {8, 8}, {5, 3}}) {
    SCOPED_TRACE(testing::Message() << kernel << "x" << kernel << " stride " << stride);
    // There is one input channel, and the 1 x 1 input puts exactly one product on each output
    // position. A second product would add to 2^-24 and hide the rounding that is looked for.
    const Deconvolution deconv{.outputs = 2,
                               .kernel = {kernel, kernel},
                               .stride = {stride, stride},
                               .weights = std::vector<float>(size_t(2) * kernel * kernel, w),
                               .bias = {bias, bias}};
    LiveNet net(graphOf(deconv, {input.dims}));
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    // An exact comparison is right here: 2^-24 is a power of two and so has no error as a float or
    // as a double. A tolerance would let the 0 of a separately rounded product pass.
    for (const double value : net.outputs()[0].values) ASSERT_EQ(value, 0x1p-24);
  }
}

TEST(CpuDeconvolution, SamePadsMoveWithTheSize) {
  const Deconvolution deconv = withFloats(
      {.outputs = 3, .kernel = {3, 3}, .stride = {2, 2}, .padMode = PadMode::kSame}, {1, 2, 8, 6});
  const writer::Graph graph = graphOf(deconv, {{1, 2, 8, 6}});
  // The full result for 8 x 6 is 7 * 2 + 3 = 17 rows and 5 * 2 + 3 = 13 columns. One row and one
  // column cut at the far ends leave 16 x 12, twice the input. The stride does not divide the 7 x
  // 5 of the reshape that follows.
  EXPECT_EQ(storedPads(graph), (Pads{0, 0, 1, 1}));
  expectMatchesReference(graph, {.backends = onCpu(), .reshapeTo = {{1, 2, 7, 5}}});
}

// Every 8-bit worker, and the generic routine with and without a window to cut.
const Case kByteCases[] = {
    {"2x2 stride 2", {.outputs = 5, .kernel = {2, 2}, .stride = {2, 2}}, {2, 7, 3, 7}},
    {"3x3 stride 1", {.outputs = 5, .kernel = {3, 3}, .groups = 5}, {2, 5, 5, 9}},
    {"3x3 stride 2", {.outputs = 5, .kernel = {3, 3}, .stride = {2, 2}}, {2, 7, 5, 5}},
    {"4x4 stride 1", {.outputs = 5, .kernel = {4, 4}, .pads = {1, 2, 0, 1}}, {2, 7, 3, 6}},
    {"4x4 stride 2", {.outputs = 6, .kernel = {4, 4}, .stride = {2, 2}, .groups = 3}, {2, 9, 5, 7}},
    {"4x4 stride 4",
     {.outputs = 5,
      .kernel = {4, 4},
      .stride = {4, 4},
      .pads = {1, 0, 2, 3},
      .outputPadding = {3, 2, 4, 5},
      .padValue = 77},
     {2, 7, 3, 5}},
    {"generic",
     {.outputs = 6, .kernel = {5, 5}, .stride = {3, 3}, .dilation = {2, 2}, .groups = 2},
     {2, 4, 5, 7}},
    {"generic, cut",
     {.outputs = 6,
      .kernel = {3, 3},
      .stride = {1, 2},
      .pads = {1, 1, 0, 2},
      .outputPadding = {0, 3, 2, 1},
      .padValue = 200},
     {2, 4, 7, 5}},
    {"4x2 stride 2", {.outputs = 5, .kernel = {4, 2}, .stride = {2, 2}}, {2, 7, 3, 5}},
    {"rows dilated", {.outputs = 5, .kernel = {3, 3}, .dilation = {2, 1}}, {2, 7, 3, 5}},
    {"columns dilated",
     {.outputs = 5, .kernel = {2, 2}, .stride = {2, 2}, .dilation = {1, 2}},
     {2, 7, 3, 5}},
};

TEST(CpuDeconvolution, BytesEqualTheIntegerFormula) {
  for (const Case& c : kByteCases) {
    SCOPED_TRACE(c.name);
    Deconvolution deconv = withBytes(c.deconv, c.input);
    // Cases at odd positions run without a bias, so the layer and byteFormula both take their path
    // for an absent one. The bias has to go before the graph is built from the description.
    if ((&c - kByteCases) % 2 == 1) deconv.quantized->bias.clear();
    const writer::Graph graph = graphOfBytes(deconv, c.input);
    const Array input = randomBytes(c.input, 9);
    LiveNet net(graph);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    EXPECT_EQ(net.middleEnvClass(), QenN_DeConvCpuEnv::kClassId);
    // The pads come from the built layer, so the formula cuts the window that the layer itself
    // works with.
    const Array expected = byteFormula(deconv, input, net.middleLayer<QenN_DeconvLayer>().pads);
    expectClose(net.outputs()[0], expected, 0.0);
    // The product is above zero only if both 0 and 255 occur in the expected values. It guards the
    // test data: if no result met either end, a layer that wrapped instead of clamping could pass.
    // Counting by equality works because the formula yields whole numbers.
    const auto count = [&](double value) { return std::ranges::count(expected.values, value); };
    EXPECT_GT(count(0.0) * count(255.0), 0) << "the scale saturates nothing";
  }
}

// Rows wider than one stretch of the workers' sums (256 columns), ending inside a stretch and one
// column past a power of two, on every worker and the generic routines, with and without a cut.
const Case kWideCases[] = {
    {"2x2 stride 2, 300 wide", {.outputs = 2, .kernel = {2, 2}, .stride = {2, 2}}, {1, 3, 2, 300}},
    {"3x3 stride 1, 600 wide", {.outputs = 2, .kernel = {3, 3}}, {1, 2, 2, 600}},
    {"3x3 stride 2, 4097 wide",
     {.outputs = 2, .kernel = {3, 3}, .stride = {2, 2}},
     {1, 2, 2, 4097}},
    {"4x4 stride 1, 300 wide, cut",
     {.outputs = 2, .kernel = {4, 4}, .pads = {1, 2, 0, 1}},
     {1, 2, 2, 300}},
    {"4x4 stride 2, 600 wide", {.outputs = 2, .kernel = {4, 4}, .stride = {2, 2}}, {1, 3, 2, 600}},
    {"4x4 stride 4, 4097 wide",
     {.outputs = 2, .kernel = {4, 4}, .stride = {4, 4}},
     {1, 2, 1, 4097}},
    {"8x8 stride 8, 300 wide", {.outputs = 2, .kernel = {8, 8}, .stride = {8, 8}}, {1, 2, 1, 300}},
    {"generic, 600 wide",
     {.outputs = 2, .kernel = {5, 5}, .stride = {3, 3}, .dilation = {2, 2}},
     {1, 2, 2, 600}},
    {"generic, 4097 wide, cut",
     {.outputs = 2, .kernel = {3, 3}, .stride = {1, 2}, .pads = {1, 1, 0, 2}},
     {1, 2, 2, 4097}},
};

// Runs at the stored size without a reshape, since the widths are the point of these cases: 300
// ends 44 columns into its second stretch of 256, and 4097 is sixteen full stretches and one
// column.
TEST(CpuDeconvolution, WideRowsMatchTheReference) {
  for (const Case& c : kWideCases) {
    SCOPED_TRACE(c.name);
    const writer::Graph graph = graphOf(withFloats(c.deconv, c.input), {c.input});
    expectMatchesReference(graph, {.backends = onCpu()});
  }
}

// Uses the same geometries as the float test before it, filled with bytes. The bias stays in all
// cases, and the comparison allows no difference.
TEST(CpuDeconvolution, WideByteRowsEqualTheIntegerFormula) {
  for (const Case& c : kWideCases) {
    SCOPED_TRACE(c.name);
    const Deconvolution deconv = withBytes(c.deconv, c.input);
    const Array input = randomBytes(c.input, 11);
    LiveNet net(graphOfBytes(deconv, c.input));
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectClose(net.outputs()[0],
                byteFormula(deconv, input, net.middleLayer<QenN_DeconvLayer>().pads), 0.0);
  }
}

// Large sums wrap around 2^32 and then meet a bias that wraps them back.
TEST(CpuDeconvolution, ByteSumsWrapAsThirtyTwoBitsDo) {
  // One size goes to a worker and the other to the generic routine, as both have to wrap alike.
  for (const int kernel : {2, 5}) {
    Deconvolution deconv =
        withBytes({.outputs = 1, .kernel = {kernel, kernel}, .stride = {2, 2}}, {1, 200, 2, 2});
    auto& q = *deconv.quantized;
    // With weights of 0 against a zero point of 255 and inputs of 0 against 97, each product is
    // -255 * -97 = 24735, and 200 channels add up to 4947000 for one input pixel.
    std::ranges::fill(q.weights, 0);
    q.weightZeroPoints = {255};
    // Adding 4947000 to this bias gives 2152430647, past the signed range, which wraps to
    // -2142536649.
    q.bias = {std::numeric_limits<int32_t>::max()};
    // Multiplier and shift together divide by 2^32 and round. The wrapped sum gives about -0.499,
    // rounds to 0 and yields 121; the unwrapped one would give about 0.501, round to 1 and yield
    // 122. The test thus tells the two apart by a single step.
    q.multipliers = {1 << 30};
    q.shifts = {62};
    const Array input = generate({1, 200, 2, 2}, [](const Dims&) { return 0.0; });
    LiveNet net(graphOfBytes(deconv, input.dims));
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectClose(net.outputs()[0], byteFormula(deconv, input, {}), 0.0);
  }
}

// Older images take from the heap what newer ones plan; the results are the same to the bit.
TEST(CpuDeconvolution, EveryBuildGivesTheSameBits) {
  // The flag tells which table the row comes from, and so whether it is filled as bytes or as
  // floats. The rows are chosen by index and follow the order of the tables.
  const std::pair<Case, bool> cases[] = {{kFloatCases[1], false},
                                         {kFloatCases[17], false},
                                         {kFloatCases[19], false},
                                         {kByteCases[3], true},
                                         {kByteCases[7], true}};
  for (const auto& [c, bytes] : cases) {
    SCOPED_TRACE(c.name);
    const writer::Graph graph = bytes ? graphOfBytes(withBytes(c.deconv, c.input), c.input)
                                      : graphOf(withFloats(c.deconv, c.input), {c.input});
    const std::vector<Array> inputs = {bytes ? randomBytes(c.input, 3) : randomArray(c.input, 3)};
    std::vector<std::vector<double>> results;
    // The builds lie on both sides of the two steps at 45 and 283, so each change of where scratch
    // memory comes from is crossed once.
    for (const uint32_t build : {44U, 45U, 282U, 283U}) {
      LiveNet net(write(graph, {.build = build}));
      ASSERT_EQ(net.run(inputs), Result::kOk) << build;
      results.push_back(net.outputs()[0].values);
    }
    // The results of the oldest build serve as the measure for the other three. The vectors are
    // compared whole and without tolerance, which also catches a different length.
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << i;
  }
}

// From its build on an image plans in its workspace what older ones take from the heap: the full
// and bordered buffers of the workers from 45, the tap tables and the 8-bit generic regions from
// 283.
TEST(CpuDeconvolution, ImagesPlanTheirScratchFromTheirBuildOn) {
  // Reads the size from the head of the written image without creating a net. The number is
  // returned by value, as the model and its bytes end with the call.
  const auto workspaceOf = [](const writer::Graph& graph, uint32_t build) {
    const writer::Model model = write(graph, {.build = build});
    return reinterpret_cast<const QenN_Net*>(model.image.data())->workspaceSize;
  };
  // The last entry is the first build that plans the scratch of that row. Explicit pads on a 4x4
  // worker need a buffer before the cut, the 5x5 float case a tap table, and the generic byte case
  // its regions.
  const std::tuple<Case, bool, uint32_t> cases[] = {
      {kFloatCases[15], false, 45}, {kFloatCases[7], false, 283}, {kByteCases[6], true, 283}};
  for (const auto& [c, bytes, from] : cases) {
    SCOPED_TRACE(c.name);
    const writer::Graph graph = bytes ? graphOfBytes(withBytes(c.deconv, c.input), c.input)
                                      : graphOf(withFloats(c.deconv, c.input), {c.input});
    // The comparison must be strict. Equal sizes on both sides of the step would mean that the
    // newer build plans nothing more.
    EXPECT_LT(workspaceOf(graph, from - 1), workspaceOf(graph, from));
  }
}

// Init moves every stored offset with the pool of the net's workspace, and leaves the two sizes and
// an offset never planned as they are.
TEST(CpuDeconvolution, InitMovesItsOffsetsWithThePool) {
  const Case& c = kFloatCases[7];
  LiveNet net(graphOf(withFloats(c.deconv, c.input), {c.input}));
  QenN_Net& image = *net.handle();
  // A base of 48 is set by hand so that the expected offsets can be worked out: 24 becomes 72, 40
  // becomes 88, 56 becomes 104, 72 becomes 120 and 88 becomes 136. All five differ, so a field
  // moved twice or confused with another shows.
  image[image.memoryContext.as<QenN_CpuMemCtx>()].poolBase = 48;
  const Op<QenN_DeconvLayer> op(image, image.items(image.layers.middle)[0]);
  QenN_DeConvCpuEnv& env = net.middleEnv<QenN_DeConvCpuEnv>();
  env.main = WorkspaceOffset{24};
  env.unread = WorkspaceOffset{40};
  env.genericFloat = WorkspaceOffset{56};
  env.regionA = WorkspaceOffset{72};
  env.regionASize = 5;
  env.regionB = WorkspaceOffset{88};
  env.regionBSize = 7;
  ASSERT_EQ(env.init(op), Result::kOk);
  EXPECT_EQ(env.main.biased, 72U);
  EXPECT_EQ(env.unread.biased, 88U);
  EXPECT_EQ(env.genericFloat.biased, 104U);
  EXPECT_EQ(env.regionA.biased, 120U);
  EXPECT_EQ(env.regionB.biased, 136U);
  EXPECT_EQ(env.regionASize, 5U);
  EXPECT_EQ(env.regionBSize, 7U);
  // A default offset stands for scratch that was not planned, and it must stay recognizable. If
  // init added the base to it, it would pass for a real place in the pool.
  env.genericFloat = WorkspaceOffset{};
  ASSERT_EQ(env.init(op), Result::kOk);
  EXPECT_FALSE(env.genericFloat);
  // The second init adds the base again, 72 + 48 = 120. The call is therefore not repeatable
  // without effect: it has to run once for each time the offsets are loaded in their stored form.
  EXPECT_EQ(env.main.biased, 120U);
}

TEST(CpuDeconvolution, RunTimeWeightsServeEveryForwardAndStayAsGiven) {
  const Dims input{2, 6, 5, 4};
  const Deconvolution fixed = withFloats({.outputs = 9,
                                          .kernel = {3, 3},
                                          .stride = {2, 2},
                                          .groups = 3,
                                          .pads = {1, 0, 0, 1},
                                          .activation = Activation::kPrelu},
                                         input);
  // The same weights as the input holds them: [input][output of the group][row][column].
  const int ci = 2;
  const int co = 3;
  const Dims weightDims{input.c, co, 3, 3};
  // Translates each place of the input's layout into the stored one. Input 3 with output 1 of its
  // group gives g = 1 and o = 4, and the tap at row 0, column 0 comes from ((4 * 2 + 1) * 3 + 0) *
  // 3 + 0 = 81.
  const Array weights = generate(weightDims, [&](const Dims& p) {
    const int g = p.n / ci;
    const int o = g * co + p.c;
    return double(fixed.weights[((size_t(o) * ci + p.n % ci) * 3 + p.h) * 3 + p.w]);
  });
  // Emptying the weights and adding a second graph input makes the layer take them at run time.
  // Bias and slopes stay with the layer, so the results remain comparable with the fixed version.
  Deconvolution runTime = fixed;
  runTime.weights.clear();
  const writer::Graph graph = graphOf(runTime, {input, weightDims});
  const std::vector<Array> inputs = {randomArray(input, 4), weights};
  const Array expected = evaluate(graphOf(fixed, {input}), inputs)[0];

  LiveNet net(graph);
  // The second round matters as much as the first. Had the forward reordered the weights in place,
  // the first result would still be right and the next one would start from shuffled numbers.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(net.run(inputs), Result::kOk);
    expectClose(net.outputs()[0], expected, 1e-5);
    const LayerView layer(*net.handle(), net.middleLayer<QenN_Layer>());
    // Looks at the weight tensor inside the live net after the run, not at the array passed in.
    // The values are compared exactly, since they must not have been touched at all.
    const TensorView<const float> stored = viewOf<const float>(layer.input(1));
    forEachRow(weightDims, [&](int n, int c, int /*d*/, int y) {
      for (int x = 0; x < weightDims.w; ++x)
        ASSERT_EQ(stored.row(n, c, y)[x], float(weights.at(n, c, y, x)));
    });
  }
}

// A stored image whose numbers the writer would have refused.
template <class Change>
Result resultAfter(const writer::Graph& graph, Change change, const Array& input) {
  // Changes the bytes of the finished image, so the checks of the writer have already passed and
  // the layer has to notice by itself. The op points into the model's own bytes, so it must not be
  // used once the model has been moved into the net.
  writer::Model model = write(graph);
  QenN_Net& stored = *reinterpret_cast<QenN_Net*>(model.image.data());
  Op<QenN_DeconvLayer> op(stored, stored.items(stored.layers.middle)[0]);
  change(op);
  LiveNet net(std::move(model));
  return net.run({&input, 1});
}

TEST(CpuDeconvolution, RefusesWhatItCannotCompute) {
  const Dims size{1, 6, 4, 5};
  const Array input = randomArray(size, 1);
  const Array bytes = randomBytes(size, 1);
  using Change = std::function<void(Op<QenN_DeconvLayer>&)>;
  // Each entry breaks one thing and leaves the rest intact. The base case has 6 channels in and
  // out and 2 groups, so group 4 divides neither count, and one column less leaves too few weights
  // for the 3x3 kernel.
  const std::pair<const char*, Change> changes[] = {
      {"group 0", [](auto& op) { op.layer.group = 0; }},
      {"group 4", [](auto& op) { op.layer.group = 4; }},
      {"kernel 0", [](auto& op) { op.layer.kernel_w = 0; }},
      {"stride 0", [](auto& op) { op.layer.stride_h = 0; }},
      {"dilation 0", [](auto& op) { op.layer.dilation_w = 0; }},
      {"short weights", [](auto& op) { --op.params[0].dims.w; }},
      {"no bias", [](auto& op) { op.layer.bias_term = 1; }},
      {"weights of the other type",
       [](auto& op) {
         // Exchanges the two types instead of setting a fixed one, so the same entry is wrong for
         // the float graph and for the byte graph.
         QenN_DataType& type = op.params[0].dataType;
         type = type == QenN_DataType::kFloat32 ? QenN_DataType::kUint8 : QenN_DataType::kFloat32;
       }},
      {"output of the other type",
       [](auto& op) {
         QenN_DataType& type = op.output().dataType;
         type = type == QenN_DataType::kFloat32 ? QenN_DataType::kUint8 : QenN_DataType::kFloat32;
       }},
  };
  for (const bool asBytes : {false, true}) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(name);
      // No bias at first, so that "no bias" has none to find.
      Deconvolution deconv = {.outputs = 6, .kernel = {3, 3}, .stride = {2, 2}, .groups = 2};
      deconv = asBytes ? withBytes(deconv, size) : withFloats(deconv, size);
      deconv.bias.clear();
      if (asBytes) deconv.quantized->bias.clear();
      const writer::Graph graph = asBytes ? graphOfBytes(deconv, size) : graphOf(deconv, {size});
      const Result result = resultAfter(graph, change, asBytes ? bytes : input);
      EXPECT_EQ(result, Result::kBadArgument) << (asBytes ? "8-bit" : "float");
    }
  }

  // Groups that divide one channel count and not the other, the weights recounted to what the
  // truncated quotients read, so that only the division refuses them.
  struct Uneven {
    // In the first entry, 8 inputs divide by 4 and 6 outputs do not; in the second it is the
    // reverse. The truncated quotients are 8 / 4 = 2 and 6 / 4 = 1 inputs per group, which is why
    // the weights are 6 x 2 and 8 x 1 planes of 3 x 3.
    Dims input;
    int outputs;
    Dims weights;
  };
  for (const Uneven& u :
       {Uneven{{1, 8, 4, 5}, 6, {6, 2, 3, 3}}, Uneven{{1, 6, 4, 5}, 8, {8, 1, 3, 3}}}) {
    for (const bool asBytes : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << u.input.c << " to " << u.outputs << (asBytes ? ", 8-bit" : ""));
      Deconvolution deconv = {
          .outputs = u.outputs, .kernel = {3, 3}, .stride = {2, 2}, .groups = 2};
      deconv = asBytes ? withBytes(deconv, u.input) : withFloats(deconv, u.input);
      deconv.bias.clear();
      if (asBytes) deconv.quantized->bias.clear();
      const writer::Graph graph =
          asBytes ? graphOfBytes(deconv, u.input) : graphOf(deconv, {u.input});
      // The graph is written with 2 groups, which divide both counts, and gets its 4 groups
      // afterwards. Group and weight shape must change together, or the weight count would be
      // refused first.
      const auto regroup = [&](auto& op) {
        op.layer.group = 4;
        op.params[0].dims = u.weights;
      };
      const Array image = asBytes ? randomBytes(u.input, 1) : randomArray(u.input, 1);
      EXPECT_EQ(resultAfter(graph, regroup, image), Result::kBadArgument);
    }
  }

  // Six outputs need six slopes and six bias values. The slopes are the last parameter and the
  // weights the first; each check shortens one array and expects the same refusal.
  Deconvolution prelu = withFloats(
      {.outputs = 6, .kernel = {2, 2}, .stride = {2, 2}, .activation = Activation::kPrelu}, size);
  EXPECT_EQ(resultAfter(
                graphOf(prelu, {size}), [](auto& op) { --op.params.back().dims.n; }, input),
            Result::kBadArgument);
  EXPECT_EQ(resultAfter(
                graphOf(prelu, {size}), [](auto& op) { op.params[1].dims.n = 5; }, input),
            Result::kBadArgument);
  // One slope serves a single output channel only, not six.
  EXPECT_EQ(resultAfter(
                graphOf(prelu, {size}),
                [](auto& op) {
                  op.params.back().dims = {1, 1, 1, 1};
                },
                input),
            Result::kBadArgument);
}

// Tensors changed after create: an output batch other than the input's, which the forward reads
// and writes item by item, and an input of a type that neither half computes.
TEST(CpuDeconvolution, RefusesTensorsChangedAfterCreate) {
  const Dims size{2, 4, 3, 3};
  using Change = void (*)(const Op<QenN_DeconvLayer>&);
  // Going from a batch of 2 to 1 leaves the output smaller than the input. The two changes expect
  // different results: a contradiction between tensors is a bad argument, a type that is not
  // computed is unsupported.
  const std::pair<Change, Result> changes[] = {
      {[](const Op<QenN_DeconvLayer>& op) { --op.output().dims.n; }, Result::kBadArgument},
      {[](const Op<QenN_DeconvLayer>& op) { op.input().dataType = QenN_DataType::kFloat16; },
       Result::kUnsupported},
  };
  for (const bool asBytes : {false, true}) {
    for (const auto& [change, expected] : changes) {
      SCOPED_TRACE(testing::Message() << (asBytes ? "8-bit, " : "float, ") << toInt(expected));
      Deconvolution deconv = {.outputs = 2, .kernel = {2, 2}, .stride = {2, 2}};
      deconv = asBytes ? withBytes(deconv, size) : withFloats(deconv, size);
      LiveNet net(asBytes ? graphOfBytes(deconv, size) : graphOf(deconv, {size}));
      const Array input = asBytes ? randomBytes(size, 4) : randomArray(size, 4);
      // A run must succeed before anything is changed. It shows that the net was sound, so the
      // refusal below comes from the change.
      ASSERT_EQ(net.run({&input, 1}), Result::kOk);
      QenN_Net& image = *net.handle();
      const Op<QenN_DeconvLayer> op(image, image.items(image.layers.middle)[0]);
      change(op);
      // Calls the forward of the live layer directly, with no new create or reshape in between, so
      // what refuses the tensors is the forward's own check.
      EXPECT_EQ(net.middleEnv<QenN_DeConvCpuEnv>().forward(op), expected);
    }
  }
}

// The 8-bit generic route counts its two regions; the writer gives them exactly what it takes.
TEST(CpuDeconvolution, TheGenericByteRegionsArePlannedToTheByte) {
  const Case& c = kByteCases[7];
  const writer::Graph graph = graphOfBytes(withBytes(c.deconv, c.input), c.input);
  const Array input = randomBytes(c.input, 2);
  const auto env = [](auto& op) -> QenN_DeConvCpuEnv& {
    // The layer stores a position for its env inside the image, which the net resolves. The word
    // template is required because op has a deduced type in this lambda.
    return op.net[op.layer.base.env.template as<QenN_DeConvCpuEnv>()];
  };
  // The untouched image comes first as the control. Together with the two refusals it proves the
  // sizes exact: as planned they suffice, and one less in either region does not.
  EXPECT_EQ(resultAfter(
                graph, [](auto& /*op*/) {}, input),
            Result::kOk);
  EXPECT_EQ(resultAfter(
                graph, [&](auto& op) { --env(op).regionASize; }, input),
            Result::kNoMemory);
  EXPECT_EQ(resultAfter(
                graph, [&](auto& op) { --env(op).regionBSize; }, input),
            Result::kNoMemory);
}

// The right shape is 4 x 2 x 3 x 3, or 72 values. Two of the refused shapes, 4 x 2 x 1 x 9 and 4 x
// 1 x 6 x 3, hold 72 as well, so comparing the count alone would let them through.
TEST(CpuDeconvolution, RunTimeWeightsMustHaveTheKernelsShape) {
  const Dims input{1, 4, 3, 3};
  const Deconvolution deconv = {.outputs = 2, .kernel = {3, 3}, .stride = {2, 2}};
  const Array image = randomArray(input, 1);
  // Planes of 1 x 9, of 6 x 3 (the kernel's width, twice its height), too few, and all in one.
  for (const Dims& weights :
       {Dims{4, 2, 1, 9}, Dims{4, 1, 6, 3}, Dims{4, 2, 3, 2}, Dims{1, 8, 3, 3}}) {
    const writer::Graph graph = graphOf(deconv, {input, weights});
    LiveNet net(graph);
    const Result result = net.run(std::array{image, randomArray(weights, 2)});
    // A batch of 1 marks the one accepted shape, the 8 planes of 3 x 3 held in a single item. Any
    // further shape in the list needs this condition looked at again.
    EXPECT_EQ(result, weights.n == 1 ? Result::kOk : Result::kBadArgument) << weights.w;
  }
}

TEST(CpuDeconvolution, EightBitLayersTakeTheirWeightsFromParams) {
  const Dims input{1, 4, 3, 3};
  const Deconvolution deconv = withBytes({.outputs = 2, .kernel = {2, 2}, .stride = {2, 2}}, input);
  writer::Graph graph;
  const writer::Format bytes{.dataType = QenN_DataType::kUint8};
  // The second input has the shape that fits, 4 inputs by 2 outputs of 2 x 2, so its shape is no
  // ground for the refusal. It comes while the image is written, before a net exists.
  graph.output(
      graph.add(deconv, {graph.input(input, bytes), graph.input({4, 2, 2, 2}, bytes)}, bytes));
  EXPECT_THROW(write(graph), writer::Error);
}

// Called on its own, the generic float routine cuts its result too, and checks what it divides by
// and where it writes.
TEST(GenericDeconvolution, CutsItsResultAndChecksItsArguments) {
  const Dims size{1, 2, 3, 4};
  const Deconvolution deconv = withFloats({.outputs = 2,
                                           .kernel = {3, 3},
                                           .stride = {2, 2},
                                           .pads = {1, 0, 0, 1},
                                           .outputPadding = {0, 2, 1, 0},
                                           .padValue = 0.5F},
                                          size);
  const Array input = randomArray(size, 6);
  const Array expected = evaluate(graphOf(deconv, {size}), {&input, 1})[0];
  const Dims& out = expected.dims;
  // The full result is 7 x 9. Rows lose 1 and gain 1, columns lose 1 and gain 2, which gives 7 x
  // 10: the output is wider than the full result although it is cut.
  ASSERT_EQ(out, (Dims{1, 2, 7, 10}));

  std::vector<float> in(2 * 12);
  // Called for its side effect: the lambda stores each value into the flat buffer and the array
  // that generate returns is dropped. The planes lie 12 floats apart, 3 rows of 4.
  generate(size, [&](const Dims& p) { return in[p.c * 12 + p.h * 4 + p.w] = float(input[p]); });
  const int outPlane = out.h * out.w;  // a multiple of 4
  // Starting from NaN makes an output position that the routine leaves unwritten stand out, where
  // a zero might pass for a result.
  std::vector<float> output(2 * outPlane, std::nanf(""));
  // The full plane has 7 * 9 = 63 values and is given 64. The same distance is passed to the cut
  // further down.
  std::vector<float> full(2 * 64, std::nanf(""));
  const DeconvFloatPlanes planes{in.data(), 2, 3, 4, 12, output.data(), 2, out.h, out.w, outPlane};
  const DeconvGeometry geometry{3, 3, 2, 2, 1, 1, 1};
  const DeconvWindow window{deconv.pads, deconv.outputPadding, deconv.padValue};
  ASSERT_EQ(mf_QenN_DeConv_C_FL(planes, geometry, 1, deconv.weights.data(), deconv.bias.data(),
                                window, full.data(), nullptr),
            Result::kOk);
  const Array actual = generate(
      out, [&](const Dims& p) { return double(output[p.c * outPlane + p.h * out.w + p.w]); });
  expectClose(actual, expected, 1e-6);

  DeconvGeometry threeGroups = geometry;
  threeGroups.group = 3;
  EXPECT_EQ(mf_QenN_DeConv_C_FL(planes, threeGroups, 1, deconv.weights.data(), deconv.bias.data(),
                                window, full.data(), nullptr),
            Result::kBadArgument);
  // The window has something to cut, so the uncut result needs a buffer of its own. Without one
  // the routine gives up with -1, and callers have to expect that value besides the named results.
  EXPECT_EQ(mf_QenN_DeConv_C_FL(planes, geometry, 1, deconv.weights.data(), deconv.bias.data(),
                                window, nullptr, nullptr),
            static_cast<Result>(-1));
  // Output channels that the groups do not divide, though the input channels they do.
  DeconvFloatPlanes threeOutputs = planes;
  // Just the count is raised; the buffer still holds two channels. The refusal has to come before
  // the first write.
  threeOutputs.outC = 3;
  DeconvGeometry twoGroups = geometry;
  twoGroups.group = 2;
  EXPECT_EQ(mf_QenN_DeConv_C_FL(threeOutputs, twoGroups, 1, deconv.weights.data(),
                                deconv.bias.data(), window, full.data(), nullptr),
            Result::kBadArgument);
  // And input channels that they do not divide, though the output channels they do.
  DeconvFloatPlanes threeInputs = planes;
  threeInputs.inC = 3;
  EXPECT_EQ(mf_QenN_DeConv_C_FL(threeInputs, twoGroups, 1, deconv.weights.data(),
                                deconv.bias.data(), window, full.data(), nullptr),
            Result::kBadArgument);

  // Without a window to cut, the output must have the full size that the routine writes.
  DeconvFloatPlanes shortPlanes = planes;
  // The full size is 7 x 9, so the width is right and the height is one row short. No cut and no
  // buffer are given, which means that the routine would write straight into the output.
  shortPlanes.outH = 6;
  shortPlanes.outW = 9;
  EXPECT_EQ(mf_QenN_DeConv_C_FL(shortPlanes, geometry, 1, deconv.weights.data(), deconv.bias.data(),
                                {}, nullptr, nullptr),
            Result::kBadArgument);

  // A cut whose destination is a row short of the window, or has fewer or more channels, copies
  // nothing.
  std::vector<float> shortOutput(output.size(), -3.0F);
  const QenN_CutBorderParam_FL shortCut{
      full.data(), 2, 7, 9, 64, shortOutput.data(), 2, out.h - 1, out.w, outPlane, window};
  EXPECT_EQ(mf_QenN_CutBorder3D_Neon_FL(&shortCut), Result::kBadArgument);
  QenN_CutBorderParam_FL oneChannel = shortCut;
  // The height is put right first, so the channel count is the one thing left to refuse. The next
  // copy is taken from this one and not from shortCut for the same reason.
  oneChannel.destinationH = out.h;
  oneChannel.destinationC = 1;
  EXPECT_EQ(mf_QenN_CutBorder3D_Neon_FL(&oneChannel), Result::kBadArgument);
  QenN_CutBorderParam_FL threeChannels = oneChannel;
  threeChannels.destinationC = 3;
  EXPECT_EQ(mf_QenN_CutBorder3D_Neon_FL(&threeChannels), Result::kBadArgument);
  EXPECT_EQ(shortOutput, std::vector<float>(output.size(), -3.0F));

  // The 8-bit routine takes its table and block from its caller.
  const std::vector<uint8_t> bytes(2 * 8 * 3, 1);
  std::vector<uint8_t> result(2 * 16 * 7);
  // Rows lie wider apart than they are long: 4 bytes in rows of 8, and 9 bytes in rows of 16.
  // Planes are 3 * 8 = 24 and 7 * 16 = 112 bytes apart.
  const DeconvBytePlanes bytePlanes{bytes.data(), 2, 3, 4, 8, 24, result.data(), 2, 7, 9, 16, 112};
  std::vector<int32_t> table(9);
  // The table has one entry for each of the 9 taps, and the block gets the size that the kernels'
  // own function asks for. Each is then withheld in turn and must give kNoMemory.
  std::vector<uint8_t> block(deconvBlockBytes(bytePlanes, geometry, false));
  const DeconvQuantization quantization{0, 0, 0, 8, 1};
  const std::vector<uint8_t> weights(2 * 2 * 9, 2);
  EXPECT_EQ(mf_QenN_DeConv_C_Qua(bytePlanes, geometry, 0, weights.data(), nullptr, {}, quantization,
                                 table.data(), block.data()),
            Result::kOk);
  EXPECT_EQ(mf_QenN_DeConv_C_Qua(bytePlanes, geometry, 0, weights.data(), nullptr, {}, quantization,
                                 nullptr, block.data()),
            Result::kNoMemory);
  EXPECT_EQ(mf_QenN_DeConv_C_Qua(bytePlanes, geometry, 0, weights.data(), nullptr, {}, quantization,
                                 table.data(), nullptr),
            Result::kNoMemory);
  DeconvBytePlanes shortBytes = bytePlanes;
  shortBytes.outH = 6;
  EXPECT_EQ(mf_QenN_DeConv_C_Qua(shortBytes, geometry, 0, weights.data(), nullptr, {}, quantization,
                                 table.data(), block.data()),
            Result::kBadArgument);
}

// The stand-alone reorder of run-time weights: [input][output of the group][taps] to the stored
// [output of the group][input of the group][taps], group by group.
TEST(GenericDeconvolution, ReordersRunTimeWeightsGroupByGroup) {
  constexpr int kGroups = 2, kOutputs = 3, kInputs = 2, kTaps = 2;  // taps of 1 x 2
  std::vector<float> source(kGroups * kInputs * kOutputs * kTaps);
  // Each source value is its own index, so a value found in the result tells where it was read.
  // There are 24 of them, which fit a byte, and the fill values -1 and 255 do not occur among
  // them.
  for (size_t i = 0; i < source.size(); ++i) source[i] = float(i);
  std::vector<float> floats(source.size(), -1.0F);
  mf_QenN_Transpose_for_Dynamic_Weight_FL(source.data(), floats.data(), kGroups, kOutputs, kInputs,
                                          1, kTaps);
  std::vector<uint8_t> bytes(source.size(), 255);
  const std::vector<uint8_t> byteSource(source.begin(), source.end());
  mf_QenN_Transpose_for_Dynamic_Weight_U8(byteSource.data(), bytes.data(), kGroups, kOutputs,
                                          kInputs, 1, kTaps);
  size_t at = 0;
  for (int g = 0; g < kGroups; ++g) {
    for (int o = 0; o < kOutputs; ++o) {
      for (int i = 0; i < kInputs; ++i) {
        for (int t = 0; t < kTaps; ++t, ++at) {
          // For group 1, output 2, input 0 and tap 1 the source index is ((2 + 0) * 3 + 2) * 2 + 1
          // = 17, and it has to arrive at position 21. The loops run in the stored order, so at
          // simply counts up.
          const float expected = float(((g * kInputs + i) * kOutputs + o) * kTaps + t);
          ASSERT_EQ(floats[at], expected) << at;
          ASSERT_EQ(bytes[at], uint8_t(expected)) << at;
        }
      }
    }
  }
}

// A strided worker writes its start value over the whole plane stride, past the full size too.
TEST(FloatDeconvolutionWorkers, StartEveryPlaneOverItsWholeStride) {
  const std::vector<float> input = {1, 2, 3, 4};  // one channel of 1 x 4
  for (const bool withBias : {false, true}) {
    // Kernel equals stride in both workers, so the copies of the kernel do not overlap and each
    // position gets at most one product.
    for (const auto& [kernel, run] :
         {std::pair{2, &mf_QenN_DeConv2x2s2_Neon_FL}, std::pair{8, &mf_QenN_DeConv8x8s8_Neon_FL}}) {
      const std::vector<float> weights(size_t(2) * kernel * kernel, 0.5F);
      const std::vector<float> bias = {-1.5F, 2.5F};
      const int fullW = 4 * kernel;
      const int full = kernel * fullW;
      // Eight floats more than the full size needs, so there is a tail that no product reaches and
      // that shows the start value alone.
      const int plane = full + 8;
      std::vector<float> output(2 * plane, std::nanf(""));
      const QenN_DeConvKnlParam_FL param{input.data(),
                                         1,
                                         1,
                                         4,
                                         4,
                                         output.data(),
                                         2,
                                         uint32_t(kernel),
                                         uint32_t(fullW),
                                         plane,
                                         weights.data(),
                                         bias.data(),
                                         withBias ? 1U : 0U,
                                         nullptr};
      run(&param);
      for (int oc = 0; oc < 2; ++oc) {
        const float start = withBias ? bias[oc] : 0.0F;
        for (int i = 0; i < plane; ++i) {
          // With the 2x2 worker, position 11 lies in column 11 % 8 = 3, which input column 3 / 2 =
          // 1 covers. Its value 2 times 0.5 is added to the start: -1.5 + 1 = -0.5. All these
          // numbers are exact in a float.
          const float expected = i < full ? start + 0.5F * input[(i % fullW) / kernel] : start;
          ASSERT_EQ(output[oc * plane + i], expected) << kernel << " " << oc << " " << i;
        }
      }
    }
  }
}

// The float border maker that the gathering workers use: both border types, and what it refuses.
TEST(FloatBorderMaker, SurroundsPlanesWithAValueOrTheirEdge) {
  // Two planes of 2 x 3, 8 floats apart; the border 1 above, 2 left, 0 below, 1 right.
  const std::vector<float> source = {1, 2, 3, 4, 5, 6, -1, -1, 7, 8, 9, 10, 11, 12};
  // The bordered planes have 3 rows of 6, or 18 values, and lie 20 apart, which leaves a gap of
  // two behind each.
  std::vector<float> destination(2 * 20, -9.0F);
  QenN_MakeBorderParam_FL param{source.data(),     2, 2, 3, 8, 0, 1, 2, 0, 1, 0.5F, 20,
                                destination.data()};
  ASSERT_EQ(mf_QenN_MakeBorder3D_Neon_FL(&param), 0);
  const float h = 0.5F, u = -9.0F;  // the pad value, and what the gap behind a plane keeps
  EXPECT_EQ(destination,
            (std::vector<float>{h, h, h, h, h, h, h, h, 1, 2, 3, h, h, h, 4,  5,  6,  h, u, u,
                                h, h, h, h, h, h, h, h, 7, 8, 9, h, h, h, 10, 11, 12, h, u, u}));

  // Type 1 repeats the nearest edge value, so a left border of 2 holds the first value of its row
  // twice and the row above copies the first source row, corners included. The pad value plays no
  // part.
  param.borderType = 1;
  ASSERT_EQ(mf_QenN_MakeBorder3D_Neon_FL(&param), 0);
  EXPECT_EQ(std::vector<float>(destination.begin(), destination.begin() + 20),
            (std::vector<float>{1, 1, 1, 2, 3, 3, 1, 1, 1, 2, 3, 3, 4, 4, 4, 5, 6, 6, u, u}));

  // A constant border of 2 round a single value.
  std::vector<float> square(28, u);
  const float one = 3.0F;
  const QenN_MakeBorderParam_FL around{&one, 1, 1, 1, 4, 0, 2, 2, 2, 2, 0.0F, 28, square.data()};
  ASSERT_EQ(mf_QenN_MakeBorder3D_Neon_FL(&around), 0);
  // The bordered plane is 5 x 5, and index 12 is its middle, row 2 and column 2.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(square[i], i == 12 ? 3.0F : 0.0F) << i;
  EXPECT_EQ(square[25], u);

  // Nothing to do, and refusals: the destination stays as it was.
  std::fill(destination.begin(), destination.end(), u);
  // Each change works on a fresh copy of param, so the changes do not add up. The border type is
  // still 1 from the step above.
  const auto withChange = [&](auto change) {
    QenN_MakeBorderParam_FL changed = param;
    change(changed);
    return mf_QenN_MakeBorder3D_Neon_FL(&changed);
  };
  using P = QenN_MakeBorderParam_FL;
  // The bottom pad is 0 already, so no border remains. The call reports success without copying
  // the planes, so a caller cannot count on the destination being filled when there is no border.
  EXPECT_EQ(withChange([](P& q) { q.padTop = q.padLeft = q.padRight = 0; }), 0);
  EXPECT_EQ(withChange([](P& q) { q.channels = 0; }), 0);
  EXPECT_EQ(withChange([](P& q) { q.borderType = 2; }), 2);
  EXPECT_EQ(withChange([](P& q) { q.padBottom = -1; }), 2);
  EXPECT_EQ(withChange([](P& q) { q.source = nullptr; }), 100);
  EXPECT_EQ(withChange([](P& q) { q.destination = nullptr; }), 100);
  EXPECT_EQ(destination, std::vector<float>(40, u));
}

// The 8-bit border maker of the gathering workers: both border types, and what it leaves alone.
TEST(ByteBorderMaker, SurroundsPlanesWithAByteOrTheirEdge) {
  // Two planes of 2 x 3 in rows 4 bytes apart; destinations of 4 x 5 in rows 8 apart, the source
  // at row 1, column 1.
  const std::vector<uint8_t> source = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  constexpr uint8_t u = 99;  // what the destination held, and keeps behind each row
  std::vector<uint8_t> destination(2 * 32, u);
  // Unlike the float maker, this one takes the size of the destination and the place of the source
  // in it. The lower and right borders follow: 4 - 1 - 2 = 1 row and 5 - 1 - 3 = 1 column.
  const QenN_MakeBorderParam_Qua param{
      source.data(), 2, 2, 3, 4, destination.data(), 2, 4, 5, 8, 1, 1, 50, 0};
  const auto run = [&](auto change) {
    QenN_MakeBorderParam_Qua changed = param;
    change(changed);
    return mf_QenN_MakeBorder3D_neon_qua(&changed);
  };
  using P = QenN_MakeBorderParam_Qua;
  const uint8_t h = 50;
  ASSERT_EQ(run([](P&) {}), 0);
  // Looks at the second plane, so the step from plane to plane is tested along with the border.
  EXPECT_EQ(std::vector<uint8_t>(destination.begin() + 32, destination.end()),
            (std::vector<uint8_t>{h, h,  h,  h,  h, u, u, u, h, 7, 8, 9, h, u, u, u,
                                  h, 10, 11, 12, h, u, u, u, h, h, h, h, h, u, u, u}));
  ASSERT_EQ(run([](P& p) { p.borderType = 1; }), 0);
  EXPECT_EQ(std::vector<uint8_t>(destination.begin(), destination.begin() + 32),
            (std::vector<uint8_t>{1, 1, 2, 3, 3, u, u, u, 1, 1, 2, 3, 3, u, u, u,
                                  4, 4, 5, 6, 6, u, u, u, 4, 4, 5, 6, 6, u, u, u}));

  // Nothing to do, a type it does not know, and refusals: the destination stays as it was.
  std::ranges::fill(destination, u);
  // Equal sizes count as nothing to do, although the top and left offsets are still 1 here. The
  // planes are not copied in this case either.
  EXPECT_EQ(run([](P& p) { p.destinationH = 2, p.destinationW = 3; }), 0);
  EXPECT_EQ(run([](P& p) { p.sourceC = p.destinationC = 0; }), 0);
  // An unknown type returns 0 here, where the float maker returns 2. The return value alone does
  // not tell a caller that the border was made.
  EXPECT_EQ(run([](P& p) { p.borderType = 2; }), 0);
  // Channel counts that differ give -1, and a source that does not fit gives 2. In the lines
  // below, column 1 + 3 exceeds a width of 3, and row 3 + 2 exceeds a height of 4.
  EXPECT_EQ(run([](P& p) { p.destinationC = 1; }), -1);
  EXPECT_EQ(run([](P& p) { p.destinationW = 3; }), 2);  // no room on the right
  EXPECT_EQ(run([](P& p) { p.padTop = 3; }), 2);        // below the destination
  EXPECT_EQ(run([](P& p) { p.borderType = 1, p.destinationW = 3; }), 2);
  EXPECT_EQ(destination, std::vector<uint8_t>(64, u));
}

}  // namespace
}  // namespace zephyl::nn::test
