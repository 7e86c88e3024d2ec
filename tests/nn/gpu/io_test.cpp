/*
 * Runs data through nets whose input is also their output, so that whatever changes on the way is
 * the work of the transfers to and from the device. Buffer lays out numbered elements in a
 * caller's type, layout and alignment, independently of the engine. The fixture builds a net with
 * create, which has to come first, then describes both ends and runs it with pass. A round trip
 * compares whole buffers byte for byte, padding included.
 */
#include <gmock/gmock.h>

#include "imgcore/numeric.h"
#include "nn/core/half.h"
#include "nn/gpu/disguised_device.h"
#include "nn/gpu/opencl/kivo_ocl.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using enum QenN_DataType;
using Bytes = std::vector<uint8_t>;

// Fills expected and actual buffers alike before a run, so a transfer that writes into the padding
// shows up as a difference.
constexpr uint8_t kPadding = 0xEE;

// A caller's buffer, with the addresses of its elements worked out the long way.
struct Buffer {
  QenN_DataType type = kFloat32;
  Layout layout = Layout::kNchw;
  std::array<int32_t, 4> align = {1, 1, 1, 1};

  // Counts in elements, not bytes. Each stride is rounded up before the next is built on it: 3
  // channels, 5 rows of 9 and depth 1, aligned {4, 8, 16, 64}, give a pixel of 4, a row of 40, a
  // plane of 208 and a batch of 256.
  int64_t indexOf(const Dims& size, const Dims& p) const {
    if (layout == Layout::kNhwc || layout == Layout::kNdhwc) {
      const int64_t pixel = alignUp(size.c, align[0]);
      const int64_t row = alignUp(size.w * pixel, align[1]);
      const int64_t plane = alignUp(size.h * row, align[2]);
      return p.n * alignUp(size.d * plane, align[3]) + p.d * plane + p.h * row + p.w * pixel + p.c;
    }
    // Here align[2] rounds one channel with all its depth, and align[3] is not read. With {2, 8,
    // 16, 1}, rows of 9 become 10, planes of 5 rows 56 and channels 64, so the second batch of 3
    // channels starts at 192.
    const int64_t row = alignUp(size.w, align[0]);
    const int64_t plane = alignUp(size.h * row, align[1]);
    return (p.n * size.c + p.c) * alignUp(size.d * plane, align[2]) + p.d * plane + p.h * row + p.w;
  }

  void store(Bytes& bytes, int64_t index, double value) const {
    void* element = &bytes.at(index * elementSize(type));
    if (type == kFloat32) storeUnaligned(element, static_cast<float>(value));
    if (type == kFloat16) storeUnaligned(element, floatToHalf(static_cast<float>(value)));
    if (type == kUint16) storeUnaligned(element, static_cast<uint16_t>(value));
    if (type == kUint8) storeUnaligned(element, static_cast<uint8_t>(value));
    if (type == kInt32 || type == kOpaque32) storeUnaligned(element, static_cast<int32_t>(value));
    if (type == kOpaque16) storeUnaligned(element, static_cast<uint16_t>(value));
  }

  // Every element holds a number that all types can represent.
  Bytes numbered(const Dims& size) const {
    // The index of the batch just past the last one is the whole element count, trailing padding
    // included.
    Bytes bytes(indexOf(size, {size.n, 0, 0, 0, 0}) * elementSize(type), kPadding);
    int count = 0;
    // The count follows an element's place in the tensor, not in memory, so two buffers of
    // different layouts hold the same number at the same n, c, d, y and x.
    forEachRow(size, [&](int n, int c, int d, int y) {
      for (int x = 0; x < size.w; ++x) store(bytes, indexOf(size, {n, c, y, x, d}), count++ % 251);
    });
    return bytes;
  }
};

class Io : public OnBackend {
 protected:
  void create(const Dims& dims, const writer::Format& format = {}) {
    writer::Graph graph;
    graph.output(graph.input(dims, format));
    // Any earlier net is destroyed before the new one is built, so handles and tensors taken from
    // it end here.
    net_.emplace(graph, GetParam());
  }

  // Describes both ends anew on each call, since the buffers of an earlier call may be gone by
  // now. Only the forward's result is returned.
  Result pass(const Buffer& in, const Bytes& from, const Buffer& out, Bytes& to) {
    QenN_Net* net = net_->handle();
    Kivo_Net_SetInputDataType(net, 0, in.type);
    Kivo_Net_SetInputLayout(net, 0, in.layout);
    Kivo_Net_SetInputAlign(net, 0, in.align.data());
    Kivo_Net_SetInputData(net, 0, from.data());
    Kivo_Net_SetOutputDataType(net, 0, out.type);
    Kivo_Net_SetOutputLayout(net, 0, out.layout);
    Kivo_Net_SetOutputAlign(net, 0, out.align.data());
    Kivo_Net_SetOutputData(net, 0, to.data());
    return Kivo_Net_Forward(net, nullptr);
  }

