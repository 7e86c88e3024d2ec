// The three tone curves of the tone mapping, built per call from the tuning: a gamma curve with a
// steep linear start, a highlight curve and a mid-tone S-curve.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "burstmerge/tone_mapping.h"

namespace zephyl {
namespace {

constexpr int kEntries = 1024;
using Curve = std::array<uint16_t, kEntries>;

Curve gammaCurve(float c) {
  Curve curve{};
  const float s = std::clamp(1 + c, 0.5f, 2.0f);
  // Every curve starts at 0: entry 0 stays as it is. Near a contrast of 1 the knot underflows to
  // 0 in single precision, and the formulas would give 0 / 0 there, which has no integer value.
  for (int i = 1; i < kEntries; ++i) {
    const float x = static_cast<float>(i) * (1.0f / 1023);
    double y;
    if (s > 1.00001f) {
      const float a = 1 / s;
      const float k = 2 * std::pow(32.0f, 1 / (a - 1));
      if (x > k) {
        y = std::pow(x, a);
      } else {
        const double t = x / k;
        const double u = (k - x) / k;
        const double ka = std::pow(k, a);
        y = t * t * ((3 - 2 * t) * ka - k * a * std::pow(k, a - 1) * u) + 32.0 * x * u * u;
      }
    } else if (s < 0.99999f) {
      const float b = 1 / s;
      const float sp = 1 / b;
      const float k = 2 * std::pow(32.0f, 1 / (sp - 1));
      const float x0 = std::pow(k, sp);
      y = x <= x0 ? k * x / x0 : std::pow(x, b);
    } else {
      curve[i] = static_cast<uint16_t>(i);
      continue;
    }
    curve[i] =
        static_cast<uint16_t>(std::clamp(static_cast<float>(y) * 1023 + 0.5f, 0.0f, 1023.0f));
  }
  return curve;
}

Curve highlightCurve(int e) {
  Curve curve{};
  const float g = static_cast<float>(e >= 0 ? 1 + 0.014 * e : 1 / (1 - 0.014 * e));
  const auto r = static_cast<float>(std::pow(0.018f, g) / 0.018);
  for (int i = 0; i < kEntries; ++i) {
    const float x = static_cast<float>(i) / 1024;
    const float f = static_cast<double>(x) > 0.018 ? std::pow(x, g) : x * r;
    const int v = std::min(static_cast<int>(f * 1023 + 0.5f), 1023);
    curve[kEntries - 1 - i] = static_cast<uint16_t>(1023 - v);
  }
  return curve;
}

Curve sCurve(int m) {
  Curve curve{};
  const double sm = (1 + m * 0.005) - 1;
  for (int i = 0; i < kEntries; ++i) {
    const int bend = i < 512 ? -static_cast<int>(sm * (256 - std::abs(i - 256)))
                             : static_cast<int>(sm * (256 - std::abs(i - 768)));
    curve[i] = static_cast<uint16_t>(std::clamp(i + bend, 0, 1023));
  }
  return curve;
}

}  // namespace

void HelvarToneCurveMap(uint16_t* out, const int16_t* in, int w, int h,
                        const HelvarRunTuning* tuning) {
  const int64_t n = int64_t{w} * h;
  int minimum = 65536;
  int maximum = 0;
  for (int64_t i = 0; i < n; ++i) {
    minimum = std::min<int>(minimum, in[i]);
    maximum = std::max<int>(maximum, in[i]);
  }
  int lo = static_cast<int>(0.8 * std::min(minimum, 0));
  const int hi = std::max(maximum, 4095);
  int hiC = hi;
  float c = 0;
  int e = 0;
  int m = 0;
  if (tuning != nullptr) {
    lo += 4 * tuning->blackOffset;
    hiC = hi - (tuning->whiteCut * hi) / 100;
    c = tuning->gammaCurve >= 0 ? static_cast<float>(tuning->gammaCurve * 0.01)
                                : static_cast<float>(1 / (1 - tuning->gammaCurve * 0.01) - 1);
    e = tuning->highlightCurve;
    m = tuning->midContrast;
  }
  // Both normalisations need a span above the black bound.
  lo = std::min(lo, hi - 1);
  hiC = std::max(hiC, lo + 1);
  const int knee = std::min(hi >> 1, hiC - 2048);
  const Curve c1 = gammaCurve(c);
  const Curve c2 = highlightCurve(e);
  const Curve c3 = sCurve(m);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t p = in[i];
    const int64_t a = ((p - lo) * 1023) / (hi - lo);
    int64_t index = a;
    if (p >= knee) {
      const int64_t b = ((p - lo) * 1023) / (hiC - lo);
      index = (b * (p - knee) + a * (hiC - p)) / (hiC - knee);
    }
    out[i] = c3[c2[c1[std::clamp<int64_t>(index, 0, 1023)]]];
  }
}

}  // namespace zephyl
