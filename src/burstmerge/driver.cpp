/*
 * Turns an aligned burst into one merged image. FastBurstDenoise first derives a tone table, a
 * noise strength and filter levels from the capture settings in the handle, then runs the tile
 * merge with them, and last either shifts the result back to the frames' bit depth or passes it on
 * to tone mapping. The handle carries the gain levels and the small result between these steps.
 * Padding and enlarging a gain grid form a separate pair: the enlargement blends each grid sample
 * with its right and lower neighbours, which the padded border supplies at the edges.
 */
#include "burstmerge/driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "burstmerge/images.h"
#include "burstmerge/merge.h"
#include "burstmerge/resample.h"
#include "burstmerge/tone_mapping.h"
#include "imgcore/numeric.h"
#include "imgcore/ovra_image.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

// Heights of the curve at 64 evenly spaced inputs from 0 to 1, rising throughout. The last is
// below 1, so the brightest table entry is 0.99176 * 255 rounded, which is 253 and not 255.
constexpr float kToneCurveY[64] = {
    0,        0.073425, 0.141052, 0.199585, 0.250366, 0.295044, 0.334839, 0.371094,
    0.404724, 0.436157, 0.465454, 0.492798, 0.518372, 0.542358, 0.564819, 0.585999,
    0.606018, 0.625,    0.643127, 0.660461, 0.677002, 0.692749, 0.707825, 0.722168,
    0.735779, 0.74884,  0.76123,  0.77301,  0.784302, 0.793274, 0.801331, 0.80835,
    0.814636, 0.82074,  0.826782, 0.832764, 0.838684, 0.844543, 0.850342, 0.856079,
    0.861755, 0.867371, 0.872986, 0.878601, 0.884155, 0.889709, 0.895203, 0.900757,
    0.906311, 0.911865, 0.917419, 0.922974, 0.928589, 0.934204, 0.93988,  0.945618,
    0.951294, 0.957031, 0.96283,  0.968567, 0.974365, 0.980164, 0.985962, 0.99176};
constexpr float kToneLutGain = 1.1f;
constexpr float kSmallestNoise = 1.2f;
constexpr float kNoiseScale = 1.2f;

// Input position of knot k, rounded to six decimals: knot 1 lies at 0.015873 and knot 63 at
// exactly 1.
float knotX(int k) { return static_cast<float>(static_cast<int>(k / 63.0 * 1e6 + 0.5) / 1e6); }

// A format reported as 16 bits is treated as holding 10-bit values, which sets both the black
// level shift and the final depth.
int rawBitsOf(uint32_t format) { return helvarRawBits(format) == 16 ? 10 : helvarRawBits(format); }

HelvarMergeParam mergeParamOf(const HelvarParam& p) {
  HelvarMergeParam m{};
  std::copy_n(p.passThrough, 4, m.passThrough.begin());
  std::copy_n(p.blackLevel, 4, m.blackLevel.begin());
  std::copy_n(p.wbGain, 4, m.wbGain.begin());
  m.sensorGain = p.sensorGain;
  m.ispGain = p.ispGain;
  m.extraGain = p.extraGain;
  m.shutter = p.shutter;
  m.luxIndex = p.luxIndex;
  m.passThrough17 = p.passThrough17;
  return m;
}

// Back to the frames' own depth from the merge's 14 bits.
void restoreDepth(OvraImage& out, int bits) {
  // For 10 bits the shift is 4, so 16383 becomes 1023. The cap matters for samples above 14 bits:
  // 20000 >> 4 is 1250 and is held to 1023.
  const int shift = 14 - bits;
  const int top = (1 << bits) - 1;
  for (int y = 0; y < out.i32Height; ++y) {
    auto* row = planeRow<uint16_t>(out, 0, y);
    for (int x = 0; x < out.i32Width; ++x)
      row[x] = static_cast<uint16_t>(std::min(row[x] >> shift, top));
  }
}

}  // namespace

// Entries at or below the black level are 0, and only those above it use the scale, so a black
// level at or past the last index gives a table of zeros rather than 1 / 0 or an inverted curve.
void HelvarBuildToneLut(uint8_t* lut, int black, int maxIndex, float /*spare*/, float gain) {
  const float scale = black < maxIndex ? 1.0f / static_cast<float>(maxIndex - black) : 0.0f;
  for (int i = 0; i <= maxIndex; ++i) {
    float t = scale * static_cast<float>(i - black) * gain;
    if (i <= black || t <= 0) {
      lut[i] = 0;
      continue;
    }
    // With gain above 1 the curve reaches its end early. For black 64, maxIndex 1023 and gain 1.1,
    // t passes 1 from entry 936, and the entries from there on share one value.
    t = std::min(t, 1.0f);
    int k = 1;
    while (k < 63 && knotX(k) < t) ++k;
    // The search stops at the first knot not below t, and k starts at 1, so knot k - 1 exists and
    // u lies between 0 and 1.
    const float x0 = knotX(k - 1);
    const float u = (t - x0) / (knotX(k) - x0);
    const float y = kToneCurveY[k] * u + kToneCurveY[k - 1] * (1 - u);
    lut[i] = static_cast<uint8_t>(std::min(static_cast<int>(y * 255 + 0.5f), 255));
  }
}

