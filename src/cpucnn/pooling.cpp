// Pooling by maximum or average over windows or whole planes, and unpooling, which puts values
// back where the window maxima of the pooled map were.
#include <algorithm>
#include <cmath>

#include "cpucnn/border.h"
#include "cpucnn/layers.h"
#include "imgcore/numeric.h"

namespace zephyl::cpucnn {
namespace {

constexpr uint32_t kGlobalNull = 34;
constexpr uint32_t kPoolNull = 35;
constexpr uint32_t kPoolBad = 36;
constexpr uint32_t kUnpoolFailed = 0xFFFFFFFF;

// Quotients of sizes in single precision, as the size rules take them; in 64 bits, as the
// model's fields may be anything that fits 32.
int64_t ceilDiv(int64_t a, int64_t b) {
  // Works on the real quotient, so negative values round properly too: 5 / 2 gives 3 here and 2 in
  // floorDiv, -1 / 2 gives 0 here and -1 there. Sizes above 2^24 may lose precision as floats.
  // Callers refuse strides below 1 first, so the divisor is never zero.
  return saturateCast<int32_t>(std::ceil(static_cast<float>(a) / static_cast<float>(b)));
}
int64_t floorDiv(int64_t a, int64_t b) {
  return saturateCast<int32_t>(std::floor(static_cast<float>(a) / static_cast<float>(b)));
}

// The values are compared directly with iPoolMethod from the model record, so they must not be
// renumbered.
enum Method { kMax = 0, kAverage = 1 };

// Every window lies inside the source: the caller bordered it where needed.
template <int Method, int KH, int KW, int S>
void poolFixed(const DravikImg& src, const DravikPoolParam&, DravikImg& out) {
  // The kernel size and stride are template arguments, so the inner loops have constant bounds.
  // The unnamed parameter is there only to give these functions the same signature as
  // dvPoolingCommon.
  for (int c = 0; c < out.iImgChnl; ++c) {
    const float* s = src.plane(c);
    float* o = out.plane(c);
    for (int y = 0; y < out.iImgHgt; ++y)
      for (int x = 0; x < out.iImgWth; ++x) {
        const float* w = s + static_cast<ptrdiff_t>(y * S) * src.iImgWth + x * S;
        // The maximum starts from the window's first cell, not from 0, or a window of negative
        // values would wrongly give 0.
        float v = Method == kMax ? w[0] : 0.0f;
        for (int i = 0; i < KH; ++i)
          for (int j = 0; j < KW; ++j) {
            const float cell = w[i * src.iImgWth + j];
            v = Method == kMax ? std::max(v, cell) : v + cell;
          }
        // The average is taken over the full kernel area, so border cells count as well. It
        // multiplies by a reciprocal where dvPoolingCommon divides, so the two can differ in the
        // last bit.
        o[static_cast<ptrdiff_t>(y) * out.iImgWth + x] =
            Method == kMax ? v : v * (1.0f / (KH * KW));
      }
  }
}

// Handles the kernels the table does not list, with any size and separate strides for the two
// directions. Like poolFixed it does no bounds check: every window must lie inside src.
void dvPoolingCommon(const DravikImg& src, const DravikPoolParam& p, DravikImg& out) {
  const int kh = p.iKernelHgt, kw = p.iKernelWth;
  const float area = static_cast<float>(kh * kw);
  for (int c = 0; c < out.iImgChnl; ++c) {
    const float* s = src.plane(c);
    float* o = out.plane(c);
    for (int y = 0; y < out.iImgHgt; ++y)
      for (int x = 0; x < out.iImgWth; ++x) {
        const float* w =
            s + static_cast<ptrdiff_t>(y) * p.iStrideHgt * src.iImgWth + x * p.iStrideWth;
        float v = p.iPoolMethod == kMax ? w[0] : 0.0f;
        for (int i = 0; i < kh; ++i)
          for (int j = 0; j < kw; ++j)
            v = p.iPoolMethod == kMax ? std::max(v, w[i * src.iImgWth + j])
                                      : v + w[i * src.iImgWth + j];
        o[static_cast<ptrdiff_t>(y) * out.iImgWth + x] = p.iPoolMethod == kMax ? v : v / area;
      }
  }
}

using PoolKernel = void (*)(const DravikImg&, const DravikPoolParam&, DravikImg&);
struct PoolEntry {
  int method, kh, kw, stride;
  PoolKernel kernel;
};
// An entry's four numbers must repeat the template arguments of its kernel, since the lookup sees
// only the numbers.
constexpr PoolEntry kPoolKernels[] = {
    {kAverage, 2, 2, 2, poolFixed<kAverage, 2, 2, 2>},
    {kAverage, 3, 3, 1, poolFixed<kAverage, 3, 3, 1>},
    {kAverage, 3, 3, 2, poolFixed<kAverage, 3, 3, 2>},
    {kAverage, 5, 4, 4, poolFixed<kAverage, 5, 4, 4>},
    {kMax, 2, 2, 2, poolFixed<kMax, 2, 2, 2>},
    {kMax, 3, 3, 1, poolFixed<kMax, 3, 3, 1>},
    {kMax, 3, 3, 2, poolFixed<kMax, 3, 3, 2>},
    {kMax, 5, 5, 1, poolFixed<kMax, 5, 5, 1>},
};

// Never returns null. Unequal strides go straight to the general loop because the fixed kernels
// use one stride for both directions; a 2 x 2 maximum with stride 1 also ends there, as no entry
// matches.
PoolKernel findPoolKernel(const DravikPoolParam& p) {
  if (p.iStrideHgt == p.iStrideWth)
    for (const PoolEntry& e : kPoolKernels)
      if (e.method == p.iPoolMethod && e.kh == p.iKernelHgt && e.kw == p.iKernelWth &&
          e.stride == p.iStrideWth)
        return e.kernel;
  return dvPoolingCommon;
}

// Reduces each plane to one value. Nothing is written until the sizes, pointers and method have
// passed their checks.
uint32_t globalPool(const DravikLayer& layer, const DravikPoolParam& p) {
  const DravikImg& in = layer.in[0];
  const DravikImg& out = layer.out[0];
  const bool vector = out.iImgDim == 1;
  const int length = vector ? out.iImgWth : out.iImgChnl;
  const int64_t size = int64_t{in.iImgHgt} * in.iImgWth;
  // Requiring at least one cell makes the read of s[0] valid and keeps the average from dividing
  // by zero.
  if (in.iImgChnl != length || in.iImgHgt < 1 || in.iImgWth < 1) {
    DV_LOG(vector ? "iInpOriHgt: %d, iInpOriWth: %d, size: %d, iInpOriChnl: %d, "
                    "pstOutVec->iVectLenth: %d\n"
                  : "iInpOriHgt: %d, iInpOriWth: %d, size: %d, iInpOriChnl: %d, "
                    "pstOutImg->iImgChnl: %d\n",
           in.iImgHgt, in.iImgWth, static_cast<int>(size), in.iImgChnl, length);
    return kPoolBad;
  }
  if (in.pfImgData == nullptr || out.pfImgData == nullptr) {
    DV_LOG("pfInpDataBuf: %p, pfOutDataBuf: %p\n", static_cast<const void*>(in.pfImgData),
           static_cast<const void*>(out.pfImgData));
    return kGlobalNull;
  }
  if (p.iPoolMethod != kMax && p.iPoolMethod != kAverage) return kPoolBad;
  // Uses H x W and not the pitch, so padding floats stay out of the result: a 7 x 7 plane counts
  // 49 cells although its pitch is 52.
  const int64_t n = in.planeSize();
  for (int c = 0; c < in.iImgChnl; ++c) {
    const float* s = in.plane(c);
    float v = p.iPoolMethod == kMax ? s[0] : 0.0f;
    for (int64_t i = 0; i < n; ++i) v = p.iPoolMethod == kMax ? std::max(v, s[i]) : v + s[i];
    // A vector output packs the values side by side, while an image output puts each at the start
    // of its own plane, a pitch apart.
    if (p.iPoolMethod == kAverage) v /= static_cast<float>(n);
    (vector ? out.pfImgData[c] : out.plane(c)[0]) = v;
  }
  return kOk;
}

// Global pooling into a vector output, or into an image of one value a channel: one body.
uint32_t dvGlobalPoolToVect(const DravikLayer& layer, const DravikPoolParam& p) {
  return globalPool(layer, p);
}
uint32_t dvGlobalPoolToImg(const DravikLayer& layer, const DravikPoolParam& p) {
  return globalPool(layer, p);
}

// The output size the rules give, or -1 when the record does not fit them.
struct PoolSize {
  int64_t h, w;
  // Set when a Torch record's output holds only windows that lie wholly inside the map; dvPooling
  // then needs no border.
  bool valid187;
};

// Pads count only when enPadTerm is 1. For 112 rows, kernel 3, stride 2 and no pads, Caffe gives
// ceil(109 / 2) + 1 = 56 and Tensorflow gives floor(109 / 2) + 1 = 55.
bool expectedSize(const DravikImg& in, const DravikImg& out, const DravikPoolParam& p,
                  int framework, PoolSize& size) {
  const bool pads = p.enPadTerm == 1;
  const int64_t ph = pads ? int64_t{p.iPadTop} + p.iPadBottom : 0,
                pw = pads ? int64_t{p.iPadLeft} + p.iPadRight : 0;
  size.valid187 = false;
  switch (framework) {
    case kFrameworkCaffe:
      size.h = ceilDiv(in.iImgHgt - p.iKernelHgt + ph, p.iStrideHgt) + 1;
      size.w = ceilDiv(in.iImgWth - p.iKernelWth + pw, p.iStrideWth) + 1;
      return true;
    case kFrameworkTf:
      size.h = floorDiv(in.iImgHgt - p.iKernelHgt + ph, p.iStrideHgt) + 1;
      size.w = floorDiv(in.iImgWth - p.iKernelWth + pw, p.iStrideWth) + 1;
      return true;
    case kFrameworkTorch:
      // Torch records are matched against two rules instead of computing one size, so the output's
      // own size is handed back and the caller's comparison passes.
      size = {out.iImgHgt, out.iImgWth, false};
      // Windows wholly inside the map: 112 rows with kernel 3 and stride 2 give ceil(110 / 2) =
      // 55. The second rule below gives ceil(112 / 2) = 56, whose last window reaches past the
      // map.
      if (ceilDiv(in.iImgWth - p.iKernelWth + 1, p.iStrideWth) == out.iImgWth &&
          ceilDiv(in.iImgHgt - p.iKernelHgt + 1, p.iStrideHgt) == out.iImgHgt) {
        size.valid187 = true;
        return true;
      }
      if (out.iImgHgt == ceilDiv(in.iImgHgt, p.iStrideHgt) &&
          out.iImgWth == ceilDiv(in.iImgWth, p.iStrideWth))
        return true;
      DV_LOG("Pooling Shape error");
      return false;
    default:
      DV_LOG("ERROR: Training Frame Only Support (Caffe, Tensorflow, Pytorch, Maxnet) .\n");
      return false;
  }
}

// Validates the record, works out how far the windows reach, then runs the kernel on the input
// itself or on a bordered copy. The kernels check nothing, so all the checks have to come before
// them.
uint32_t dvPooling(const DravikLayer& layer, const DravikPoolParam& p) {
  const DravikImg& in = layer.in[0];
  // A copy of the image record, not of its values: the layer is const and the kernels take a
  // mutable record, but pfImgData still points to the layer's own buffer.
  DravikImg out = layer.out[0];
  if (in.iImgChnl != out.iImgChnl || p.iKernelHgt < 1 || p.iKernelWth < 1 || p.iStrideHgt < 1 ||
      p.iStrideWth < 1 || in.iImgHgt < 1 || in.iImgWth < 1 || out.iImgHgt < 1 || out.iImgWth < 1) {
    DV_LOG(
        "iInH: %d, iInW: %d, iOutH: %d, iOutW: %d, iStrideWth: %d, iStrideHgt: %d, iKernelWth: %d, "
        "iKernelHgt: %d, iInCh: %d, iOutCh: %d\n",
        in.iImgHgt, in.iImgWth, out.iImgHgt, out.iImgWth, p.iStrideWth, p.iStrideHgt, p.iKernelWth,
        p.iKernelHgt, in.iImgChnl, out.iImgChnl);
    return kPoolBad;
  }
  if (in.pfImgData == nullptr || out.pfImgData == nullptr) {
    DV_LOG("pfInData: %p, pfOutData: %p \n", static_cast<const void*>(in.pfImgData),
           static_cast<const void*>(out.pfImgData));
    return kPoolNull;
  }
  const int framework = layer.iFramework;
  // Refused only when the kernel is smaller than the stride in both directions; Torch records are
  // exempt.
  if (framework != kFrameworkTorch && p.iKernelWth < p.iStrideWth && p.iKernelHgt < p.iStrideHgt) {
    DV_LOG("iKernelWth: %d, iStrideWth: %d, iKernelHgt: %d, iStrideHgt: %d \n", p.iKernelWth,
           p.iStrideWth, p.iKernelHgt, p.iStrideHgt);
    return kPoolBad;
  }
  const bool padsGiven = p.iPadTop != 0 || p.iPadBottom != 0 || p.iPadLeft != 0 || p.iPadRight != 0;
  if (p.enPadTerm == 1 && !padsGiven) {
    DV_LOG(
        "pstPoolParam->stPoolPad.iPadLeft: %d, pstPoolParam->stPoolPad.iPadRight: %d, "
        "pstPoolParam->stPoolPad.iPadTop: %d, pstPoolParam->stPoolPad.iPadBottom: %d,  "
        "pstPoolParam->stPoolPad.enPadTerm: %d\n",
        p.iPadLeft, p.iPadRight, p.iPadTop, p.iPadBottom, p.enPadTerm);
    return kPoolBad;
  }
  PoolSize size{0, 0, false};
  if (!expectedSize(in, out, p, framework, size)) return kPoolBad;
  if (size.h != out.iImgHgt || size.w != out.iImgWth) {
    // Only a record that pads says by how much the sizes differ.
    if (p.enPadTerm == 1)
      DV_LOG("iOutW0: %d, iOutW: %d, iOutH0: %d, iOutH: %d\n", static_cast<int>(size.w),
             out.iImgWth, static_cast<int>(size.h), out.iImgHgt);
    return kPoolBad;
  }
  // The rows the windows span from the first to the last: 56 outputs with kernel 3 and stride 2
  // need 3 + 55 x 2 = 113.
  const int64_t needH =
      size.valid187 ? in.iImgHgt : p.iKernelHgt + (out.iImgHgt - 1) * int64_t{p.iStrideHgt};
  const int64_t needW =
      size.valid187 ? in.iImgWth : p.iKernelWth + (out.iImgWth - 1) * int64_t{p.iStrideWth};
  const PoolKernel kernel =
      p.iPoolMethod == kMax || p.iPoolMethod == kAverage ? findPoolKernel(p) : nullptr;
  if (kernel == nullptr) return kPoolBad;
  // When both spans fit, the kernel reads the input directly and no copy is made.
  if (needH <= in.iImgHgt && needW <= in.iImgWth) {
    kernel(in, p, out);
    return kOk;
  }
  // The windows reach past the map: a border, replicated unless the record pads by itself.
  // A border that no buffer could hold is refused as memory that cannot be had.
  if (needH * needW * in.iImgChnl > kMaxBorderedFloats) return kPoolNull;
  const auto h = static_cast<int32_t>(needH), w = static_cast<int32_t>(needW);
  // The default border adds cells at the bottom and right only. A 112 x 112 map that needs 113 x
  // 113 gets one replicated row and one replicated column.
  DravikPad pad{0, h - in.iImgHgt, 0, w - in.iImgWth, 1, 0, 0.0f};
  // Top and left come from the record, but bottom and right are derived from the span. With 112
  // rows, pads of 1 and 1, kernel 3 and stride 2, Tensorflow gives 56 outputs and a span of 113,
  // so the bottom gets 113 - 1 - 112 = 0 rows although the record says 1.
  if (p.enPadTerm == 1)
    pad = {p.iPadTop,
           saturateCast<int32_t>(needH - p.iPadTop - in.iImgHgt),
           p.iPadLeft,
           saturateCast<int32_t>(needW - p.iPadLeft - in.iImgWth),
           static_cast<uint32_t>(p.enPadType),
           1,
           0.0f};
  // The windows must cover the map within the border: a negative amount is refused.
  if (pad.iPadBottom < 0 || pad.iPadRight < 0) return kBorderBadPad;
  // Has to outlive the kernel call below, which reads its image.
  BorderedImage bordered;
  if (const uint32_t code = makeBordered(in, pad, bordered, true); code != kOk)
    return code == 3 ? kPoolNull : code;
  kernel(bordered.img, p, out);
  return kOk;
}

}  // namespace

// The planning-time counterpart of dvPooling: it confirms the output size the model states and
// notes the size of a temporary, for which planLayer then reserves a slot. Global pooling needs
// neither.
uint32_t shapePooling(DravikLayer& layer) {
  const auto p = layer.fields<DravikPoolParam>();
  if (p.iGlobalPool == 1) return kOk;
  const DravikImg& in = layer.in[0];
  const DravikImg& out = layer.out[0];
  // Comes before the size rules because they divide by the strides.
  if (p.iStrideHgt < 1 || p.iStrideWth < 1) return kErrLayer;
  const int64_t ph = int64_t{p.iPadTop} + p.iPadBottom, pw = int64_t{p.iPadLeft} + p.iPadRight;
  int64_t h, w;
  switch (layer.iFramework) {
    case kFrameworkCaffe:
      h = ceilDiv(in.iImgHgt + ph - p.iKernelHgt, p.iStrideHgt) + 1;
      w = ceilDiv(in.iImgWth + pw - p.iKernelWth, p.iStrideWth) + 1;
      break;
    case kFrameworkTf:
      h = floorDiv(in.iImgHgt + ph - p.iKernelHgt, p.iStrideHgt) + 1;
      w = floorDiv(in.iImgWth + pw - p.iKernelWth, p.iStrideWth) + 1;
      break;
    case kFrameworkTorch:
      // A Torch size is accepted as stated here; expectedSize judges it when the layer runs.
      h = out.iImgHgt, w = out.iImgWth;
      break;
    default:
      DV_LOG("ERROR: Training Frame Only Support (Caffe, Tensorflow, Pytorch, Maxnet) .\n");
      return 36;
  }
  if (h != out.iImgHgt || w != out.iImgWth) {
    DV_LOG("POOL Feature-Map Size Err! %d %d %d %d %d %d Pad:%d %d %d %d Knl:%d %d Std: %d %d \n",
           in.iImgHgt, in.iImgWth, out.iImgHgt, out.iImgWth, static_cast<int>(h),
           static_cast<int>(w), p.iPadTop, p.iPadBottom, p.iPadLeft, p.iPadRight, p.iKernelWth,
           p.iKernelHgt, p.iStrideHgt, p.iStrideWth);
    return kErrLayer;
  }
  // Two candidate sizes for the temporary: hp and wp are the map with its pads, eh and ew what the
  // windows span.
  const int64_t hp = in.iImgHgt + ph, wp = in.iImgWth + pw;
  const int64_t ew = (out.iImgWth - 1) * int64_t{p.iStrideWth} + p.iKernelWth;
  const int64_t eh = (out.iImgHgt - 1) * int64_t{p.iStrideHgt} + p.iKernelHgt;
  // If the windows pass the padded map in either direction, both sides are taken from the windows.
  // With 112 x 112, kernel 3, stride 2, no pads and 56 x 56 outputs, the span of 113 exceeds 112,
  // so the result is 113 x 113.
  const bool extent = ew > wp || eh > hp;
  const int64_t th = extent ? eh : hp, tw = extent ? ew : wp;
  if (th * tw * in.iImgChnl > kMaxBorderedFloats) return kErrLayer;
  // Noted only when both sides grow; otherwise tempChnl is left as it was and planLayer reserves
  // on that basis.
  if (th > in.iImgHgt && tw > in.iImgWth) {
    layer.tempChnl = in.iImgChnl;
    layer.tempHgt = static_cast<int32_t>(th);
    layer.tempWth = static_cast<int32_t>(tw);
  }
  return kOk;
}

// The record decides between global and windowed pooling, and the output's dimension picks the
// global form. Failures are logged here and passed on unchanged.
uint32_t dvPoolLayer(DravikLayer& layer) {
  const auto p = layer.fields<DravikPoolParam>();
  uint32_t code = kOk;
  if (p.iGlobalPool == 1) {
    code = layer.out[0].iImgDim == 1 ? dvGlobalPoolToVect(layer, p) : dvGlobalPoolToImg(layer, p);
  } else {
    code = dvPooling(layer, p);
  }
  if (code != kOk) DV_LOG("%x \n", code);
  return code;
}

// Unpooling: 17 fields, in the order the record stores them.
struct DravikUnpoolParam {
  int32_t scaleH, scaleW, unused[4];
  int32_t iKernelHgt, iKernelWth, iStrideHgt, iStrideWth, iPadTop, iPadLeft, iPadBottom, iPadRight;
  int32_t enPadTerm, iPoolMethod, iGlobalPool;
};
// fields() copies the record's words straight over this struct, so a member added, removed or
// moved would shift the meaning of those after it.
static_assert(sizeof(DravikUnpoolParam) == 17 * 4);

// unpoolingCommon uses a cell index found in the pooled map, in[1], to write to the output, which
// stays in bounds only while the two sizes are equal.
uint32_t checkUnpooling(const DravikLayer& layer) {
  // The output is the pooled map's size; values land inside it only.
  const DravikImg& pooled = layer.in[1];
  const DravikImg& out = layer.out[0];
  if (out.iImgChnl != pooled.iImgChnl || out.iImgHgt != pooled.iImgHgt ||
      out.iImgWth != pooled.iImgWth) {
    DV_LOG("[ERROR] The size of output is error in unpooling!\n");
    return kErrLayer;
  }
  return kOk;
}

namespace {

// The record and the inputs, before anything is written.
uint32_t unpoolingChecks(const DravikUnpoolParam& p, const DravikImg& values,
                         const DravikImg& pooled) {
  const bool padsGiven = p.iPadTop != 0 || p.iPadBottom != 0 || p.iPadLeft != 0 || p.iPadRight != 0;
  if (p.iKernelWth < 1 || p.iKernelHgt < 1 || p.iStrideHgt < 1 || p.iStrideWth < 1 ||
      pooled.iImgHgt < 1 || pooled.iImgWth < 1 || values.iImgHgt < 1 || values.iImgWth < 1 ||
      pooled.iImgChnl != values.iImgChnl) {
    DV_LOG("[ERROR] Pooling parameters in unpooling!\n");
    return 36;
  }
  if (values.pfImgData == nullptr || pooled.pfImgData == nullptr) {
    DV_LOG("[ERROR] The buf of input is NULL in unpooling!\n");
    return 35;
  }
  // Stricter than dvPooling: a kernel smaller than its stride in just one direction is refused,
  // whatever the framework.
  if (p.iKernelWth < p.iStrideWth || p.iKernelHgt < p.iStrideHgt) return 36;
  if (p.enPadTerm == 1 && !padsGiven) {
    DV_LOG("[ERROR] The padding parameters of pooling in unpooling!\n");
    return 36;
  }
  return kOk;
}

// Clears the output and puts each value where its window's maximum was. The output's size was
// checked when the net was made.
uint32_t unpoolingCommon(const DravikUnpoolParam& p, const DravikImg& values,
                         const DravikImg& pooled, DravikImg& out) {
  // Clears whole pitches, padding included, because only the cells of window maxima are written
  // later. It runs before the method check, so an unsupported method leaves a zeroed output.
  if (out.pfImgData != nullptr)
    std::fill(out.pfImgData, out.pfImgData + int64_t{out.iImgChnl} * out.iImgPitch, 0.0f);
  if (values.pfImgData == nullptr || pooled.pfImgData == nullptr || out.pfImgData == nullptr) {
    DV_LOG("[ERROR] The buf of input or output is NULL in Unpooling_Common!\n");
    return 35;
  }
  if (p.iPoolMethod != 0) {
    DV_LOG("[ERROR] Unsupported Pooling Type!\n");
    return 36;
  }
  const int h1 = pooled.iImgHgt, w1 = pooled.iImgWth;
  for (int c = 0; c < pooled.iImgChnl; ++c)
    for (int y = 0; y < values.iImgHgt; ++y)
      for (int x = 0; x < values.iImgWth; ++x) {
        // In 64 bits: strides and pads come from the model as they stand.
        int64_t hs = int64_t{y} * p.iStrideHgt - p.iPadTop,
                ws = int64_t{x} * p.iStrideWth - p.iPadLeft;
        // The ends are computed from the unclamped starts, so this must stay ahead of the two
        // lines below. With pad 1 and kernel 3 the first window runs from -1 to 2 and covers rows
        // 0 and 1; clamping first would add row 2.
        const int64_t he = std::min<int64_t>(hs + p.iKernelHgt, h1),
                      we = std::min<int64_t>(ws + p.iKernelWth, w1);
        hs = std::max<int64_t>(hs, 0);
        ws = std::max<int64_t>(ws, 0);
        if (hs >= he || ws >= we) continue;  // a window that holds no cell of the map
        const float* s = pooled.plane(c);
        int64_t best = hs * w1 + ws;
        for (int64_t i = hs; i < he; ++i)
          for (int64_t j = ws; j < we; ++j)
            if (s[i * w1 + j] > s[best]) best = i * w1 + j;
        // When overlapping windows share a maximum, the later value replaces the earlier one; they
        // are not added.
        out.plane(c)[best] = values.plane(c)[int64_t{y} * values.iImgWth + x];
      }
  return kOk;
}

}  // namespace

// The scales are only checked, for being non-zero and equal; the placement itself follows from
// kernel, stride and pads. Codes 35 and 36 from the helpers are not passed on: any failure returns
// kUnpoolFailed.
uint32_t dvUnpoolingLayer(DravikLayer& layer) {
  const auto p = layer.fields<DravikUnpoolParam>();
  if (p.scaleH == 0 || p.scaleW == 0) {
    DV_LOG("[ERROR] The Scale of Unpooling!\n");
    return kUnpoolFailed;
  }
  if (p.scaleH != p.scaleW) {
    DV_LOG("[ERROR] The Scale of height is not equal to the width in unpooling.\n");
    return kUnpoolFailed;
  }
  const DravikImg& values = layer.in[0];
  const DravikImg& pooled = layer.in[1];
  DravikImg& out = layer.out[0];
  uint32_t code = unpoolingChecks(p, values, pooled);
  if (code == kOk) {
    code = unpoolingCommon(p, values, pooled, out);
    if (code != kOk) DV_LOG("[ERROR] dvUnpooling_Common!\n");
  }
  if (code == kOk) return kOk;
  DV_LOG("[ERROR] dvUnpooling_c!\n");
  return kUnpoolFailed;
}

}  // namespace zephyl::cpucnn
