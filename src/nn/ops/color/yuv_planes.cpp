/*
 * Resolves one batch item of a YUV image to sample pointers, pitches and steps, so that samplers
 * need not know how the chroma is stored. findYuvPlanes clears the record, then hands interleaved
 * chroma to semiPlanar and separate planes to planar, and fills in packed rows itself. Nothing is
 * copied: the pointers lead into the input tensors' own data. The record is fit for use only after
 * kOk, since a refusal can leave it partly filled.
 */
#include "nn/ops/color/yuv_planes.h"

#include "nn/core/tensor_view.h"

namespace zephyl::nn::color {
namespace {

ptrdiff_t rowPitch(const QenN_Tensor& tensor) { return cpuPitches(tensor).row; }

Result noRoomForChroma(const char* name, const Dims& dims) {
  return QENN_FAIL(Result::kBadArgument,
                   "[ERROR] The image has no room for its chroma (C:%d H:%d W:%d) in %s.\n", dims.c,
                   dims.h, dims.w, name);
}

// A kind's own format receives the count alone, while the common one also takes the operator's
// name.
Result wrongCount(const char* name, const YuvInputTexts& texts, int count) {
  if (texts.wrongCount != nullptr) return QENN_FAIL(Result::kBadArgument, texts.wrongCount, count);
  return QENN_FAIL(Result::kBadArgument, "[ERROR] The number of inputs is wrong (%d) in %s.\n",
                   count, name);
}

// Handles luma followed by interleaved chroma in one tensor, or the two in separate tensors. Both
// forms end in one order, kNv12 or kNv21, from which the u and v pointers are set.
Result semiPlanar(const LayerView& op, int batch, const char* name, const YuvInputTexts& texts,
                  YuvPlanes<const uint8_t>& planes, int& lumaRows) {
  const QenN_Tensor& luma = op.input(0);
  const Dims& dims = luma.dims;
  const ptrdiff_t pitch = rowPitch(luma);
  const auto* base = luma.dataAs<const uint8_t>();
  const uint8_t* chroma = nullptr;
  Layout order = luma.layout;
  if (op.inputs.size() == 2) {
    const QenN_Tensor& pairs = op.input(1);
    const Dims& half = pairs.dims;
    // A chroma row holds W/2 pairs of two bytes, so its width equals the luma's and only the
    // height halves: 640x480 luma needs 640x240 chroma. An odd luma height can't match and is
    // refused.
    if (half.n != dims.n || half.c != dims.c || half.h * 2 != dims.h || half.w != dims.w) {
      if (texts.wrongDims != nullptr) {
        return QENN_FAIL(Result::kBadArgument, texts.wrongDims, half.n, dims.n, half.c, dims.c,
                         half.h, dims.h, half.w, dims.w);
      }
      return QENN_FAIL(Result::kBadArgument,
                       "[ERROR] The parameter is wrong in %s (B:%d %d, C:%d %d, H:%d %d, "
                       "W:%d %d).\n",
                       name, half.n, dims.n, half.c, dims.c, half.h, dims.h, half.w, dims.w);
    }
    if (luma.layout != Layout::kPlaneY ||
        (pairs.layout != Layout::kPlaneUv && pairs.layout != Layout::kPlaneVu)) {
      if (texts.wrongLayouts != nullptr) {
        return QENN_FAIL(Result::kBadArgument, texts.wrongLayouts, toInt(luma.layout),
                         toInt(pairs.layout));
      }
      return QENN_FAIL(Result::kBadArgument, "[ERROR] Unsupported input's layout (%d, %d) in %s.\n",
                       toInt(luma.layout), toInt(pairs.layout), name);
    }
    // The chroma tensor's layout is translated to the matching one-tensor order, so the order
    // check and the pointer setup below serve both forms.
    order = pairs.layout == Layout::kPlaneUv ? Layout::kNv12 : Layout::kNv21;
    lumaRows = dims.h;
    planes.chromaRows = half.h;
    chroma = pairs.dataAs<const uint8_t>() + batch * cpuPitches(pairs).batch;
  } else if (op.inputs.size() == 1) {
    // One channel: the height counts luma and chroma rows, two thirds of them luma.
    lumaRows = dims.c == 1 ? 2 * dims.h / 3 : dims.h;
    // With C = 1 and H = 720, 480 rows are luma and 240 chroma, and the chroma starts 480 pitches
    // into the item. With more channels H counts luma rows only, and H/2 chroma rows follow them.
    planes.chromaRows = dims.c == 1 ? dims.h - lumaRows : dims.h / 2;
    chroma = base + batch * cpuPitches(luma).batch + lumaRows * pitch;
  } else {
    return wrongCount(name, texts, static_cast<int>(op.inputs.size()));
  }
  if (order != Layout::kNv21 && order != Layout::kNv12) {
    if (texts.quietOrder) return Result::kUnsupported;
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported Input Data Layout.");
  }
  planes.luma = base + batch * cpuPitches(luma).batch;
  planes.lumaPitch = pitch;
  const bool vFirst = order == Layout::kNv21;
  // U and V alternate byte by byte, so both pointers walk the same rows in steps of 2, one byte
  // apart.
  planes.v = chroma + (vFirst ? 0 : 1);
  planes.u = chroma + (vFirst ? 1 : 0);
  planes.chromaPitch = pitch;
  planes.chromaStep = 2;
  // For W = 5 this gives 2 columns, and chromaColumnOffset holds x = 4 to column 1.
  planes.chromaColumns = dims.w / 2;  // an odd last column has no whole pair of its own
  return Result::kOk;
}

// Handles U and V in planes of their own, either in two further tensors or behind the luma in the
// same one. The plane stored first is V for kYv12 and U for the other kinds; a and b below keep
// storage order until that choice is made.
Result planar(YuvKind kind, const LayerView& op, int batch, const char* name,
              const YuvInputTexts& texts, YuvPlanes<const uint8_t>& planes, int& lumaRows) {
  const QenN_Tensor& luma = op.input(0);
  const Dims& dims = luma.dims;
  const ptrdiff_t pitch = rowPitch(luma);
  const ptrdiff_t plane = pitch * dims.h;
  // A batch item spans C planes of pitch * H bytes, so the step between items includes the room
  // its chroma takes.
  const auto* base = luma.dataAs<const uint8_t>() + batch * dims.c * plane;
  const bool is422 = kind == YuvKind::kPlanar422;
  const bool vFirst = kind == YuvKind::kYv12;
  planes.luma = base;
  planes.lumaPitch = pitch;
  lumaRows = dims.h;
  if (is422) {
    // Two chroma rows of W/2 share one luma pitch.
    planes.chromaRowShift = 0;
    planes.chromaPitch = pitch;
    // By chromaRowStart, with W = 640, row 5 starts two pitches and 320 bytes into its plane.
    planes.secondRow = dims.w / 2;
    planes.chromaRows = dims.h;
    planes.chromaColumns = dims.w / 2;
  }
  if (op.inputs.size() == 3) {
    const QenN_Tensor& first = op.input(1);
    const QenN_Tensor& second = op.input(2);
    ptrdiff_t stride = 0;
    if (is422) {
      // H chroma rows, two to a pitch, fill half a luma plane. For N = 2, C = 1, pitch 640 and H =
      // 480 the stride is 153600, and each tensor must hold 307200 bytes.
      stride = dims.c * (plane / 2);
      const auto needed = static_cast<size_t>((dims.n - 1) * stride + plane / 2);
      if (cpuByteSize(first) < needed || cpuByteSize(second) < needed) {
        return noRoomForChroma(name, first.dims);
      }
    } else {
      // Here the chroma's geometry comes from the first chroma tensor, not from halving the
      // luma's.
      planes.chromaPitch = rowPitch(first);
      planes.chromaRows = first.dims.h;
      planes.chromaColumns = first.dims.w;
      stride = dims.c * first.dims.h * planes.chromaPitch;
      // One pitch and one row and column count serve both planes, so the second must share the
      // first's pitch and be no smaller, or reads sized by the first would run past it.
      if (second.dims.h < first.dims.h || rowPitch(second) != planes.chromaPitch ||
          second.dims.n < first.dims.n || second.dims.w < first.dims.w) {
        return noRoomForChroma(name, second.dims);
      }
      // Batch items step by the luma's planes: the last one's chroma must lie in both tensors.
      const auto needed =
          static_cast<size_t>((dims.n - 1) * stride + ptrdiff_t{first.dims.h} * planes.chromaPitch);
      if (cpuByteSize(first) < needed || cpuByteSize(second) < needed) {
        return noRoomForChroma(name, first.dims);
      }
    }
    const uint8_t* a = first.dataAs<const uint8_t>() + batch * stride;
    const uint8_t* b = second.dataAs<const uint8_t>() + batch * stride;
    planes.u = vFirst ? b : a;
    planes.v = vFirst ? a : b;
  } else if (op.inputs.size() == 1) {
    if (kind == YuvKind::kYv12 && luma.layout != Layout::kYv12) {
      return QENN_FAIL(Result::kUnsupported,
                       "[ERROR] Unsupported Input Data Layout (datalayout:%d).\n",
                       toInt(luma.layout));
    }
    // The chroma starts one full plane after the luma, which a single channel has no space for.
    if (dims.c < 2) return noRoomForChroma(name, dims);
    const uint8_t* a = base + plane;
    // In 4:2:0 a chroma plane has half the pitch and half the rows, a quarter of the luma's bytes:
    // pitch 640 and H = 480 give 307200 for luma and 76800 for each chroma plane.
    const uint8_t* b = a + (is422 ? plane / 2 : plane / 4);
    if (!is422) {
      planes.chromaPitch = pitch / 2;
      planes.chromaRows = dims.h / 2;
      planes.chromaColumns = dims.w / 2;  // as the engine's input stores them
    }
    planes.u = vFirst ? b : a;
    planes.v = vFirst ? a : b;
  } else {
    return wrongCount(name, texts, static_cast<int>(op.inputs.size()));
  }
  return Result::kOk;
}

}  // namespace

Result findYuvPlanes(YuvKind kind, const LayerView& op, int batch, const char* name,
                     YuvPlanes<const uint8_t>& planes, int& lumaRows, int& lumaColumns,
                     const YuvInputTexts& texts) {
  // The branches set only what differs from the defaults, so a record reused from an earlier call
  // would otherwise keep its old steps, row shift or secondRow.
  planes = {};
  const Dims& dims = op.input().dims;
  lumaColumns = dims.w;
  Result result = Result::kOk;
  switch (kind) {
    case YuvKind::kSemiPlanar:
      result = semiPlanar(op, batch, name, texts, planes, lumaRows);
      break;
    case YuvKind::kYuyv:
    case YuvKind::kUyvy: {
      const QenN_Tensor& packed = op.input();
      const uint8_t* row = packed.dataAs<const uint8_t>() + batch * cpuPitches(packed).batch;
      // In Y0 U Y1 V the luma starts at byte 0, U at 1 and V at 3; in U Y0 V Y1 they start at 1, 0
      // and 2.
      const bool lumaFirst = kind == YuvKind::kYuyv;
      planes.luma = row + (lumaFirst ? 0 : 1);
      planes.lumaPitch = planes.chromaPitch = rowPitch(packed);
      planes.lumaStep = 2;
      planes.u = row + (lumaFirst ? 1 : 0);
      planes.v = row + (lumaFirst ? 3 : 2);
      planes.chromaStep = 4;
      planes.chromaRowShift = 0;
      planes.chromaRows = lumaRows = dims.h;
      // The width counts bytes here: W = 1280 is 640 pixels a row, sharing 320 chroma samples.
      planes.chromaColumns = dims.w / 4;  // whole groups of four bytes
      lumaColumns = dims.w / 2;
      break;
    }
    default:
      result = planar(kind, op, batch, name, texts, planes, lumaRows);
  }
  if (result != Result::kOk) return result;
  // The offsets in YuvPlanes clamp to chromaRows - 1 and chromaColumns - 1, which would be -1 for
  // an empty plane and point before its start.
  if (planes.chromaRows < 1 || planes.chromaColumns < 1) return noRoomForChroma(name, dims);
  return Result::kOk;
}

}  // namespace zephyl::nn::color
