// Every output pixel of out W x out H is computed, and no read leaves its plane: a crop must lie
// inside the source (nearest sampling clamps at the right and bottom instead), and chroma comes
// from the last row and pair inside its plane.
#include "nn/ops/color/crop_cpu.h"

#include <algorithm>

#include "nn/core/tensor_view.h"
#include "nn/ops/color/crop_sampler.h"
#include "nn/ops/color/yuv_rules.h"

namespace zephyl::nn {
namespace {

using color::Source;
using color::YuvPlanes;

constexpr QenN_DataType kBytes = QenN_DataType::kUint8;

// a + (b - a) * f, truncated, in signed 32-bit: horizontally, then vertically.
int blend(int p00, int p01, int p10, int p11, const Source& at) {
  // The right shift rounds towards minus infinity, so a falling edge is rounded down like a rising
  // one. At a quarter weight, 10 to 20 gives 10 + 2 = 12 and 20 to 10 gives 20 - 3 = 17. The
  // rounding happens at each of the three steps, so their order is part of the result.
  const int top = p00 + (((p01 - p00) * at.x.weight) >> at.shift);
  const int bottom = p10 + (((p11 - p10) * at.x.weight) >> at.shift);
  return top + (((bottom - top) * at.y.weight) >> at.shift);
}

// Blends the four luma neighbours that the two taps name. The value comes back as a plain int;
// sampleToRgb clamps it before the conversion.
int lumaOf(const YuvPlanes<const uint8_t>& in, const Source& at) {
  return blend(*in.lumaAt(at.x.first, at.y.first), *in.lumaAt(at.x.second, at.y.first),
               *in.lumaAt(at.x.first, at.y.second), *in.lumaAt(at.x.second, at.y.second), at);
}

// The plane is passed apart from `in` because U and V share the same offsets: one Source serves
// both, and only the base pointer differs.
int chromaOf(const YuvPlanes<const uint8_t>& in, const uint8_t* plane, const Source& at) {
  const auto sample = [&](int x, int y) { return plane[in.chromaOffset(x, y)]; };
  // blend() reads its weights from at.x and at.y, which hold those of luma. A copy of the record
  // takes the chroma weights in their place; the shift stays the same for both.
  Source weights = at;
  weights.x.weight = at.chromaX.weight;
  weights.y.weight = at.chromaY.weight;
  return blend(sample(at.chromaX.first, at.chromaY.first),
               sample(at.chromaX.second, at.chromaY.first),
               sample(at.chromaX.first, at.chromaY.second),
               sample(at.chromaX.second, at.chromaY.second), weights);
}

// One batch item: `compute` gives the K planes' values of a source that lies inside.
template <class T, size_t K, class Sample, class Compute>
void samplePixels(std::array<T*, K> planes, ptrdiff_t pitch, int width, int height,
                  const Sample& sample, const Compute& compute) {
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const Source at = sample(column, row);
      // Values start at zero, and `compute` runs only for a source inside the image, since its
      // neighbours could otherwise lie past the plane. An outside pixel is still stored, as black,
      // so no old content of the output survives.
      std::array<T, K> values{};
      if (at.inside) values = compute(at);
      // The pitch may exceed the width, so the offset is taken from the row and the padding behind
      // each row stays untouched. It is formed in ptrdiff_t because the pitch has that type.
      const ptrdiff_t offset = row * pitch + column;
      for (size_t k = 0; k < K; ++k) planes[k][offset] = values[k];
    }
  }
}

// K must not exceed the channels of the view, which is not checked here. For the RGB kinds
// checkTypes() has already insisted on three output channels.
template <class T, size_t K>
std::array<T*, K> planesOf(const TensorView<T>& view, int batch) {
  std::array<T*, K> planes{};
  for (size_t k = 0; k < K; ++k) planes[k] = view.plane(batch, static_cast<int>(k));
  return planes;
}

// Needed before each narrowing to a byte: an int of 256 would wrap to 0, and -1 to 255.
int clampByte(int value) { return std::clamp(value, 0, 255); }

// The per-pixel form, taking any sampler that returns a Source. convertCrop() uses it for nearest
// sampling, and it fixes the values that the block forms below have to reproduce.
template <class Sample>
void sampleToRgb(const YuvPlanes<const uint8_t>& in, const Sample& sample,
                 const TensorView<uint8_t>& out, int batch, int32_t order) {
  std::array<uint8_t*, 3> planes = planesOf<uint8_t, 3>(out, batch);
  // Order 1 exchanges the destination pointers, not the colours: red then lands in the third plane
  // and blue in the first, and the pixel loop needs no test of the order.
  if (order == 1) std::swap(planes[0], planes[2]);
  samplePixels(planes, out.pitches.row, out.dims.w, out.dims.h, sample, [&](const Source& at) {
    const auto rgb =
        color::Q16ToRgb::convert(clampByte(lumaOf(in, at)), clampByte(chromaOf(in, in.u, at)),
                                 clampByte(chromaOf(in, in.v, at)));
    return std::array<uint8_t, 3>{rgb.r, rgb.g, rgb.b};
  });
}

// The fast forms of sampleToRgb work on blocks of pixels in two passes: the bytes of each pixel's
// four neighbours in luma, U and V are read one by one into plain arrays, and then blend() and
// the conversion run over the arrays, which the compiler vectorises. The bytes are those of the
// per-pixel form.
struct PixelBlock {
  // The block lives on the stack of blockedToRgb(): 12 * 128 * 4 bytes of samples, 2 * 128 * 4 of
  // weights and 128 flags make 7296 bytes. A larger block costs stack in proportion. Its arrays
  // are not initialised, so only the entries that a fill has written may be read.
  static constexpr int kPixels = 128;
  // For each plane (luma, U, V): top left, top right, bottom left, bottom right.
  std::array<std::array<int32_t, kPixels>, 12> samples;
  // One pair of weights for each pixel, applied to luma, U and V alike. A fill routine therefore
  // has to supply weights that hold for all three planes.
  std::array<int32_t, kPixels> wx, wy;
  std::array<uint8_t, kPixels> inside;  // 0 writes black

