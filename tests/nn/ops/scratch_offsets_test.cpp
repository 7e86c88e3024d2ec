// Scratch offsets are stored words. One that names the block of the layer's own input or output,
// or two blocks of one OpEnv that name one range, would have the scratch written over what the
// layer reads or over itself: the forward gives 2 and leaves the outputs as they were filled.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "netwriter/ops/arithmetic.h"
#include "netwriter/ops/color.h"
#include "netwriter/ops/conv3d.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/ops/deconvolution.h"
#include "netwriter/ops/norm.h"
#include "netwriter/ops/pooling.h"
#include "netwriter/ops/resample.h"
#include "netwriter/ops/softmax.h"
#include "nn/ops/color/crop_cpu.h"
#include "nn/ops/convolution/convolution_cpu.h"
#include "nn/ops/deconvolution/deconvolution_cpu.h"
#include "nn/ops/elementwise/arithmetic.h"
#include "nn/ops/norm/instance_norm.h"
#include "nn/ops/norm/softmax.h"
#include "nn/ops/pooling/pooling_cpu.h"
#include "nn/ops/resample/resize_bilinear_cpu.h"
#include "nn/ops/volume/conv3d.h"
#include "nn/support/net_tester.h"
#include "nn/support/reference.h"

namespace zephyl::nn::test {
namespace {

// A zero point other than 0, so that the 8-bit rows do not run on the trivial case.
const writer::Format kBytes = {.dataType = QenN_DataType::kUint8, .zeroPoint = 3};

// The OpEnv's scratch offsets, as the image holds them after create.
struct Offsets {
  // Compared before `of` is called, because `of` reads the layer's OpEnv as this class, and on
  // another class its fields would be other words.
  ClassId env;  // the OpEnv that the writer must have chosen
  std::function<std::vector<WorkspaceOffset*>(QenN_Net&, QenN_Layer&)> of;
};

// Takes a pointer to a member that is either one offset or an array of them, and turns both into a
// list. The pointers lead into the net's image, so a write through them changes what the next
// forward reads; they must not outlive the net.
template <class Env, class Field>
Offsets offsetsOf(Field field) {
  return {
      Env::kClassId, [field](QenN_Net& net, QenN_Layer& layer) {
        auto& env = net[layer.env.as<Env>()];
        std::vector<WorkspaceOffset*> found;
        // The branch is chosen at compile time, since a single offset cannot be looped over.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(env.*field)>, WorkspaceOffset>) {
          found.push_back(&(env.*field));
        } else {
          for (WorkspaceOffset& offset : env.*field) found.push_back(&offset);
        }
        return found;
      }};
}

// The operator between two 2x2 max poolings of stride 1, so that its input and output are
// activations of the workspace; the operator is the second middle layer.
template <class Piece>
writer::Graph between(const Piece& piece, const Dims& input, const writer::Format& format = {}) {
  // Each pooling takes one off height and width: an input of 9 x 11 reaches the operator as 8 x
  // 10. Sizes in the table are those before the first pooling.
  const writer::Pooling pool{.window = {2, 2, 1, 1}};
  writer::Graph graph;
  const writer::Value first = graph.add(pool, graph.input(input, format), format);
  graph.output(graph.add(pool, graph.add(piece, first, format), format));
  return graph;
}

// The first factor is widened so that the whole product is computed as size_t. Values stay within
// 0.5 of zero, on which the byte codes below rely.
std::vector<float> filters(int outputs, int inputs, int taps) {
  return randomValues(static_cast<size_t>(outputs) * inputs * taps, 7, 0.5F);
}

struct Row {
  const char* name;
  writer::Graph graph;
  // Counted from 0: `between` puts its operator at 1, behind the first pooling, and a graph
  // without that pooling has it at 0.
  size_t layer;  // among the middle layers
  Offsets offsets;
  bool inputInWorkspace = true;  // false where the caller's buffer is lent to the input
};

// One row for each scratch field under test. Some operators appear more than once because stride,
// dilation or data type leads to another OpEnv or another field.
std::vector<Row> rows() {
  const writer::Convolution convolution{.outputs = 4,
                                        .kernel = {3, 3},
                                        .stride = {1, 1},
                                        .pads = {1, 1, 1, 1},
                                        .weights = filters(4, 3, 9)};
  const QenN_CropResizeParams crop{1, 2, 8, 10, 0, 0, 7, 5};
  std::vector<Row> table;
  table.push_back(
      {"pooling",
       between(writer::Pooling{.window = {3, 3, 2, 2}, .pads = {1, 1, 1, 1}}, {2, 3, 9, 11}), 1,
       offsetsOf<QenN_PoolingCpuEnv>(&QenN_PoolingCpuEnv::ws_offset)});
  table.push_back({"8-bit pooling",
                   between(writer::Pooling{.window = {3, 3, 2, 2}, .pads = {1, 1, 1, 1}},
                           {2, 3, 9, 11}, kBytes),
                   1, offsetsOf<QenN_PoolingCpuEnv>(&QenN_PoolingCpuEnv::ws_offset)});
  table.push_back({"bilinear resize", between(writer::ResizeBilinear{}, {1, 2, 5, 6}), 1,
                   offsetsOf<QenN_ResizeBilinearCpuEnv>(&QenN_ResizeBilinearCpuEnv::builtTable)});
  table.push_back({"softmax", between(writer::Softmax{Dims::kC}, {2, 3, 5, 7}), 1,
                   offsetsOf<QenN_SoftmaxCpuEnv>(&QenN_SoftmaxCpuEnv::scratch)});
  table.push_back({"instance norm", between(writer::InstanceNorm{}, {2, 5, 4, 7}), 1,
                   offsetsOf<QenN_InstanceNormCpuEnv>(&QenN_InstanceNormCpuEnv::scratch)});
  table.push_back({"max-select norm", between(writer::MaxSelectNorm{0.125F, 0.5F}, {2, 4, 5, 6}), 1,
                   offsetsOf<QenN_MaxSelectNormCpuEnv>(&QenN_MaxSelectNormCpuEnv::scratch)});
  table.push_back({"deconvolution",
                   between(writer::Deconvolution{.outputs = 3,
                                                 .kernel = {3, 3},
                                                 .stride = {2, 2},
                                                 .pads = {1, 1, 1, 1},
                                                 .weights = filters(3, 2, 9)},
                           {1, 2, 5, 6}),
                   1, offsetsOf<QenN_DeConvCpuEnv>(&QenN_DeConvCpuEnv::main)});
  // Same OpEnv class as the row above, but this kernel and stride use the scratch of the generic
  // path, so another field is patched.
  table.push_back({"generic deconvolution",
                   between(writer::Deconvolution{.outputs = 3,
                                                 .kernel = {2, 3},
                                                 .stride = {3, 2},
                                                 .pads = {1, 1, 1, 1},
                                                 .weights = filters(3, 2, 6)},
                           {1, 2, 5, 6}),
                   1, offsetsOf<QenN_DeConvCpuEnv>(&QenN_DeConvCpuEnv::genericFloat)});
  table.push_back({"cached convolution", between(convolution, {2, 3, 7, 9}), 1,
                   offsetsOf<QenN_ConvCachedEnv>(&QenN_ConvCachedEnv::scratch)});
  // Dilation leads to another OpEnv class. Pads of 2 keep the size, as a 3 x 3 kernel with
  // dilation 2 spans 5 x 5.
  writer::Convolution dilated = convolution;
  dilated.dilation = {2, 2};
  dilated.pads = {2, 2, 2, 2};
  table.push_back({"dilated convolution", between(dilated, {2, 3, 7, 9}), 1,
                   offsetsOf<mf_QenN_Conv_OpEnv>(&mf_QenN_Conv_OpEnv::scratch)});
  writer::Convolution byteConvolution = convolution;
  // The filters are given as bytes below, so the float ones are dropped from the copy.
  byteConvolution.weights.clear();
  std::vector<uint8_t> codes;
  // With values within 0.5 of zero the codes run from 64 to 191 and fit a byte; a filter value of
  // 0 becomes 128, the zero point given below.
  for (const float value : filters(4, 3, 9))
    codes.push_back(static_cast<uint8_t>(128 + 127 * value));
  byteConvolution.quantized = writer::QuantizedFilters{.weights = codes,
                                                       .bias = std::vector<int32_t>(4, 1000),
                                                       .weightZeroPoints = {128},
                                                       .multipliers = {1 << 30},
                                                       .shifts = {31}};
  table.push_back({"8-bit cached convolution", between(byteConvolution, {2, 3, 7, 9}, kBytes), 1,
                   offsetsOf<QenN_ConvCachedEnv>(&QenN_ConvCachedEnv::scratch)});
  writer::Convolution byteDilated = byteConvolution;
  byteDilated.dilation = {2, 2};
  byteDilated.pads = {2, 2, 2, 2};
  table.push_back({"8-bit dilated convolution", between(byteDilated, {2, 3, 7, 9}, kBytes), 1,
                   offsetsOf<mf_QenN_Conv_OpEnv>(&mf_QenN_Conv_OpEnv::scratch)});
  // Stands alone, without the 2-D poolings around it, hence the layer index of 0. Its input and
  // output are still expected in the workspace, which startOf checks.
  table.push_back({"3-D convolution",
                   graphOf(writer::Conv3D{.outputs = 2,
                                          .pads = {{1, 1}, {1, 1}, {1, 1}},
                                          .weights = filters(2, 2, 27)},
                           {{1, 2, 5, 6, 4}}),
                   0, offsetsOf<QenN_Conv3DCpuEnv>(&QenN_Conv3DCpuEnv::scratch)});
  {
    // The crop reads an NV21 image directly, so it is the first layer and its input is the
    // caller's buffer. Only the output, which the pooling reads, lies in the workspace, and the
    // row says so with its last field.
    writer::Graph graph;
    const writer::Value nv21 = graph.input({1, 2, 12, 14}, {kBytes.dataType, Layout::kNv21});
    const writer::Value rgb =
        graph.add(writer::CropColorLayer<89>{{crop}}, nv21, {kBytes.dataType});
    graph.output(graph.add(writer::Pooling{.window = {2, 2, 1, 1}}, rgb, {kBytes.dataType}));
    table.push_back({"crop and resize", std::move(graph), 0,
                     offsetsOf<QenN_CropColorCpuEnv<89>>(&QenN_CropColorCpuEnv<89>::scratch),
                     false});
  }
  return table;
}

// Where in the workspace `tensor` begins; it must lie there.
size_t startOf(QenN_Net& net, const QenN_Tensor& tensor) {
  // The test asks for this after a first run. The result is a plain byte offset from the
  // workspace's start, without the bias that a stored offset carries.
  const auto* data = static_cast<const std::byte*>(tensor.data.get());
  EXPECT_TRUE(data >= net.workspace() && data < net.workspace() + net.workspaceSize);
  return static_cast<size_t>(data - net.workspace());
}

// Sets `offset` to the last start at or before `start` from which its block still fits before
// the workspace's end, which is refused with 1 before anything is written. The block then covers
// `start` unless the tensor begins in the workspace's last 16 bytes.
void placeOver(LiveNet& net, const Row& row, WorkspaceOffset& offset, size_t start) {
  // Tries a start by storing it and running the whole net. Any result but kNoMemory counts as a
  // fit, also the refusal that the test is after, so the offset stays patched with the last start
  // tried.
  const auto fits = [&](size_t at) {
    offset.biased = static_cast<uint32_t>(at + kOffsetBias);
    return net.run(randomInputs(row.graph)) != Result::kNoMemory;
  };
  if (fits(start)) return;
  // During the search a block at `low` fits and one at `high` does not; the early return above has
  // ruled out that `start` itself fits.
  size_t low = 0;  // the area's start holds any planned block
  size_t high = start;
  while (high - low > kScratchAlignment) {
    const size_t middle = (low + high) / 2 / kScratchAlignment * kScratchAlignment;
    // Rounding down can give `low` again while the gap is still above one step. With steps of 16,
    // low 80 and high 100 give 90, rounded to 80, and without this exit the loop would not end.
    if (middle <= low) break;
    (fits(middle) ? low : high) = middle;
  }
  // The last start tried may have been one that did not fit, so the best one is stored again.
  offset.biased = static_cast<uint32_t>(low + kOffsetBias);
}

TEST(ScratchOffsets, ScratchNeverSharesTheLayersTensorsOrItsOtherBlock) {
  enum class Place { kInput, kOutput, kOtherBlock };
  for (const Row& row : rows()) {
    // A new net for each place, since the patched offset would otherwise carry over into the next
    // case.
    for (const Place place : {Place::kInput, Place::kOutput, Place::kOtherBlock}) {
      SCOPED_TRACE(testing::Message() << row.name << ", on the "
                                      << (place == Place::kInput    ? "input"
                                          : place == Place::kOutput ? "output"
                                                                    : "other block"));
      LiveNet net(row.graph);
      // The untouched image has to run first: only then can the later refusal be put down to the
      // changed offset.
      ASSERT_EQ(net.run(randomInputs(row.graph)), Result::kOk);
      QenN_Net& image = *net.handle();
      QenN_Layer& layer = net.middleLayer<QenN_Layer>(row.layer);
      if (net.middleEnvClass(row.layer) != row.offsets.env) {
        // Recorded as a failure and skipped, so the remaining rows are still tested.
        ADD_FAILURE() << "the writer chose OpEnv " << net.middleEnvClass(row.layer);
        continue;
      }
      const std::vector<WorkspaceOffset*> offsets = row.offsets.of(image, layer);
      if (place == Place::kOtherBlock) {
        // An OpEnv with a single scratch block has no second one to collide with.
        if (offsets.size() < 2) continue;
        *offsets[1] = *offsets[0];
      } else {
        // A buffer lent by the caller lies outside the workspace, where no scratch offset can
        // reach it.
        if (place == Place::kInput && !row.inputInWorkspace) continue;
        TensorRefs& list = place == Place::kInput ? layer.inputs : layer.outputs;
        // Only the first block is moved, over the first tensor of the list. placeOver ends on a
        // start that fits, so the run below cannot stop at the memory check instead.
        placeOver(net, row, *offsets[0], startOf(image, image[image.items(list)[0]]));
      }
      EXPECT_EQ(net.run(randomInputs(row.graph)), Result::kBadArgument);
      // The result code is not enough: the check has to come before the layers write, so the
      // outputs must still hold their fill.
      EXPECT_TRUE(net.outputsUntouched());
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
