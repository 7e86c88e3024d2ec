// Bilinear resizing, ROI pooling, L2 normalisation and upsampling by block repetition.
#include <algorithm>
#include <cmath>
#include <vector>

#include "cpucnn/layers.h"
#include "imgcore/numeric.h"

namespace zephyl::cpucnn {
namespace {

// Each layer entry point unpacks a DravikLayer into its images, parameter record and stored
// vector. An inner function, or for upsampling the entry itself, checks shapes and pointers before
// any output float is written, then works channel by channel and returns kOk or a numeric error
// code. The two load functions read a counted vector from the blob into layer.vect[0]. The
// normalising and upsampling passes take their scales from that slot, so loading has to come
// first. Rows inside a plane lie iImgWth floats apart, while planes are reached through plane(c),
// since a plane may carry padding up to iImgPitch.
constexpr uint32_t kUpSampleFailed = 0xFFFFFFFF;

}  // namespace

// The records of the three layers, in proto order.
struct DravikResizeBilinearParam {
  uint32_t iResizeMode;  // 1: corners aligned
};
struct DravikRoiPoolParam {
  uint32_t iRoiPoolMode;  // 0: maximum, else average
  float fSpatialScale;    // ROI coordinates to the feature map's
};
struct DravikNormalizeParam {
  int32_t iAcrossSpatial, iAcrossChannel, iIsChannelShared;
  float fEps;
};

namespace {

uint32_t dvResizeBilinear(const DravikImg& in, uint32_t iResizeMode, DravikImg& out) {
  // Aligned corners divide by the output extent minus one, so an extent of 1 would divide by zero.
  // The limit of 2 applies in both modes.
  if (out.iImgWth < 2 || out.iImgHgt < 2 || in.iImgChnl != out.iImgChnl) {
    DV_LOG("Output Image Size Err: %d %d \n", out.iImgHgt, out.iImgWth);
    DV_LOG("%x \n", 900u);
    return 900;
  }
  if (in.pfImgData == nullptr || out.pfImgData == nullptr) return 900;
  // With corners aligned, 3 columns resized to 5 give sx = 2/4 = 0.5, and the last column samples
  // exactly 2.0. Otherwise sx = 3/5 = 0.6 and the last column samples 2.4. No half-pixel shift is
  // added in either mode.
  const float a = iResizeMode == 1 ? 1.0f : 0.0f;
  const float sx = (static_cast<float>(in.iImgWth) - a) / (static_cast<float>(out.iImgWth) - a);
  const float sy = (static_cast<float>(in.iImgHgt) - a) / (static_cast<float>(out.iImgHgt) - a);
  for (int c = 0; c < out.iImgChnl; ++c) {
    const float* p = in.plane(c);
    float* o = out.plane(c);
    for (int y = 0; y < out.iImgHgt; ++y) {
      const float fy = sy * static_cast<float>(y);
      const int y0 = std::clamp(static_cast<int>(fy), 0, in.iImgHgt - 1);
      const float dy = fy - static_cast<float>(y0);
      // Past the last row both neighbours become that same row, so top equals bottom and dy has no
      // effect: the edge value is repeated instead of reading outside the plane.
      const int y1 = std::min(y0 + 1, in.iImgHgt - 1);
      const float* r0 = p + int64_t{y0} * in.iImgWth;
      const float* r1 = p + int64_t{y1} * in.iImgWth;
      for (int x = 0; x < out.iImgWth; ++x) {
        const float fx = sx * static_cast<float>(x);
        const int x0 = std::clamp(static_cast<int>(fx), 0, in.iImgWth - 1);
        const float dx = fx - static_cast<float>(x0);
        const int x1 = std::min(x0 + 1, in.iImgWth - 1);
        // Interpolates along x in both rows first, then along y between the two results.
        const float top = r0[x0] + dx * (r0[x1] - r0[x0]);
        const float bottom = r1[x0] + dx * (r1[x1] - r1[x0]);
        o[int64_t{y} * out.iImgWth + x] = top + dy * (bottom - top);
      }
    }
  }
  return kOk;
}

}  // namespace

uint32_t dvResizeBilinearLayer(DravikLayer& layer) {
  return dvResizeBilinear(layer.in[0], layer.fields<DravikResizeBilinearParam>().iResizeMode,
                          layer.out[0]);
}

namespace {

// Splits the ROI into a grid of the output's height by width and reduces each bin to its maximum
// or mean, separately for each channel.
uint32_t dvRoiPooling(const DravikImg& map, const DravikImg& rois, const DravikRoiPoolParam& param,
                      DravikImg& out) {
  const bool average = param.iRoiPoolMode != 0;
  const float s = param.fSpatialScale;
  uint32_t code = kOk;
  if (rois.iImgHgt <= 0) {  // none to pool: the output would be left as it was
    DV_LOG("Error: The number of ROIs is 0.\n");
    code = 884;
  } else if (map.iImgChnl != out.iImgChnl) {
    DV_LOG("Error: InpImgC(%d) != OutImgC(%d)\n", map.iImgChnl, out.iImgChnl);
    code = 20;
  } else if (map.pfImgData == nullptr || out.pfImgData == nullptr || rois.pfImgData == nullptr ||
             rois.iImgWth < 4) {
    // Four coordinates are read from an ROI row, so narrower rows are refused.
    code = 18;
  }
  if (code != kOk) {
    DV_LOG("%x \n", code);
    return code;
  }
  const int h = map.iImgHgt, w = map.iImgWth, ph = out.iImgHgt, pw = out.iImgWth;
  // Every ROI is pooled into the whole of the same output, so the last one's values are what
  // stays: only that one is pooled.
  {
    // The row is read as x1, y1, x2, y2 from its first float.
    const float* roi = rois.pfImgData + int64_t{rois.iImgHgt - 1} * rois.iImgWth;
    // Held to 32 bits: an ROI far outside the map pools nothing rather than overflowing.
    const auto scaled = [s](float v) { return saturateCast<int32_t>(v * s + 0.5f); };
    const int x1 = scaled(roi[0]), y1 = scaled(roi[1]), x2 = scaled(roi[2]), y2 = scaled(roi[3]);
    // Corners are inclusive, so x1 = 2 and x2 = 6 span 5 cells. Equal or reversed corners count as
    // one cell. The subtraction is done in 64 bits because two 32-bit corners can lie further
    // apart than an int holds.
    const int64_t width = x2 > x1 ? int64_t{x2} - x1 + 1 : 1,
                  height = y2 > y1 ? int64_t{y2} - y1 + 1 : 1;
    const float binW = static_cast<float>(width) / static_cast<float>(pw);
    const float binH = static_cast<float>(height) / static_cast<float>(ph);
    for (int c = 0; c < map.iImgChnl; ++c)
      for (int py = 0; py < ph; ++py)
        for (int px = 0; px < pw; ++px) {
          // Clips a bin edge to the map while it is still a double. Sums of 32-bit values are
          // exact there, and the conversion to int then stays in range.
          const auto bound = [](double v, int size) {
            return static_cast<int>(std::clamp(v, 0.0, double(size)));
          };
          const int hs =
              bound(double(saturateCast<int32_t>(static_cast<float>(py) * binH)) + y1, h);
          // Ends are rounded up and exclusive. A width of 5 over 2 bins gives binW = 2.5, so the
          // bins end at x1 + 3 and x1 + 5, and neighbouring bins may share cells.
          const int he = bound(y1 + double{std::ceil(static_cast<float>(py + 1) * binH)}, h);
          const int ws =
              bound(double(saturateCast<int32_t>(static_cast<float>(px) * binW)) + x1, w);
          const int we = bound(x1 + double{std::ceil(static_cast<float>(px + 1) * binW)}, w);
          // A bin lying wholly outside the map keeps this zero.
          float v = 0.0f;
          if (he > hs && we > ws) {
            const float* p = map.plane(c);
            // The maximum starts from the bin's first cell, not from zero, so a bin of negative
            // values yields its true maximum.
            v = average ? 0.0f : p[int64_t{hs} * w + ws];
            for (int y = hs; y < he; ++y)
              for (int x = ws; x < we; ++x)
                v = average ? v + p[int64_t{y} * w + x] : std::max(v, p[int64_t{y} * w + x]);
            // Divides by the cells left after clipping, not by the bin's nominal area.
            if (average) v /= static_cast<float>((we - ws) * (he - hs));
          }
          out.plane(c)[int64_t{py} * pw + px] = v;
        }
  }
  return kOk;
}

}  // namespace

uint32_t dvRoiPoolLayer(DravikLayer& layer) {
  return dvRoiPooling(layer.in[0], layer.in[1], layer.fields<DravikRoiPoolParam>(), layer.out[0]);
}

// The length is not compared with the channels here; dvNormalize does that on each run.
uint32_t loadNormalize(DravikLayer& layer, BlobReader& blob, ParamWriter& param) {
  int32_t n;
  if (!blob.count(n)) return kErrParam;
  return param.take(blob, n, layer.vect[0]) ? kOk : kErrParam;
}

namespace {

// Multiplies each value by its channel's scale over sqrt(eps + sum of squares). The flags choose
// what the sum covers: all channels at one position, the whole image, or one channel's plane. With
// neither flag set there is nothing to sum over, and the call is refused.
uint32_t dvNormalize(DravikImg& in, const DravikNormalizeParam& param, const DravikVect& scale,
                     DravikImg& out) {
  const bool acrossSpatial = param.iAcrossSpatial != 0, acrossChannel = param.iAcrossChannel != 0,
             shared = param.iIsChannelShared != 0;
  const float eps = param.fEps;
  uint32_t code = kOk;
  if (in.pfImgData == nullptr || scale.pfVectData == nullptr || out.pfImgData == nullptr) {
    DV_LOG(
        "pstInpImg->pfImgData: %p, pstNormalizeParam->stScaleData.pfVectData: %p, "
        "pstOutImg->pfImgData: %p\n",
        static_cast<void*>(in.pfImgData), static_cast<const void*>(scale.pfVectData),
        static_cast<void*>(out.pfImgData));
    code = 819;
  } else if (in.iImgChnl != out.iImgChnl || in.iImgHgt != out.iImgHgt ||
             in.iImgWth != out.iImgWth) {
    DV_LOG(
        "pstInpImg->iImgChnl: %d, pstOutImg->iImgChnl: %d, pstInpImg->iImgHgt: %d, "
        "pstOutImg->iImgHgt: %d, pstInpImg->iImgWth: %d, pstOutImg->iImgWth: %d \n",
        in.iImgChnl, out.iImgChnl, in.iImgHgt, out.iImgHgt, in.iImgWth, out.iImgWth);
    code = 820;
  } else if (shared && scale.iVectLenth != 1) {
    DV_LOG(
        "pstNormalizeParam->iIsChannelShared: %d, pstNormalizeParam->stScaleData.iVectLenth: %d\n",
        1, scale.iVectLenth);
    code = 820;
  } else if (!shared && scale.iVectLenth != in.iImgChnl) {
    DV_LOG(
        "pstNormalizeParam->iIsChannelShared: %d, pstNormalizeParam->stScaleData.iVectLenth: %d, "
        "pstInpImg->iImgChnl: %d\n",
        0, scale.iVectLenth, in.iImgChnl);
    code = 820;
  } else if (!acrossChannel && !acrossSpatial) {
    DV_LOG("normalize op not supported\n");
    code = 820;
  }
  if (code != kOk) {
    DV_LOG("%x \n", code);
    return code;
  }
  // Clears the padding behind each plane. The two spatial sums below run over the full pitch, so
  // leftover floats there would enter the norm. This writes to the input image, which is why it is
  // not taken as const.
  const int64_t n = in.planeSize();
  for (int c = 0; c < in.iImgChnl; ++c)
    std::fill(in.plane(c) + n, in.plane(c) + in.iImgPitch, 0.0f);
  // A shared scale has a single entry, used for every channel.
  const auto g = [&](int c) { return scale.pfVectData[shared ? 0 : c]; };
  const auto inverseRoot = [](float q) { return static_cast<float>(1.0 / std::sqrt(double{q})); };
  if (acrossChannel && !acrossSpatial) {
    // One inverse norm per position, all computed before the first output is written.
    std::vector<float> inv(static_cast<size_t>(n));
    for (int64_t p = 0; p < n; ++p) {
      // Starting from eps keeps the root above zero for all-zero input, provided eps is positive.
      // With eps = 0, values 3 and 4 in two channels give q = 25 and a factor of 0.2, hence 0.6
      // and 0.8 before scaling.
      float q = eps;
      for (int c = 0; c < in.iImgChnl; ++c) q += in.plane(c)[p] * in.plane(c)[p];
      // A shared scale is multiplied in while still in double precision; per-channel scales are
      // applied later in float. The last bits can therefore differ between the two ways, so
      // merging them would change results.
      inv[p] = shared ? static_cast<float>(1.0 / std::sqrt(double{q}) * g(0)) : inverseRoot(q);
    }
    for (int c = 0; c < in.iImgChnl; ++c)
      for (int64_t p = 0; p < n; ++p)
        out.plane(c)[p] = in.plane(c)[p] * (shared ? inv[p] : inv[p] * g(c));
  } else if (acrossChannel) {
    // A single norm for the whole image, gathered over every channel before any value is scaled.
    float q = eps;
    for (int c = 0; c < in.iImgChnl; ++c)
      for (int j = 0; j < in.iImgPitch; ++j) q += in.plane(c)[j] * in.plane(c)[j];
    const float inv = inverseRoot(q);
    for (int c = 0; c < in.iImgChnl; ++c)
      for (int64_t p = 0; p < n; ++p) out.plane(c)[p] = in.plane(c)[p] * (g(c) * inv);
  } else {
    for (int c = 0; c < in.iImgChnl; ++c) {
      // The sum restarts for each channel, so one channel's magnitude does not affect another's.
      float q = eps;
      for (int j = 0; j < in.iImgPitch; ++j) q += in.plane(c)[j] * in.plane(c)[j];
      const float inv = inverseRoot(q);
      for (int64_t p = 0; p < n; ++p) out.plane(c)[p] = in.plane(c)[p] * (g(c) * inv);
    }
  }
  return kOk;
}

}  // namespace

uint32_t dvNormalizeLayer(DravikLayer& layer) {
  return dvNormalize(layer.in[0], layer.fields<DravikNormalizeParam>(), layer.vect[0],
                     layer.out[0]);
}

uint32_t loadUpSample(DravikLayer& layer, BlobReader& blob, ParamWriter& param) {
  int32_t n;
  if (!blob.count(n)) return kErrParam;
  // The stored count must equal the layer's second integer. A mismatch fails the load before any
  // value is taken.
  if (n != layer.i(1)) {
    DV_LOG("Error: The parameter length of upsample is not match between bin(%d) and proto(%d).\n",
           n, layer.i(1));
    return kErrParam;
  }
  return param.take(blob, n, layer.vect[0]) ? kOk : kErrParam;
}

// Each value repeated over an f x f block, times its channel's scale.
uint32_t dvUpSampleLayerFwd(DravikLayer& layer) {
  const DravikImg& in = layer.in[0];
  DravikImg& out = layer.out[0];
  const int f = layer.i(0);
  const DravikVect& scale = layer.vect[0];
  // Used only for the log lines below; the same loop at the end serves every factor.
  const char* kernel = f == 2    ? "[ERROR] dvUpSampling2x2_neon\n"
                       : f == 4  ? "[ERROR] dvUpSampling4x4_neon\n"
                       : f == 8  ? "[ERROR] dvUpSampling8x8_neon\n"
                       : f == 16 ? "[ERROR] dvUpSampling16x16_neon\n"
                                 : "[ERROR] dvUpSampling_c\n";
  // The kernels of the factors 4, 8 and 16 word their faults apart from the others.
  const bool fixedKernel = f == 4 || f == 8 || f == 16;
  // The products are formed in 64 bits so that a large factor cannot wrap around and match by
  // accident. Factors below 1 are refused before the loop divides by f.
  if (f < 1 || int64_t{in.iImgWth} * f != out.iImgWth || int64_t{in.iImgHgt} * f != out.iImgHgt) {
    if (fixedKernel) {
      DV_LOG(
          "[ERROR] In/Out Img size error  iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: %d, "
          "iOutImgHgt: %d \n",
          in.iImgWth, out.iImgWth, in.iImgHgt, out.iImgHgt);
    } else {
      DV_LOG(
          " In/Out Img size error  iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: %d, iOutImgHgt: "
          "%d \n",
          in.iImgWth, out.iImgWth, in.iImgHgt, out.iImgHgt);
    }
    DV_LOG("%s", kernel);
    return kUpSampleFailed;
  }
  // The scale holds either one value for all channels or exactly one per channel.
  if ((scale.iVectLenth != 1 && scale.iVectLenth != in.iImgChnl) || out.iImgChnl != in.iImgChnl) {
    DV_LOG(fixedKernel ? "[ERROR] Scale vector lenth error iScaleLth: %d, ImgChl: %d \n"
                       : " scale vector lenth error iScaleLth: %d, ImgChl: %d \n",
           scale.iVectLenth, in.iImgChnl);
    DV_LOG("%s", kernel);
    return kUpSampleFailed;
  }
  if (in.pfImgData == nullptr || out.pfImgData == nullptr || scale.pfVectData == nullptr)
    return kUpSampleFailed;
  for (int c = 0; c < in.iImgChnl; ++c) {
    const float s = scale.pfVectData[scale.iVectLenth == 1 ? 0 : c];
    for (int y = 0; y < out.iImgHgt; ++y) {
      // Integer division finds the source row: with f = 2, output rows 0 and 1 read row 0, and
      // rows 2 and 3 read row 1. Columns follow the same rule.
      const float* src = in.plane(c) + int64_t{y / f} * in.iImgWth;
      float* dst = out.plane(c) + int64_t{y} * out.iImgWth;
      for (int x = 0; x < out.iImgWth; ++x) dst[x] = s * src[x / f];
    }
  }
  return kOk;
}

}  // namespace zephyl::cpucnn