  // The neighbours of one pixel: luma rows and columns, then chroma row starts and columns.
  void gather(const YuvPlanes<const uint8_t>& in, int i, const color::Tap& lx, const color::Tap& ly,
              const color::Tap& cx, const color::Tap& cy) {
    // Asks for column 0 to get the start of each row and adds the column offsets itself, so that a
    // pixel needs two row lookups instead of four full ones. lumaStep is the distance between
    // neighbouring luma samples.
    const uint8_t* lumaTop = in.lumaAt(0, ly.first);
    const uint8_t* lumaBottom = in.lumaAt(0, ly.second);
    const ptrdiff_t left = ptrdiff_t{lx.first} * in.lumaStep;
    const ptrdiff_t right = ptrdiff_t{lx.second} * in.lumaStep;
    samples[0][i] = lumaTop[left];
    samples[1][i] = lumaTop[right];
    samples[2][i] = lumaBottom[left];
    samples[3][i] = lumaBottom[right];
    // A chroma offset is the sum of a row start and a column offset, and it holds for both planes.
    // The four sums below are therefore used twice, once from the U base and once from the V base.
    const ptrdiff_t top = in.chromaRowStart(cy.first);
    const ptrdiff_t bottom = in.chromaRowStart(cy.second);
    const ptrdiff_t chromaLeft = in.chromaColumnOffset(cx.first);
    const ptrdiff_t chromaRight = in.chromaColumnOffset(cx.second);
    // U fills entries 4 to 7 and V entries 8 to 11, each in the corner order of luma. blend()
    // relies on this when it starts at sample 0, 4 and 8.
    for (int k = 0; k < 2; ++k) {
      const uint8_t* plane = k == 0 ? in.u : in.v;
      samples[4 + 4 * k][i] = plane[top + chromaLeft];
      samples[5 + 4 * k][i] = plane[top + chromaRight];
      samples[6 + 4 * k][i] = plane[bottom + chromaLeft];
      samples[7 + 4 * k][i] = plane[bottom + chromaRight];
    }
  }

  // The shift is a template argument so that it is a constant inside the loop; blockedToRgb()
  // picks the instance. Only the first `count` entries are read, as the last block of a row may be
  // partly filled.
  template <int Shift>
  void blend(int count, uint8_t* red, uint8_t* green, uint8_t* blue) const {
    for (int i = 0; i < count; ++i) {
      const int32_t x = wx[i];
      const int32_t y = wy[i];
      // The same step as in the free blend(), and it must remain so: horizontal first, then
      // vertical, with the shift after each product. Rounding once at the end instead would change
      // some bytes against the per-pixel form.
      const auto lerp = [](int from, int to, int32_t weight) {
        return from + (((to - from) * weight) >> Shift);
      };
      const auto sample = [&](int k) {
        return lerp(lerp(samples[k][i], samples[k + 1][i], x),
                    lerp(samples[k + 2][i], samples[k + 3][i], x), y);
      };
      const auto rgb = color::Q16ToRgb::convert(clampByte(sample(0)), clampByte(sample(4)),
                                                clampByte(sample(8)));
      // The conversion runs for every pixel and the flag only selects the result, which leaves the
      // loop without an early exit. It follows that the samples and weights of an outside pixel
      // must hold defined numbers too.
      const bool lit = inside[i] != 0;
      red[i] = lit ? rgb.r : 0;
      green[i] = lit ? rgb.g : 0;
      blue[i] = lit ? rgb.b : 0;
    }
  }
};

// Walks the output in runs of at most kPixels and calls fill(block, row, first, count) for each.
// The fill must set samples, both weights and the inside flag for entries 0 to count - 1: the
// block is reused without being cleared, so a skipped entry would show an earlier pixel.
template <class Fill>
void blockedToRgb(const TensorView<uint8_t>& out, int batch, int32_t order, int shift,
                  const Fill& fill) {
  std::array<uint8_t*, 3> planes = planesOf<uint8_t, 3>(out, batch);
  if (order == 1) std::swap(planes[0], planes[2]);
  PixelBlock block;
  for (int row = 0; row < out.dims.h; ++row) {
    for (int first = 0; first < out.dims.w; first += PixelBlock::kPixels) {
      // The last run of a row takes what is left: a width of 300 gives runs of 128, 128 and 44.
      // Blocks never cross a row, so one vertical position holds for a whole run in an unturned
      // crop.
      const int count = std::min(PixelBlock::kPixels, out.dims.w - first);
      fill(block, row, first, count);
      const ptrdiff_t at = row * out.pitches.row + first;
      // Turns the run-time shift into one of the two compiled instances. Every value other than
      // kTableShift is treated as kStepShift, so a third shift needs a branch of its own.
      if (shift == color::kTableShift) {
        block.blend<color::kTableShift>(count, planes[0] + at, planes[1] + at, planes[2] + at);
      } else {
        block.blend<color::kStepShift>(count, planes[0] + at, planes[1] + at, planes[2] + at);
      }
    }
  }
}

// Bilinear crops: the row's taps once a row.
void bilinearToRgb(const YuvPlanes<const uint8_t>& in, const color::CropSampler& sampler,
                   const TensorView<uint8_t>& out, int batch, int32_t order) {
  blockedToRgb(out, batch, order, color::kTableShift,
               [&](PixelBlock& block, int row, int first, int count) {
                 // The vertical taps are the same for all pixels of the run and are looked up
                 // once, outside the loop over columns.
                 const color::CropSampler::Axis down = sampler.down(row);
                 for (int i = 0; i < count; ++i) {
                   // The sampler counts columns of the output, while the block counts from its own
                   // start: entry 5 of the second run is column 133.
                   const color::CropSampler::Axis across = sampler.across(first + i);
                   block.gather(in, i, across.luma, down.luma, across.chroma, down.chroma);
                   block.wx[i] = across.luma.weight;
                   block.wy[i] = down.luma.weight;
                   // No test is needed here: convertCrop() has refused bilinear crops that are
                   // empty or reach beyond the image before this runs.
                   block.inside[i] = 1;
                 }
               });
}