void HelvarComputeNoiseParams(HelvarNoiseParams* out, float strength, float sensorGain,
                              float ispGain, float extraGain) {
  const float g = sensorGain * ispGain * extraGain;
  out->filterMode = g < 6 ? 0 : g < 10 ? 1 : 2;
  // Works on 50 times the total gain in integers. The base climbs from 32 to 48 at q = 400, falls
  // to 33 at q = 800 and is 32 beyond. A gain of 4 gives q = 200 and a base of (3200 - 1450) / 300
  // + 32 = 37; with strength 2.4 the support is 38.
  const int q = saturateCast<int>(50 * g);  // any gain the checks let through
  int base = 32;
  if (q >= 101 && q <= 400) base = (16 * q - 1450) / 300 + 32;
  if (q >= 401 && q <= 800) base = (6600 - 16 * q) / 400 + 48;
  // The strength follows the caller's noise level, so the sum can pass the range of an int.
  out->supportBase =
      std::clamp(saturateCast<int>(0.5f * strength + static_cast<float>(base)), 32, 100);
  // Steps up by one for every 250 of q: 1250 gives 11 and 10999 gives 49, after which the level
  // stays at 50.
  out->thirdLevel = q < 1250 ? 10 : q > 10999 ? 50 : (q - 1000) / 250 + 10;
}

Status HelvarPadPlane(const int16_t* src, int w, int h, int16_t* dst, int W, int H) {
  for (int y = 0; y < H; ++y) {
    // The shift by one makes the border: for h = 3 and H = 5 the rows read are 0, 0, 1, 2, 2.
    // Columns work the same way.
    const int sy = std::clamp(y - 1, 0, h - 1);
    const int16_t* s = src + static_cast<ptrdiff_t>(sy) * w;
    int16_t* d = dst + static_cast<ptrdiff_t>(y) * W;
    for (int x = 0; x < W; ++x) d[x] = s[std::clamp(x - 1, 0, w - 1)];
  }
  return kOk;
}

// One row of the enlarged map, from grid rows gy and gy + 1 at fraction fy; beyond the last grid
// column the row repeats its last value. `spare` is not read.
void HelvarUpsampleGainRow(int16_t* out, int x0, int x1, int gy, int fy, const int16_t* grid,
                           int gridWidth, const void* /*spare*/, int gridPitch, int s) {
  const int S = 1 << s;
  const int half = S / 2;
  const int16_t* g0 = grid + static_cast<ptrdiff_t>(gy) * gridPitch;
  const int16_t* g1 = g0 + gridPitch;
  const int end = std::min(gridWidth * S - S, x1);
  for (int x = x0; x < end; ++x) {
    // Adding half a cell centres each unpadded sample on its block. With S = 8, x = 4 falls
    // exactly on grid column 1, the first one inside the border, while x = 0 lies halfway between
    // the border and that column.
    const int gx = (x + half) >> s;
    const int fx = x + half - gx * S;
    const int a = g0[gx], b = g0[gx + 1], c = g1[gx], d = g1[gx + 1];
    const int top = a * S + (b - a) * fx;
    const int bottom = c * S + (d - c) * fx;
    // The weights of the four samples add up to S * S, so half of that rounds and the shift by 2 *
    // s divides. With S = 2, an upper pair of 10, a lower pair of 20 and fy = 1 this gives (20 * 2
    // + 20 + 2) >> 2 = 15.
    out[x] = static_cast<int16_t>((top * S + (bottom - top) * fy + S * S / 2) >> (2 * s));
  }
  for (int x = std::max(end, x0 + 1); x < x1; ++x) out[x] = out[end - 1];
}

Status HelvarUpsampleGain(int16_t* dst, int width, int height, int dstPitch, const int16_t* grid,
                          int gridWidth, int /*gridHeight*/, int gridPitch, const OvraRect* rect,
                          int s) {
  const OvraRect r = rect ? *rect : OvraRect{0, 0, width, height};
  const int S = 1 << s;
  const int half = S / 2;
  for (int y = r.top; y < r.bottom; ++y) {
    int16_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    // gridHeight is not consulted, so the grid must really hold row gy + 1. For 16 rows at s = 3,
    // y = 15 uses rows 2 and 3: two rows of data need one border row on each side.
    const int gy = (y + half) >> s;
    const int fy = (y + half) - gy * S;
    // At scale 1 there is nothing to blend, and copying avoids touching the next row and column.
    if (s == 0) {
      const int16_t* g0 = grid + static_cast<ptrdiff_t>(gy) * gridPitch;
      std::copy(g0 + r.left, g0 + r.right, out + r.left);
      continue;
    }
    HelvarUpsampleGainRow(out, r.left, r.right, gy, fy, grid, gridWidth, nullptr, gridPitch, s);
  }
  return kOk;
}

