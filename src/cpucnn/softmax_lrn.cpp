// Softmax along one axis, and local response normalisation across channels or within a plane.
#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "cpucnn/border.h"
#include "cpucnn/layers.h"

namespace zephyl::cpucnn {
namespace {

constexpr uint32_t kSoftmaxNull = 355;
constexpr uint32_t kSoftmaxBad = 356;
constexpr uint32_t kLrnBad = 322;

// How lines lie in a map: `count` lines of `length` elements, element k of line l at
// first(l) + k * step; `run` is the stretch of consecutive floats the four-lane groups follow.
struct Lines {
  int64_t count, length, step, run;
  int64_t (*first)(const DravikImg&, int64_t);
};

bool linesOf(const DravikImg& img, int32_t axis, Lines& lines) {
  const int64_t h = img.iImgHgt, w = img.iImgWth, c = img.iImgChnl, p = img.iImgPitch;
  // In 64 bits: a model may hold any dimension count.
  switch (int64_t{img.iImgDim} * 1000 + axis) {
    case 1256:
      lines = {1, w, 1, w, [](const DravikImg&, int64_t) { return int64_t{0}; }};
      return true;
    case 2512:
      lines = {w, h, w, w, [](const DravikImg&, int64_t l) { return l; }};
      return true;
    case 2513:
      lines = {h, w, 1, w, [](const DravikImg& i, int64_t l) { return l * i.iImgWth; }};
      return true;
    case 3768:
      lines = {h * w, c, p, h * w, [](const DravikImg&, int64_t l) { return l; }};
      return true;
    case 3769:
      lines = {c * w, h, w, w, [](const DravikImg& i, int64_t l) {
                 return l / i.iImgWth * i.iImgPitch + l % i.iImgWth;
               }};
      return true;
    case 3770:
      lines = {c * h, w, 1, w, [](const DravikImg& i, int64_t l) {
                 return l / i.iImgHgt * i.iImgPitch + l % i.iImgHgt * i.iImgWth;
               }};
      return true;
    default:
      return false;
  }
}

// The position of an element within its run of consecutive floats decides its exponential.
float exponential(float d, int64_t position, int64_t run) {
  return position < (run & ~int64_t{3}) ? dvExp4(d) : static_cast<float>(std::exp(double{d}));
}

// Cephes single-precision natural log, as the vector lanes compute it.
float log4(float b) {
  if (!(b > 0.0f)) return NAN;
  const uint32_t bits = std::bit_cast<uint32_t>(b);
  float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xFF) - 127 + 1);
  float m = std::bit_cast<float>((bits & 0x807FFFFFu) | 0x3F000000u);
  float t;
  if (m < 0.707106781186547524f) {
    e = e - 1.0f;
    t = (m + m) - 1.0f;
  } else {
    t = m - 1.0f;
  }
  const float z = t * t;
  float poly = 7.0376836292e-2f * t - 1.1514610310e-1f;
  for (const float k : {1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f, -1.6668057665e-1f,
                        2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f})
    poly = poly * t + k;
  poly = t * poly;
  return t + (poly * z + e * -2.12194440e-4f - 0.5f * z) + e * 0.693359375f;
}

float power(float b, float beta, float x, bool lane) {
  if (lane) return x * dvExp4(-beta * log4(b));
  return static_cast<float>(std::pow(double{b}, -double{beta}) * double{x});
}

// Where an element lies in its run of consecutive floats: a row, a plane's first H x W floats
// across channels, or the vector.
int64_t positionInRun(const DravikImg& img, int32_t axis, int64_t offset) {
  if (img.iImgDim == 1) return offset;
  if (img.iImgDim == 2) return offset % img.iImgWth;
  const int64_t inPlane = offset % img.iImgPitch;
  return axis == 768 ? inPlane : inPlane % img.iImgWth;
}

}  // namespace

uint32_t checkSoftmax(const DravikLayer& layer) {
  Lines lines;
  return linesOf(layer.in[0], layer.i(0), lines) ? kOk : kErrLayer;
}