// Turns: each pixel's source as rotatedSource() gives it, black outside, with its rule spelled out
// here: along a row the position steps by additions in the same wrapping 32-bit arithmetic, and
// the pixel needs no Source record (building one for every pixel costs three times the time).
void rotatedToRgb(const YuvPlanes<const uint8_t>& in, const color::RotationSteps& steps,
                  int columns, int rows, const TensorView<uint8_t>& out, int batch, int32_t order) {
  constexpr int kShift = color::kStepShift;
  blockedToRgb(out, batch, order, kShift, [&](PixelBlock& block, int row, int first, int count) {
    // The start of each run is computed afresh from the row and the first column, in 64 bits and
    // then wrapped to 32. A run therefore does not depend on the one before it, and its start
    // equals the value that adding column by column from the row's start would reach.
    auto x = static_cast<uint32_t>(color::wrapped(int64_t{steps.x0} + int64_t{row} * steps.rowX +
                                                  int64_t{first} * steps.columnX));
    // The vertical position falls along a row where the horizontal one rises, hence the minus here
    // and the subtraction in the loop. The two signs belong together; changing one alone would
    // shear the picture.
    auto y = static_cast<uint32_t>(color::wrapped(int64_t{steps.y0} + int64_t{row} * steps.rowY -
                                                  int64_t{first} * steps.columnY));
    // The steps are added as unsigned numbers because those wrap by definition, whereas overflow
    // of a signed int is undefined. A negative step works as well: its unsigned form adds the same
    // amount modulo 2^32.
    for (int i = 0; i < count; ++i, x += static_cast<uint32_t>(steps.columnX),
             y -= static_cast<uint32_t>(steps.columnY)) {
      // Back to signed for the test against zero: a position left of or above the image has its
      // top bit set and would pass for a huge coordinate if it stayed unsigned.
      const auto sx = static_cast<int32_t>(x);
      const auto sy = static_cast<int32_t>(y);
      const int xi = sx >> kShift;
      const int yi = sy >> kShift;
      // The right and lower neighbours are read as well, so the whole part must stay below the
      // last index. With 640 columns xi goes up to 638, and columns 638 and 639 are read. An image
      // of a single row or column has no inside at all, and its output is black.
      const bool inside = sx >= 0 && sy >= 0 && xi < columns - 1 && yi < rows - 1;
      block.inside[i] = inside ? 1 : 0;
      if (!inside) {
        // The block still blends this entry, so it gets zeros in place of whatever an earlier run
        // left or, in the first run, of uninitialised memory. Nothing is read from the image.
        for (auto& plane : block.samples) plane[i] = 0;
        block.wx[i] = block.wy[i] = 0;
        continue;
      }
      // The low 16 bits are the fraction, which matches kShift only while that is 16. For sx =
      // 0x28000 the whole part is 2 and the weight 0x8000, halfway between columns 2 and 3.
      const color::Tap across{xi, xi + 1, sx & 0xFFFF};
      const color::Tap down{yi, yi + 1, sy & 0xFFFF};
      // The luma taps are handed over for chroma too. gather() turns them into chroma offsets
      // through the planes' own row and column rules, so two neighbouring luma positions may well
      // lead to the same chroma sample.
      block.gather(in, i, across, down, across, down);
      block.wx[i] = across.weight;
      block.wy[i] = down.weight;
    }
  });
}

// Floats are told apart from other wrong types because each kind has its own result and text for
// them. The texts go through "%s", so a percent sign in one is printed and not read as a format.
// Passing this check is what allows the rest to view both tensors as bytes and to write three
// planes.
Result checkTypes(const CropConversion& row, const LayerView& op) {
  const QenN_DataType input = op.input().dataType;
  if (input == QenN_DataType::kFloat32) return QENN_FAIL(row.floatResult, "%s", row.floatText);
  if (input != kBytes) return QENN_FAIL(Result::kBadArgument, "%s", row.typeText);
  const QenN_Tensor& output = op.output();
  if (output.dataType != kBytes || output.dims.c != 3) {
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR] The output must be three planes of bytes in %s.", row.name);
  }
  return Result::kOk;
}

// What the crop kinds print for inputs that form no image, as they stand.
constexpr color::YuvInputTexts inputTextsOf(int code) {
  // Codes 89, 90 and 119 carry a complete set of texts and set the closing flag. The other six
  // leave the first two texts null and only word the complaint about the number of inputs. An
  // unlisted code gets the defaults of the structure.
  switch (code) {
    case 89:
      return {
          "[ERROR] The parameter is wrong inCrop_NV21ToRGB_Resize_U8_Neon (B:%d %d, C:%d %d, "
          "H:%d %d, W:%d %d).\n",
          "[ERROR] Unsupported input's layout (%d, %d) in Crop_NV21ToRGB_Resize_U8_Neon.\n",
          "[ERROR] The number of inputs is wrong (%d) in Crop_NV21ToRGB_Resize_U8_Neon.\n", true};
    case 90:
      return {
          "[ERROR] The parameter is wrong inCrop_NV21ToRGB_Rotate_Resize_U8_Neon (B:%d %d, C:%d "
          "%d, H:%d %d, W:%d %d).\n",
          "[ERROR] Unsupported input's layout (%d, %d) in "
          "Crop_NV21ToRGB_Rotate_Resize_U8_Neon.\n",
          "[ERROR] The number of inputs is wrong (%d) in Crop_NV21ToRGB_Rotate_Resize_U8.\n", true};
    case 119:
      return {
          "[ERROR] The parameter is wrong inCrop_NV21ToI444_Resize_U8_Neon (B:%d %d, C:%d %d, "
          "H:%d %d, W:%d %d).\n",
          "[ERROR] Unsupported input's layout (%d, %d) in Crop_NV21ToI444_Resize_U8_Neon.\n",
          "[ERROR] The number of inputs is wrong (%d) in Crop_NV21ToI444_Resize_U8_Neon.\n", true};
    case 73:
      return {nullptr, nullptr,
              "[ERROR] The number of inputs is wrong (%d) in Crop_YV12ToRGB_Resize_Neon_U8.\n"};
    case 83:
      return {nullptr, nullptr,
              "[ERROR] The number of inputs is wrong (%d) in Crop_I420ToRGB_Resize_U8_Neon.\n"};
    case 88:
      return {nullptr, nullptr,
              "[ERROR] The number of inputs is wrong (%d) in "
              "Crop_YV12ToRGB_Rotate_Resize_Neon_U8.\n"};
    case 101:
      return {nullptr, nullptr,
              "[ERROR] The number of inputs is wrong (%d) in "
              "Crop_I420ToRGB_Rotate_Resize_U8_Neon.\n"};
    case 91:
      return {nullptr, nullptr,
              "[ERROR] The number of inputs is wrong (%d) in Crop_YUV422PToRGB_Resize_Neon_U8.\n"};
    case 92:
      return {nullptr, nullptr,
              "[ERROR] The number of inputs is wrong (%d) in "
              "Crop_YUYV422PToRGB_Rotate_Resize_Neon_U8.\n"};
    default:
      return {};
  }
}