  // For calls where only the result counts. The largest shape used with it, 3x3x5x9 floats, takes
  // 1620 of the 4096 bytes.
  Result pass(const Buffer& in, const Buffer& out) {
    Bytes to(4096);
    return pass(in, Bytes(4096), out, to);
  }

  void expectRoundTrip(const Dims& dims, const Buffer& in, const Buffer& out) {
    SCOPED_TRACE(testing::Message() << toInt(in.type) << '/' << toInt(in.layout) << " to "
                                    << toInt(out.type) << '/' << toInt(out.layout));
    const Bytes expected = out.numbered(dims);
    Bytes actual(expected.size(), kPadding);
    ASSERT_EQ(pass(in, in.numbered(dims), out, actual), Result::kOk);
    EXPECT_EQ(actual, expected);
  }

  // The result is dropped on purpose: a shape that the net cannot take is expected to surface in
  // the next pass. Depth is not handed over.
  void reshape(const Dims& dims) {
    static_cast<void>(Kivo_Net_SetInputShape(net_->handle(), 0,
                                             std::array{dims.n, dims.c, dims.h, dims.w}.data()));
  }

  std::optional<LiveNet> net_;
};
INSTANTIATE_ON_BACKENDS(Io, onOpenCl());

// One net serves all rows, so each also changes the type under the kernels of the one before.
TEST_P(Io, EveryTypeAndLayoutMakesTheRoundTripAtThePlannedAndASmallerSize) {
  const Buffer kBuffers[] = {
      {kFloat32, Layout::kNchw},
      {kUint8, Layout::kNhwc},
      {kFloat16, Layout::kNchw, {2, 8, 16, 1}},
      {kUint16, Layout::kNhwc, {4, 8, 16, 64}},
      {kFloat32, Layout::kNhwc, {4, 1, 1, 1}},
      {kUint8, Layout::kNchw, {16, 1, 1, 1}},
      {kFloat16, Layout::kNhwc, {4, 2, 1, 1}},
  };
  create({2, 3, 5, 9});
  for (const Dims& dims : {Dims{2, 3, 5, 9}, Dims{1, 3, 3, 5}}) {
    reshape(dims);
    for (size_t i = 0; i < std::size(kBuffers); ++i) {
      // Each entry is once the source and once the target, the last one leading back to the first.
      expectRoundTrip(dims, kBuffers[i], kBuffers[(i + 1) % std::size(kBuffers)]);
    }
  }
  // One step past the plan in width, height and batch in turn; the last has fewer channels, which
  // is refused too, as their count may not shrink like the other sizes.
  for (const Dims& dims :
       {Dims{2, 3, 5, 10}, Dims{2, 3, 6, 9}, Dims{3, 3, 5, 9}, Dims{2, 2, 5, 9}}) {
    reshape(dims);
    EXPECT_EQ(pass({}, {}), Result::kBadArgument);
  }
}

TEST_P(Io, FiveDimensionsMakeTheRoundTrip) {
  const Dims dims = {2, 3, 3, 5, 2};
  create(dims, {.layout = Layout::kNcdhw});
  // Only the outer strides are padded: planes of 45 become 48 and batches of 96 become 128 on the
  // way in, planes of 15 become 16 and channels of 32 become 64 on the way out.
  expectRoundTrip(dims, {kFloat32, Layout::kNdhwc, {1, 1, 8, 64}},
                  {kFloat32, Layout::kNcdhw, {1, 4, 64, 1}});
  expectRoundTrip(dims, {kFloat32, Layout::kNcdhw}, {kFloat32, Layout::kNdhwc});
}

TEST_P(Io, IntegersAreRoundedAndSaturated) {
  create({1, 1, 1, 5});
  const float values[] = {-3.0F, 0.5F, 1.5F, 2.75F, 300.0F};
  const auto* bytes = reinterpret_cast<const uint8_t*>(values);
  Bytes result(5);
  ASSERT_EQ(pass({}, {bytes, bytes + sizeof(values)}, {kUint8}, result), Result::kOk);
  // Ties go to the even neighbour, 0.5 to 0 and 1.5 to 2, and values outside a byte stop at 0 and
  // 255.
  EXPECT_THAT(result, testing::ElementsAre(0, 0, 2, 3, 255));
}