uint32_t dvSoftmaxLayerFwd(DravikLayer& layer) {
  const DravikImg& in = layer.in[0];
  DravikImg& out = layer.out[0];
  const int32_t iSoftmaxAxis = layer.i(0);  // (dimension count << 8) + axis
  Lines lines;
  uint32_t code = kOk;
  if (in.pfImgData == nullptr || out.pfImgData == nullptr) {
    code = kSoftmaxNull;
  } else if (!linesOf(in, iSoftmaxAxis, lines) || in.iImgChnl != out.iImgChnl ||
             in.iImgHgt != out.iImgHgt || in.iImgWth != out.iImgWth ||
             in.iImgPitch != out.iImgPitch) {
    code = kSoftmaxBad;  // an axis the layer does not run is refused rather than left undone
  } else {
    for (int64_t l = 0; l < lines.count; ++l) {
      const float* x = in.pfImgData + lines.first(in, l);
      float* y = out.pfImgData + lines.first(out, l);
      float m = x[0];
      for (int64_t k = 1; k < lines.length; ++k) m = std::max(m, x[k * lines.step]);
      float s = 0.0f;
      for (int64_t k = 0; k < lines.length; ++k) {
        const int64_t offset = lines.first(in, l) + k * lines.step;
        const int64_t position = positionInRun(in, iSoftmaxAxis, offset);
        y[k * lines.step] = exponential(x[k * lines.step] - m, position, lines.run);
        s += y[k * lines.step];
      }
      for (int64_t k = 0; k < lines.length; ++k) y[k * lines.step] = y[k * lines.step] / s;
    }
  }
  if (code != kOk) DV_LOG("%x \n", code);
  return code;
}

// The local response normalisation's fields, in proto order.
struct DravikLrnParam {
  int32_t iLocalSize;
  float fAlpha;
  float fBeta;
  int32_t iNormRegion;  // 0 across channels, 1 within each
};
static_assert(sizeof(DravikLrnParam) == 4 * 4);

uint32_t dvLrnLayerFwd(DravikLayer& layer) {
  const DravikImg& in = layer.in[0];
  DravikImg& out = layer.out[0];
  const auto p = layer.fields<DravikLrnParam>();
  const int size = p.iLocalSize, region = p.iNormRegion;
  const float alpha = p.fAlpha, beta = p.fBeta;
  uint32_t code = kOk;
  if (in.pfImgData == nullptr || out.pfImgData == nullptr) {
    DV_LOG("pstInpImg->pfImgData: %p, pstOutImg->pfImgData: %p \n",
           static_cast<void*>(in.pfImgData), static_cast<void*>(out.pfImgData));
    code = kLrnBad;
  } else if (size < 1 || (region != 0 && region != 1)) {
    code = kLrnBad;  // a region the layer does not run is refused rather than left undone
  }
  if (code != kOk) {
    DV_LOG("%x \n", code);
    return code;
  }
  const int c = in.iImgChnl, h = in.iImgHgt, w = in.iImgWth, half = size / 2;
  const int64_t n = in.planeSize(), body = n & ~int64_t{3};
  std::vector<float> squares(static_cast<size_t>(c) * in.iImgPitch);
  for (int ch = 0; ch < c; ++ch)
    for (int64_t j = 0; j < n; ++j)
      squares[ch * in.iImgPitch + j] = in.plane(ch)[j] * in.plane(ch)[j];
  std::vector<float> result(static_cast<size_t>(c) * n);
  if (region == 0) {
    const float a = alpha / static_cast<float>(size);
    for (int ch = 0; ch < c; ++ch)
      for (int64_t j = 0; j < n; ++j) {
        // The window's channels that exist, in the window's order: a stored size far past the
        // channels costs no more than the channels.
        float s = 0.0f;
        for (int k = std::max(ch - half, 0); k < std::min<int64_t>(int64_t{ch} - half + size, c);
             ++k)
          s += squares[k * in.iImgPitch + j];
        result[ch * n + j] = power(a * s + 1.0f, beta, in.plane(ch)[j], j < body);
      }
  } else {
    const float a = alpha / static_cast<float>(static_cast<double>(size) * size);
    for (int ch = 0; ch < c; ++ch)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          float s = 0.0f;
          for (int sy = std::max(y - half, 0); sy < std::min<int64_t>(int64_t{y} - half + size, h);
               ++sy)
            for (int sx = std::max(x - half, 0);
                 sx < std::min<int64_t>(int64_t{x} - half + size, w); ++sx)
              s += squares[ch * in.iImgPitch + int64_t{sy} * w + sx];
          const float b = a * s + 1.0f;
          result[ch * n + int64_t{y} * w + x] = static_cast<float>(
              std::pow(double{b}, -double{beta}) * double{in.plane(ch)[int64_t{y} * w + x]});
        }
  }
  for (int ch = 0; ch < c; ++ch) std::copy_n(result.begin() + ch * n, n, out.plane(ch));
  return kOk;
}

}  // namespace zephyl::cpucnn