// The code by which the turned NV21 kind names its chroma order: 17 for U first, 16 for V first.
int32_t chromaLayoutCode(const LayerView& op) {
  // With two inputs the chroma plane is a tensor of its own and its layout tells the order; with
  // any other number the first input's layout does. The two lone-plane layouts are mapped to the
  // frame layouts of the same order, and others are returned as they are.
  const Layout layout = op.inputs.size() == 2 ? op.input(1).layout : op.input().layout;
  if (layout == Layout::kPlaneUv) return toInt(Layout::kNv12);
  if (layout == Layout::kPlaneVu) return toInt(Layout::kNv21);
  return toInt(layout);
}

// The selector lines of the kind, under its per-batch routine's name, and 101.
Result refuseSelector(const CropConversion& row, const LayerView& op, int32_t order) {
  // A turning semi-planar kind prints the code of its layout in the order line; the rest print the
  // channel order they were given. orderText is a format that receives this one integer.
  const bool namesLayout = row.rotates && row.source == color::YuvKind::kSemiPlanar;
  QENN_ERROR_AS(row.routine, row.orderText, namesLayout ? chromaLayoutCode(op) : order);
  QENN_ERROR_AS(row.routine, "[ERROR] %s.", row.routine);
  return Result::kUnsupported;
}

// Only 0 and 1 name an order. Later code tests for 1 alone, so another value that got through
// would silently be handled as 0.
Result checkOrder(const CropConversion& row, const LayerView& op, int32_t order) {
  if (order == 0 || order == 1) return Result::kOk;
  return refuseSelector(row, op, order);
}

// The planes of a batch item; a chroma order the kind cannot name is one of its selectors.
Result findPlanes(const CropConversion& row, const LayerView& op, int batch,
                  YuvPlanes<const uint8_t>& planes, int& rows, int& columns) {
  const color::YuvInputTexts texts = inputTextsOf(row.code);
  const Result found =
      color::findYuvPlanes(row.source, op, batch, row.name, planes, rows, columns, texts);
  // For kinds with quietOrder an unsupported result from the search is reported with the kind's
  // selector lines. The 0 stands in for the channel order and is printed only by a kind that does
  // not name its layout. Other failures pass through unchanged.
  if (found == Result::kUnsupported && texts.quietOrder) return refuseSelector(row, op, 0);
  return found;
}

// The planes of every batch, so that a failure comes before anything is written.
template <class Visit>
Result forEachBatch(const CropConversion& row, const LayerView& op, Visit visit) {
  const int batches = op.input().dims.n;
  // The first pass only looks the planes up, the second looks them up again and converts. If the
  // third of three items is malformed, the first pass returns its error and the output is as it
  // was. With no batch items both passes are empty and the result is kOk.
  for (int pass = 0; pass < 2; ++pass) {
    for (int batch = 0; batch < batches; ++batch) {
      YuvPlanes<const uint8_t> planes;
      int rows = 0;
      int columns = 0;
      QENN_TRY(findPlanes(row, op, batch, planes, rows, columns));
      if (pass == 1) visit(planes, batch, rows, columns);
    }
  }
  return Result::kOk;
}

}  // namespace

// One tap for each output column and one for each row: 300 x 200 needs 500. The sum is taken in 64
// bits, and a negative side counts as 0. The layout, columns first and then rows, is the one
// convertCrop() and convertPlaneCrop() fill in.
size_t cropTableBytes(const Dims& output) {
  const int64_t taps = int64_t{std::max(output.w, 0)} + std::max(output.h, 0);
  return static_cast<size_t>(taps) * sizeof(QenN_BilinearTap<int32_t>);
}

// Missing scratch memory is not a failure yet: it yields a null pointer and kOk, because nearest
// sampling needs no tables. A bilinear conversion that finds the null reports kNoMemory itself.
// Other errors are returned at once.
Result cropTables(const LayerView& op, WorkspaceOffset scratch, void*& tables) {
  const Result taken = takeScratch(op, {{scratch, cropTableBytes(op.output().dims)}}, tables);
  if (taken == Result::kNoMemory) tables = nullptr;
  return taken == Result::kNoMemory ? Result::kOk : taken;
}

namespace {

// The conversion of a crop, after the forward's checks of the types.
Result convertCrop(const CropConversion& row, const QenN_CropResizeParams& params,
                   const LayerView& op, void* tables) {
  // A kind with a text of its own for the resize mode refuses it before anything else; to the
  // others it is one more selector.
  const bool knownMode = params.resizeMode == 0 || params.resizeMode == 1;
  // The order of the refusals decides which message a caller sees when several things are wrong,
  // so these checks should not be moved. This one comes even before the test for an empty batch.
  if (!knownMode && row.modeText != nullptr) return QENN_FAIL(row.modeResult, "%s", row.modeText);
  if (op.input().dims.n < 1) return Result::kOk;
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());