void HelvarBuildMergeToneLut(uint8_t* lut, uint32_t black, uint32_t format) {
  // The table is indexed by 10-bit values, so the black level is brought down to that scale: 256
  // in 12-bit frames becomes 64.
  HelvarBuildToneLut(lut, static_cast<int>(black >> (rawBitsOf(format) - 10)), 1023, 0,
                     kToneLutGain);
}

float HelvarMergeNoiseStrength(uint32_t noiseLevel) {
  return std::max(static_cast<float>(noiseLevel) * kNoiseScale, kSmallestNoise);
}

Status FastBurstDenoise(void* memory, HelvarHandle* handle, const OvraImage frames[], int m,
                        int toneMap, OvraImage* out, HelvarRunTuning* tuning, void* /*valueA*/,
                        void* /*valueB*/) {
  HelvarHandle& h = *handle;
  const uint32_t format = frames[0].u32PixelArrayFormat;
  const int bits = rawBitsOf(format);
  // Entries 0 to 1023 are filled; the remaining 16 bytes are spare.
  ManagedArray<uint8_t> toneLut(memory, 1040);
  if (!toneLut) return kOutOfMemory;
  HelvarBuildMergeToneLut(toneLut.data(), h.stParam.blackLevel[0], format);
  const float sigma = HelvarMergeNoiseStrength(h.u32NoiseLevel);
  h.stLevels.digitalGain = h.stParam.ispGain;
  h.stLevels.extraGain = h.stParam.extraGain;
  const HelvarMergeParam param = mergeParamOf(h.stParam);
  // The pointers refer to the handle's own transforms, and entries from m on stay null. m must lie
  // between 1 and kHelvarMaxFrames, since frames[0] is read and the small result is divided by m.
  std::array<const HelvarHomography*, kHelvarMaxFrames> warps{};
  for (int i = 0; i < m; ++i) warps[i] = &h.stWarp[i];
  HelvarNoiseParams noise{};
  HelvarComputeNoiseParams(&noise, sigma, h.stParam.sensorGain, h.stParam.ispGain,
                           h.stParam.extraGain);
  std::printf("Gain:%f,DiffTor:%d\n", static_cast<double>(h.stParam.sensorGain),
              tuning->noiseTableIndex);
  // The result of an earlier run is released before a new one is allocated. The new one stays in
  // the handle after the return.
  HelvarOffScreenFree(&h.pLowResResult, memory);
  ZEPHYL_TRY(HelvarOffScreenAlloc(&h.pLowResResult, out->i32Width >> 2, out->i32Height >> 2,
                                  out->u32PixelArrayFormat, memory));
  OvraImage& low = *h.pLowResResult;
  // Cleared because its samples are later divided by m as sums over the frames, and a sum has to
  // start from zero.
  for (int y = 0; y < low.i32Height; ++y)
    std::fill_n(planeRow<uint16_t>(low, 0, y), low.i32Width, 0);
  const Status merged = HelvarMergeTiles(
      memory, frames, out, &low, &param, m, h.u16BaseIndex, warps.data(), toneLut.data(), &noise,
      handle, tuning->noiseTableIndex, tuning->mergeOption, sigma, tuning->mergeStrength);
  for (int y = 0; y < low.i32Height; ++y) {
    auto* row = planeRow<uint16_t>(low, 0, y);
    // The 255 is added before the division: with m = 4 a sum of 4000 becomes 4255 / 4 = 1063.
    for (int x = 0; x < low.i32Width; ++x) row[x] = static_cast<uint16_t>((row[x] + 255) / m);
  }
  if (merged != kOk) return merged;
  // Without tone mapping the output leaves in the frames' own depth; otherwise the tone mapping
  // receives the merge's 14-bit values.
  if (toneMap == 0) {
    restoreDepth(*out, bits);
    return kOk;
  }
  return HelvarToneMapMerged(memory, handle, out, tuning);
}

Status HelvarRunBurstDenoise(void* memory, HelvarHandle* handle, const OvraImage frames[], int m,
                             int toneMap, OvraImage* out, HelvarRunTuning* tuning, void* valueA,
                             void* valueB) {
  return FastBurstDenoise(memory, handle, frames, m, toneMap, out, tuning, valueA, valueB);
}

}  // namespace zephyl