TEST_P(Io, SemiPlanarFramesMakeTheRoundTripUnlessPadded) {
  const Buffer frames = {kUint8, Layout::kNv21};
  // A 5x3 frame has 15 luma bytes and, with odd sizes rounded up, 2 chroma rows of 3 pairs: 27
  // bytes. indexOf has no semi-planar case, so each frame is numbered as one plain row.
  const Bytes written = Buffer{kUint8}.numbered({2, 1, 1, 5 * 3 + 6 * 2});
  for (const QenN_DataType type : {GetParam().target.dataType, kUint8}) {
    create({2, 1, 3, 5}, {.dataType = type, .layout = Layout::kNv21});
    Bytes read(written.size());
    ASSERT_EQ(pass(frames, written, frames, read), Result::kOk);
    EXPECT_EQ(read, written);
  }
  EXPECT_EQ(pass({kUint8, Layout::kNv21, {8, 1, 1, 1}}, frames), Result::kBadArgument);
  EXPECT_EQ(pass(frames, {kUint8, Layout::kNv21, {1, 8, 1, 1}}), Result::kBadArgument);
  EXPECT_EQ(pass({kUint8, Layout::kNv12}, frames), Result::kBadArgument);
  EXPECT_EQ(pass(frames, {kUint8, Layout::kNchw}), Result::kBadArgument);
}

TEST_P(Io, WhatCannotBeMovedIsAnError) {
  create({1, 2, 3, 5});
  EXPECT_EQ(Kivo_Net_Forward(net_->handle(), nullptr), Result::kOk);  // no buffers, nothing to do
  EXPECT_EQ(pass({kInt32}, {}), Result::kBadArgument);
  EXPECT_EQ(pass({}, {kInt32}), Result::kBadArgument);
  {
    // Each fault is lifted at the end of its block, so the failures come one at a time, all on the
    // same net.
    const ScopedOpenClFailure<&Cl::clCreateKernel> fault;
    EXPECT_EQ(pass({kUint8}, {}), Result::kUnavailable);
  }
  {
    const ScopedOpenClFailure<&Cl::clCreateBuffer> fault;
    EXPECT_EQ(pass({kUint8}, {}), Result::kNoMemory);
  }
  {
    const ScopedOpenClFailure<&Cl::clEnqueueNDRangeKernel> fault;
    EXPECT_EQ(pass({kUint8}, {}), Result::kRunFailed);
  }
  {
    const ScopedOpenClFailure<&Cl::clEnqueueMapBuffer> fault;
    EXPECT_EQ(pass({kUint8}, {}), Result::kRunFailed);
  }
  // The failed runs must leave the net usable.
  expectRoundTrip({1, 2, 3, 5}, {kUint8}, {});

  create({1, 2, 3, 5}, {.dataType = kUint8});
  EXPECT_EQ(pass({}, {kUint8}), Result::kBadArgument);  // no kernel leads to bytes in the net
}

using LentTensors = Io;
// The alias gives the fixture a second suite name, so these tests run on the buffer back end
// alone.
INSTANTIATE_ON_BACKENDS(LentTensors, Backends{openCl(kBufferFloat)});

// The types that only pass through are read as the device holds them, and never reordered.
TEST_P(LentTensors, LetOtherKernelsStandInForTheCallersBuffer) {
  for (const QenN_DataType type : {kInt32, kOpaque16, kOpaque32}) {
    SCOPED_TRACE(toInt(type));
    create({1, 2, 3, 5}, {.dataType = type});
    QenN_Tensor* tensor = nullptr;
    ASSERT_EQ(Kivo_Net_GetInputData(net_->handle(), 0, &tensor), Result::kOk);
    const int64_t row = Kivo_Ocl_GetTensorRowPitch(tensor);
    const int64_t slice = Kivo_Ocl_GetTensorSlicePitch(tensor);
    // The device's pitches serve as alignments: with a row pitch of 8 and a slice pitch of 32, a
    // row of 5 rounds up to 8 and a plane of 3 rows to 32.
    const Buffer device = {
        type, Layout::kNchw, {static_cast<int>(row), static_cast<int>(slice), 1, 1}};
    const Bytes planes = device.numbered(tensor->dims);
    ASSERT_LE(planes.size(), Kivo_Ocl_GetTensorSize(tensor));
    ASSERT_EQ(ocl::clEnqueueWriteBuffer(Kivo_Ocl_GetQueue(), Kivo_Ocl_GetTensorMem(tensor), CL_TRUE,
                                        0, planes.size(), planes.data(), 0, nullptr, nullptr),
              CL_SUCCESS);

    const Bytes expected = Buffer{type}.numbered(tensor->dims);
    Bytes actual(expected.size());
    // The input has no bytes to upload, so the forward reads back the planes written straight to
    // the tensor.
    ASSERT_EQ(pass({type}, {}, {type}, actual), Result::kOk);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(pass({type}, {}, {type, Layout::kNhwc}, actual), Result::kBadArgument);
    EXPECT_EQ(pass({type}, {type}), Result::kBadArgument);  // they never enter a net
  }
}

}  // namespace
}  // namespace zephyl::nn::test