  // The luma extent of the source, the same for every batch.
  YuvPlanes<const uint8_t> first;
  int lumaRows = 0;
  int lumaColumns = 0;
  QENN_TRY(findPlanes(row, op, 0, first, lumaRows, lumaColumns));
  // The selectors are each batch's, so planes that form no image are told first.
  if (!knownMode) return refuseSelector(row, op, params.channelOrder);
  QENN_TRY(checkOrder(row, op, params.channelOrder));
  const bool bilinear = params.resizeMode == 0;
  // The sums are formed in 64 bits: an origin near the largest 32-bit number plus a width would
  // otherwise overflow and could look like a small crop that fits. A crop that ends exactly at the
  // edge, 600 + 40 in 640 columns, is not outside.
  const bool outside = params.cropX + int64_t{params.cropWidth} > lumaColumns ||
                       params.cropY + int64_t{params.cropHeight} > lumaRows;
  // Nearest clamps to the last column and row but steps back from the origin with a negative
  // size.
  if (params.cropX < 0 || params.cropY < 0 || params.cropWidth < 0 || params.cropHeight < 0 ||
      (bilinear && (params.cropWidth < 1 || params.cropHeight < 1 || outside))) {
    return QENN_FAIL(Result::kBadArgument,
                     "[ERROR] The crop (x:%d y:%d w:%d h:%d) leaves the image (%d x %d) in %s.",
                     params.cropX, params.cropY, params.cropWidth, params.cropHeight, lumaColumns,
                     lumaRows, row.name);
  }
  color::QenN_CropResizeArgs args{};
  args.inputHeight = lumaRows;
  args.inputWidth = lumaColumns;
  args.outputHeight = out.dims.h;
  args.outputWidth = out.dims.w;
  args.channelOrder = params.channelOrder;
  args.cropX = params.cropX;
  args.cropY = params.cropY;
  args.cropHeight = params.cropHeight;
  args.cropWidth = params.cropWidth;
  args.resizeMode = params.resizeMode;
  // Source pixels for each output pixel: a crop 100 rows high shown in 50 gives 2.0. The division
  // is in floating point; integers would drop the fraction for sizes that do not divide evenly.
  args.scaleY = static_cast<float>(params.cropHeight) / static_cast<float>(out.dims.h);
  args.scaleX = static_cast<float>(params.cropWidth) / static_cast<float>(out.dims.w);
  args.tableShift = color::kTableShift;
  // Describes to the sampler how chroma lies against luma: columns are paired for every source
  // kind but kYuyv, and rows are halved when the planes found say so. These two must agree with
  // the planes that are later read, as the chroma taps follow from them.
  args.pairedChromaColumns = row.source != color::YuvKind::kYuyv;
  args.halvedChromaRows = first.chromaRowShift == 1;
  // Tables are demanded only when there is a pixel to compute. An output with an empty side needs
  // no scratch and must not fail for the lack of it.
  if (bilinear && out.dims.w > 0 && out.dims.h > 0) {
    if (tables == nullptr)
      return QENN_FAIL(Result::kNoMemory, "[ERROR] No scratch in %s.", row.name);
    // The scratch must hold at least cropTableBytes() of this same output. The column taps take
    // the first out.dims.w entries and the row taps follow directly, so both builds and both
    // pointers below use the same split.
    auto* taps = static_cast<QenN_BilinearTap<int32_t>*>(tables);
    mf_QenN_ResizeBilinear_BuildTable(params.cropWidth, out.dims.w, taps, color::kTableShift,
                                      args.scaleX);
    mf_QenN_ResizeBilinear_BuildTable(params.cropHeight, out.dims.h, taps + out.dims.w,
                                      color::kTableShift, args.scaleY);
    args.columns = taps;
    args.rows = taps + out.dims.w;
  }
  // One sampler serves every batch item, since the items share their dimensions. The tables it was
  // given must stay valid until the last item is done.
  const color::CropSampler sampler(args);
  return forEachBatch(row, op, [&](const YuvPlanes<const uint8_t>& planes, int batch, int, int) {
    if (sampler.bilinear()) {
      bilinearToRgb(planes, sampler, out, batch, params.channelOrder);
      return;
    }
    sampleToRgb(
        planes, [&](int column, int line) { return sampler.at(column, line); }, out, batch,
        params.channelOrder);
  });
}

Result convertRotate(const CropConversion& row, const QenN_RotateParams& params,
                     const LayerView& op) {
  if (op.input().dims.n < 1) return Result::kOk;
  // As for the crops, planes that form no image are told before the selector.
  YuvPlanes<const uint8_t> firstPlanes;
  int firstRows = 0;
  int firstColumns = 0;
  QENN_TRY(findPlanes(row, op, 0, firstPlanes, firstRows, firstColumns));
  QENN_TRY(checkOrder(row, op, params.channelOrder));
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
  // The steps depend on the parameters and the output size alone, so they are worked out once for
  // all batch items.
  const color::RotationSteps steps = color::rotationSteps(params, out.dims.h, out.dims.w);
  return forEachBatch(
      row, op, [&](const YuvPlanes<const uint8_t>& planes, int batch, int rows, int columns) {
        // There is no test of the region as for the crops: a turn may reach beyond the image, and
        // the extent passed here decides for each pixel whether it is black.
        rotatedToRgb(planes, steps, columns, rows, out, batch, params.channelOrder);
      });
}

// A failed conversion, and the forward's line after it.
Result withForwardLine(const CropConversion& row, Result result) {
  // Adds a closing line after the specific message and hands the result on unchanged.
  if (result != Result::kOk) QENN_ERROR("[ERROR] %s.", row.failure);
  return result;
}

}  // namespace

// A type failure returns from the first line and so prints no closing line; only errors of the
// conversion itself get one.
Result forwardCrop(const CropConversion& row, const QenN_CropResizeParams& params,
                   const LayerView& op, void* tables) {
  QENN_TRY(checkTypes(row, op));
  return withForwardLine(row, convertCrop(row, params, op, tables));
}

Result forwardRotate(const CropConversion& row, const QenN_RotateParams& params,
                     const LayerView& op) {
  QENN_TRY(checkTypes(row, op));
  return withForwardLine(row, convertRotate(row, params, op));
}

}  // namespace zephyl::nn

