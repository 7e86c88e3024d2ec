#include "nn/ops/shape/crop.h"

#include <algorithm>
#include <cstring>

#include "nn/core/cpu_env.h"
#include "nn/core/window.h"

namespace zephyl::nn {

Result QenN_CropLayer::inferShape(const LayerView& op) const {
  const Dims& in = op.input().dims;
  // A limit below 1 leaves nothing to write.
  return setCheckedDims(op.output().dims, in.n, in.c, std::min(height, in.h), std::min(width, in.w),
                        in.d);
}

namespace {

// One plane's rows: `rows` x `columns` elements from (top, left), in groups of `group` elements
// (1 for luma and planar data, 2 for chroma pairs). Where the rectangle leaves the plane the last
// source row and the row's last group are repeated.
template <class T>
struct PlaneCut {
  const T* from;
  ptrdiff_t fromPitch;
  int fromRows;
  int fromColumns;
  T* to;
  ptrdiff_t toPitch;
  int rows;
  int columns;
  int top;
  int left;
  int group = 1;

  void run() const {
    const int visible = std::min(columns, fromColumns - left);
    for (int r = 0; r < rows; ++r) {
      const T* source = from + std::min(top + r, fromRows - 1) * fromPitch + left;
      T* target = to + r * toPitch;
      std::memcpy(target, source, static_cast<size_t>(visible) * sizeof(T));
      for (int x = visible; x < columns; ++x)
        target[x] = target[visible - group + (x - visible) % group];
    }
  }
};

template <class T>
Result crop(const Op<QenN_CropLayer>& op, const char* path, const char* worker) {
  const QenN_CropLayer& layer = op.layer;
  const TensorView<const T> in = viewOf<const T>(op.input());
  const TensorView<T> out = viewOf<T>(op.output());
  const int top = std::max(layer.top, 0);
  const int left = std::max(layer.left, 0);
  const Layout layout = op.input().layout;
  const bool semiPlanar = layout == Layout::kNv21 || layout == Layout::kNv12;

  auto fail = [&](const char* line) {
    QENN_ERROR_AS(worker, "%s", line);
    QENN_ERROR_AS(worker, "[ERROR] %s", worker);
    QENN_ERROR_AS(path, "[ERROR] %s", path);
    return Result::kBadArgument;
  };
  if (layout != Layout::kNchw && !semiPlanar) return fail("[ERROR] The input data layout in crop.");
  if (semiPlanar && (layer.height % 2 != 0 || layer.width % 2 != 0)) {
    return fail("[ERROR] The height and width of the cropped image should be even in crop");
  }
  // The chroma plane is the second channel: without it the chroma would land past the tensor.
  if (semiPlanar && (in.dims.c < 2 || out.dims.c < 2)) {
    return fail("[ERROR] The input data layout in crop.");
  }
  // An origin on or past the edge leaves nothing to copy, or to repeat.
  if (top >= in.dims.h || left >= in.dims.w || in.dims.d != out.dims.d) {
    return fail("[ERROR] The crop's origin lies outside the input in crop");
  }
  if (out.dims.n < 1) return Result::kOk;

  for (int n = 0; n < out.dims.n; ++n) {
    if (!semiPlanar) {
      for (int c = 0; c < out.dims.c; ++c) {
        for (int d = 0; d < out.dims.d; ++d) {
          PlaneCut<T>{
              in.row(n, c, d, 0), in.pitches.row, in.dims.h,  in.dims.w, out.row(n, c, d, 0),
              out.pitches.row,    out.dims.h,     out.dims.w, top,       left}
              .run();
        }
      }
      continue;
    }
    // Luma, then chroma rows of pairs at half the height, from the even column at or before the
    // origin. Rows and pairs past the visible part repeat the edge, as the luma's do.
    PlaneCut<T>{in.plane(n, 0),  in.pitches.row, in.dims.h,  in.dims.w, out.plane(n, 0),
                out.pitches.row, out.dims.h,     out.dims.w, top,       left}
        .run();
    const int chromaRows = in.dims.h / 2;
    const int chromaOutRows = std::min(layer.height, in.dims.h) / 2;
    const int chromaColumns = in.dims.w & ~1;
    if (chromaRows < 1 || chromaOutRows < 1 || chromaColumns < 2) continue;
    PlaneCut<T>{in.plane(n, 1),
                in.pitches.row,
                chromaRows,
                chromaColumns,
                out.plane(n, 1),
                out.pitches.row,
                chromaOutRows,
                out.dims.w & ~1,
                top / 2,
                std::min(left & ~1, chromaColumns - 2),
                2}
        .run();
  }
  return Result::kOk;
}

}  // namespace

Result QenN_CropCpuEnv::forwardFloat(const Op<Layer>& op) {
  return crop<float>(op, "mf_QenN_Crop_Quant_OpEnv_FL_Neon", "mf_QenN_Crop_Neon_FL");
}

Result QenN_CropCpuEnv::forwardU8(const Op<Layer>& op) {
  return crop<uint8_t>(op, "mf_QenN_Crop_Quant_OpEnv_U8_Neon", "mf_QenN_Crop_Neon_U8");
}

}  // namespace zephyl::nn