// Operators that keep the meaning of their planes.
namespace zephyl::nn {
namespace {

// The rounding blend of one-plane turns, in 64 bits: Q32 before the final shift.
template <class T>
T roundedBlend(const T* plane, ptrdiff_t pitch, const Source& at, int64_t maximum) {
  // Samples are widened to 64 bits first. A 16-bit sample shifted by 16 for the horizontal step
  // and again for the vertical one takes 48 bits, more than an int holds.
  const auto p = [&](int x, int y) { return int64_t{plane[y * pitch + x]}; };
  const int64_t fx = at.x.weight;
  const int64_t fy = at.y.weight;
  const int64_t top = (p(at.x.first, at.y.first) << 16) +
                      (p(at.x.second, at.y.first) - p(at.x.first, at.y.first)) * fx;
  const int64_t bottom = (p(at.x.first, at.y.second) << 16) +
                         (p(at.x.second, at.y.second) - p(at.x.first, at.y.second)) * fx;
  // Adding 2^31, half of the final divisor 2^32, rounds to nearest. Halfway between 10 and 11 the
  // sum is 10.5 * 2^32, and the half lifts it to 11, where truncatedBlend() gives 10. The weights
  // are taken as 16-bit fractions; at.shift is not consulted.
  const int64_t value = ((top << 16) + (bottom - top) * fy + (int64_t{1} << 31)) >> 32;
  return static_cast<T>(std::clamp<int64_t>(value, 0, maximum));
}

// The rounding of the RGB conversions applied to one plane, with the shift that the Source
// carries. The result is an int that the callers clamp.
int truncatedBlend(const uint8_t* plane, ptrdiff_t pitch, const Source& at) {
  const auto p = [&](int x, int y) { return int{plane[y * pitch + x]}; };
  return blend(p(at.x.first, at.y.first), p(at.x.second, at.y.first), p(at.x.first, at.y.second),
               p(at.x.second, at.y.second), at);
}

Result checkPlaneTypes(const PlaneConversion& row, const LayerView& op, bool wordsToo) {
  const QenN_DataType input = op.input().dataType;
  // These two kinds come first because their texts are formats that take the number of the type,
  // and because a float gets the same answer from them as any other wrong type. The general checks
  // below print their texts verbatim.
  if (row.work == PlaneWork::kNv21ToI444 && input != kBytes) {
    return QENN_FAIL(Result::kUnsupported, row.floatText, toInt(input));
  }
  if (row.work == PlaneWork::kUyvyToI444 && input != kBytes) {
    return QENN_FAIL(Result::kBadArgument, row.typeText, toInt(input));
  }
  if (input == QenN_DataType::kFloat32) return QENN_FAIL(Result::kUnsupported, "%s", row.floatText);
  // 16-bit samples pass only when the caller allows them, which forwardPlaneRotate() does for
  // kTurnPlanes alone. Every other path views the tensors as bytes.
  const bool words = wordsToo && input == QenN_DataType::kUint16;
  if (input != kBytes && !words) return QENN_FAIL(Result::kBadArgument, "%s", row.typeText);
  if (op.output().dataType != input) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] The output's type (%d) differs in %s.",
                     toInt(op.output().dataType), row.name);
  }
  return Result::kOk;
}

// Fills in what both plane crops share. The tap pointers stay empty, and a bilinear caller has to
// add them after building its tables; the chroma fields are left at their initial values.
color::QenN_CropResizeArgs argsOf(const QenN_CropResizePlanesParams& params, const Dims& out,
                                  int rows, int columns) {
  color::QenN_CropResizeArgs args{};
  args.inputHeight = rows;
  args.inputWidth = columns;
  args.outputHeight = out.h;
  args.outputWidth = out.w;
  args.cropX = params.cropX;
  args.cropY = params.cropY;
  args.cropHeight = params.cropHeight;
  args.cropWidth = params.cropWidth;
  args.resizeMode = params.resizeMode;
  args.scaleY = static_cast<float>(params.cropHeight) / static_cast<float>(out.h);
  args.scaleX = static_cast<float>(params.cropWidth) / static_cast<float>(out.w);
  args.tableShift = color::kTableShift;
  return args;
}

// Looks at the right and bottom edges only, in 64 bits against overflow. Negative origins and
// sizes are the callers' to refuse.
bool leaves(const QenN_CropResizePlanesParams& params, int rows, int columns) {
  return params.cropX + int64_t{params.cropWidth} > columns ||
         params.cropY + int64_t{params.cropHeight} > rows;
}

Result cropRefused(const QenN_CropResizePlanesParams& params, int rows, int columns,
                   const char* name) {
  return QENN_FAIL(Result::kBadArgument,
                   "[ERROR] The crop (x:%d y:%d w:%d h:%d) leaves the image (%d x %d) in %s.",
                   params.cropX, params.cropY, params.cropWidth, params.cropHeight, columns, rows,
                   name);
}

// Nearest crops of packed or semi-planar images into planes Y, U, V.
Result cropToI444(const PlaneConversion& row, const QenN_CropResizePlanesParams& params,
                  const LayerView& op) {
  const bool semiPlanar = row.work == PlaneWork::kNv21ToI444;
  if (params.resizeMode != 1) {
    if (semiPlanar) {
      return QENN_FAIL(Result::kBadArgument,
                       "[ERRO] Unsupported Resize Mode in Crop_NV21TOI444_Resize(U8_NEON).");
    }
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR] Unsuppored resize mode (%d) in "
                     "mf_QenN_Crop_UYVYToI444_Resize_OpEnv_U8_Neon\n",
                     params.resizeMode);
  }
  const Dims& out = op.output().dims;
  // A wrong channel count is reported even when the batch is empty; an empty batch with three
  // output planes is a success that writes nothing.
  if (op.input().dims.n < 1 || out.c != 3) return out.c == 3 ? Result::kOk : Result::kBadArgument;
  const color::YuvKind kind = semiPlanar ? color::YuvKind::kSemiPlanar : color::YuvKind::kUyvy;
  YuvPlanes<const uint8_t> first;
  int rows = 0;
  int columns = 0;
  const Result found =
      color::findYuvPlanes(kind, op, 0, row.name, first, rows, columns, inputTextsOf(row.code));
  if (found == Result::kUnsupported && semiPlanar) {
    QENN_ERROR_AS(row.name, "[ERROR] Unsupported Channel Order in %s.", row.name);
    return QENN_FAIL(Result::kUnsupported, "[ERROR] %s.", row.name);
  }
  QENN_TRY(found);
  // Only negative values are refused. A crop that runs past the right or bottom edge is still
  // converted, as the sampler repeats the last column or row.
  if (params.cropX < 0 || params.cropY < 0 || params.cropWidth < 0 || params.cropHeight < 0) {
    return cropRefused(params, rows, columns, row.name);
  }
  // Nearest sampling clamps to the last row and column; the semi-planar kind warns of it, once
  // for each batch item.
  const bool warn = semiPlanar && leaves(params, rows, columns);
  const color::CropSampler sampler(argsOf(params, out, rows, columns));
  const TensorView<uint8_t> view = viewOf<uint8_t>(op.output());
  for (int batch = 0; batch < op.input().dims.n; ++batch) {
    if (warn) {
      QENN_ERROR_AS(row.name,
                    "[WARNING] The parameters of cropping is not correct in "
                    "Crop_NV21ToI444_Resize_Neon.");
      // The height is printed before the width here, following the labels in the text and not the
      // order used by cropRefused().
      QENN_ERROR_AS(row.name, "Crop[X,Y,H,W]: %d, %d, %d, %d Out[H,W]: %d, %d\n", params.cropX,
                    params.cropY, params.cropHeight, params.cropWidth, out.h, out.w);
    }
    YuvPlanes<const uint8_t> in;
    QENN_TRY(
        color::findYuvPlanes(kind, op, batch, row.name, in, rows, columns, inputTextsOf(row.code)));
    samplePixels(
        planesOf<uint8_t, 3>(view, batch), view.pitches.row, out.w, out.h,
        [&](int x, int y) { return sampler.at(x, y); },
        [&](const Source& at) {
          // Takes the first tap of each axis and blends nothing. Chroma is read at the luma
          // position through chromaOffset(), which brings it to full resolution by repeating
          // samples. `in.u` and `in.v` already reflect the chroma order of the source, so the
          // output is Y, U, V for either.
          return std::array<uint8_t, 3>{*in.lumaAt(at.x.first, at.y.first),
                                        in.u[in.chromaOffset(at.x.first, at.y.first)],
                                        in.v[in.chromaOffset(at.x.first, at.y.first)]};
        });
  }
  return Result::kOk;
}

}  // namespace

namespace {

Result convertPlaneCrop(const PlaneConversion& row, const QenN_CropResizePlanesParams& params,
                        const LayerView& op, void* tables) {
  // The other kinds of work sample nearest only and therefore get no tables.
  if (row.work != PlaneWork::kCropPlanes) return cropToI444(row, params, op);
  if (op.input().dims.n < 1) return Result::kOk;
  if (params.resizeMode != 0 && params.resizeMode != 1) {
    QENN_ERROR_AS(row.name, "[ERROR] Unsupported Resize Mode.");
    return QENN_FAIL(Result::kUnsupported, "[ERROR] %s.", row.name);
  }
  const TensorView<const uint8_t> in = viewOf<const uint8_t>(op.input());
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
  const int rows = in.dims.h;
  const int columns = in.dims.w;
  const bool bilinear = params.resizeMode == 0;
  // Nearest sampling may pass the right and bottom edges or have an empty crop, but bilinear needs
  // at least one pixel and a crop wholly inside, because its taps are built from the crop size.
  if (params.cropX < 0 || params.cropY < 0 || params.cropWidth < 0 || params.cropHeight < 0 ||
      (bilinear &&
       (params.cropWidth < 1 || params.cropHeight < 1 || leaves(params, rows, columns)))) {
    return cropRefused(params, rows, columns, row.name);
  }
  color::QenN_CropResizeArgs args = argsOf(params, out.dims, rows, columns);
  // The same split of the scratch as in convertCrop(): out.dims.w column taps, then the row taps,
  // and no demand for memory when the output is empty.
  if (bilinear && out.dims.w > 0 && out.dims.h > 0) {
    if (tables == nullptr)
      return QENN_FAIL(Result::kNoMemory, "[ERROR] No scratch in %s.", row.name);
    auto* taps = static_cast<QenN_BilinearTap<int32_t>*>(tables);
    mf_QenN_ResizeBilinear_BuildTable(params.cropWidth, out.dims.w, taps, color::kTableShift,
                                      args.scaleX);
    mf_QenN_ResizeBilinear_BuildTable(params.cropHeight, out.dims.h, taps + out.dims.w,
                                      color::kTableShift, args.scaleY);
    args.columns = taps;
    args.rows = taps + out.dims.w;
  }
  const color::CropSampler sampler(args);
  // The input's planes, and no more than the output holds.
  const int planes = std::min(in.dims.c, out.dims.c);
  for (int batch = 0; batch < in.dims.n; ++batch) {
    for (int c = 0; c < planes; ++c) {
      const uint8_t* source = in.plane(batch, c);
      samplePixels(
          std::array<uint8_t*, 1>{out.plane(batch, c)}, out.pitches.row, out.dims.w, out.dims.h,
          [&](int x, int y) { return sampler.at(x, y); },
          [&](const Source& at) {
            // Both resize modes end in this blend. Where both weights are 0 it returns the first
            // sample unchanged.
            return std::array<uint8_t, 1>{
                static_cast<uint8_t>(clampByte(truncatedBlend(source, in.pitches.row, at)))};
          });
    }
  }
  return Result::kOk;
}

Result convertPlaneRotate(const PlaneConversion& row, const QenN_RotateParams& params,
                          const LayerView& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  if (input.dims.n < 1) return Result::kOk;
  const Dims& out = output.dims;
  const color::RotationSteps steps = color::rotationSteps(params, out.h, out.w);
  const int rows = input.dims.h;
  // Makes a sampler for a given source width, since packed images have fewer pixels than bytes in
  // a row. The width is captured by value: it is a parameter of the outer lambda and would be gone
  // by the time the returned one runs. Steps and rows belong to the function and may be captured
  // by reference.
  const auto turned = [&](int columns) {
    return [&, columns](int x, int y) { return color::rotatedSource(steps, x, y, columns, rows); };
  };
  switch (row.work) {
    case PlaneWork::kTurnPlanes: {
      const int channels = input.dims.c;
      // Either one plane to one or three to three, and three only for bytes. The 16-bit branch
      // below can therefore treat its input as a single plane.
      if (channels != out.c || (channels != 3 && channels != 1) ||
          (channels == 3 && input.dataType != kBytes)) {
        return QENN_FAIL(Result::kUnsupported,
                         "[ERROR] Unsupported the channel size of input and output in "
                         "Crop_Rotate_Resize(%s).",
                         input.dataType == kBytes ? "U8" : "U16");
      }
      if (input.dataType == QenN_DataType::kUint16) {
        const TensorView<const uint16_t> in = viewOf<const uint16_t>(input);
        const TensorView<uint16_t> view = viewOf<uint16_t>(output);
        for (int batch = 0; batch < in.dims.n; ++batch) {
          samplePixels(planesOf<uint16_t, 1>(view, batch), view.pitches.row, out.w, out.h,
                       turned(in.dims.w), [&](const Source& at) {
                         return std::array<uint16_t, 1>{
                             roundedBlend(in.plane(batch, 0), in.pitches.row, at, 65535)};
                       });
        }
        return Result::kOk;
      }
      const TensorView<const uint8_t> in = viewOf<const uint8_t>(input);
      const TensorView<uint8_t> view = viewOf<uint8_t>(output);
      for (int batch = 0; batch < in.dims.n; ++batch) {
        for (int c = 0; c < channels; ++c) {
          const uint8_t* source = in.plane(batch, c);
          samplePixels(std::array<uint8_t*, 1>{view.plane(batch, c)}, view.pitches.row, out.w,
                       out.h, turned(in.dims.w), [&](const Source& at) {
                         // The channel count chooses the rounding: a single plane is rounded to
                         // nearest, three planes are rounded down as in the RGB conversions.
                         // Halfway between 10 and 11 the first gives 11 and the second 10.
                         const int value =
                             channels == 1 ? roundedBlend(source, in.pitches.row, at, 255)
                                           : clampByte(truncatedBlend(source, in.pitches.row, at));
                         return std::array<uint8_t, 1>{static_cast<uint8_t>(value)};
                       });
        }
      }
      return Result::kOk;
    }
    case PlaneWork::kRgbToGray: {
      if (params.channelOrder != 0 && params.channelOrder != 1) {
        QENN_ERROR_AS(row.name,
                      "[ERROR] Unsupperted Channel Order (%d) in "
                      "Crop_RGBToGray_Rotate_Resize(U8_NEON/Bilinear).\n",
                      params.channelOrder);
        return QENN_FAIL(Result::kUnsupported, "[ERROR] %s.", row.name);
      }
      const TensorView<const uint8_t> in = viewOf<const uint8_t>(input);
      // The planes 0 to 2 are read below without a further check, so fewer than three must be
      // refused here. More are allowed and ignored.
      if (in.dims.c < 3) {
        return QENN_FAIL(Result::kBadArgument, "[ERROR] Gray needs three planes in %s.", row.name);
      }
      const TensorView<uint8_t> view = viewOf<uint8_t>(output);
      const bool reversed = params.channelOrder == 1;
      for (int batch = 0; batch < in.dims.n; ++batch) {
        samplePixels(planesOf<uint8_t, 1>(view, batch), view.pitches.row, out.w, out.h,
                     turned(in.dims.w), [&](const Source& at) {
                       const auto plane = [&](int c) {
                         // With order 1 the index is mirrored, 0 to 2 and 2 to 0 with 1 in place,
                         // so grayOf() receives the colours in the same sequence for both orders.
                         // Each plane is blended first and the gray value formed from the results.
                         return static_cast<int32_t>(clampByte(truncatedBlend(
                             in.plane(batch, reversed ? 2 - c : c), in.pitches.row, at)));
                       };
                       return std::array<uint8_t, 1>{color::grayOf({plane(0), plane(1), plane(2)})};
                     });
      }
      return Result::kOk;
    }
    // Takes every kind of work not named above and reads the first plane only.
    default: {
      const bool packed = row.work == PlaneWork::kYuyvToGray;
      const TensorView<uint8_t> view = viewOf<uint8_t>(output);
      const TensorView<const uint8_t> in = viewOf<const uint8_t>(input);
      // The width of a packed image counts bytes, two for each pixel: 1280 stand for 640 columns.
      // The sampler has to work with 640, or its inside test would accept positions past the end
      // of the row.
      const int columns = packed ? in.dims.w / 2 : in.dims.w;
      for (int batch = 0; batch < in.dims.n; ++batch) {
        const uint8_t* plane = in.plane(batch, 0);
        samplePixels(planesOf<uint8_t, 1>(view, batch), view.pitches.row, out.w, out.h,
                     turned(columns), [&](const Source& at) {
                       const auto p = [&](int x, int y) {
                         // In a packed row luma sits at the even bytes, so pixel 5 is read from
                         // byte 10; a plain plane has a step of 1.
                         return int{plane[y * in.pitches.row + x * (packed ? 2 : 1)]};
                       };
                       const int value =
                           blend(p(at.x.first, at.y.first), p(at.x.second, at.y.first),
                                 p(at.x.first, at.y.second), p(at.x.second, at.y.second), at);
                       return std::array<uint8_t, 1>{static_cast<uint8_t>(clampByte(value))};
                     });
      }
      return Result::kOk;
    }
  }
}

// As for the RGB kinds, except that a kind without a failure text adds no line.
Result withForwardLine(const PlaneConversion& row, Result result) {
  if (result != Result::kOk && row.failure != nullptr) QENN_ERROR("[ERROR] %s.", row.failure);
  return result;
}

}  // namespace

Result forwardPlaneCrop(const PlaneConversion& row, const QenN_CropResizePlanesParams& params,
                        const LayerView& op, void* tables) {
  // Crops take bytes only, whatever the kind, hence the false.
  QENN_TRY(checkPlaneTypes(row, op, false));
  return withForwardLine(row, convertPlaneCrop(row, params, op, tables));
}

Result forwardPlaneRotate(const PlaneConversion& row, const QenN_RotateParams& params,
                          const LayerView& op) {
  QENN_TRY(checkPlaneTypes(row, op, row.work == PlaneWork::kTurnPlanes));
  return withForwardLine(row, convertPlaneRotate(row, params, op));
}

Result mf_QenN_Crop_NV21ToI444_Resize_OpEnv_forward(const QenN_CropResizePlanesParams& params,
                                                    const LayerView& op) {
  const Result result = forwardPlaneCrop(planeConversionOf(119), params, op, nullptr);
  // The additional line follows failed conversions of byte input only; a wrong input type has
  // already been told by the check of the types. The result is the same either way.
  if (result == Result::kOk || op.input().dataType != kBytes) return result;
  return QENN_FAIL(result, "[Error] mf_QenN_Crop_NV21ToI444_Resize_U8_NEON.");
}

}  // namespace zephyl::nn
