/*
 * Tone-maps one image of 10-bit samples in place with a local gain. DRO_Create() makes the
 * context, DRO_Process() does the work and DRO_Destroy() ends it. Processing copies the input,
 * derives a log contrast from the copy, looks up a gain for each contrast, fades it out towards
 * bright codes, smooths it along the guide's edges and applies it through the output curve. One
 * plane carries first the contrast and then the gain, so the steps cannot be reordered.
 */
#include "fusion/dynamic_range.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "fusion/coding_curves.h"
#include "fusion/guided_filter.h"
#include "fusion/log_contrast.h"
#include "imgcore/numeric.h"
#include "imgcore/parallel.h"
#include "platform/base_memory.h"

namespace zephyl {

struct DRO_Context {
  OwnedImage work;   // a copy of the input
  OwnedImage guide;  // its 8-bit form, whose edges the gain follows
  int width = 0;
  int height = 0;
  ManagedArray<int16_t> plane;  // first the log contrast, then the gain in Q7
  const uint16_t* decodeCurve = DRO_DecodeCurve().data();
  const uint16_t* encodeCurve = DRO_EncodeCurve().data();
  ManagedArray<uint16_t> gainTable;  // Q10
  ManagedArray<uint16_t> contrastCurve;
  ManagedArray<uint16_t> outputCurve;  // the contrast curve, then the encode curve
  bool linear = false;

  zvk::Size size() const { return {width, height}; }
  size_t offsetOfRow(int y) const { return static_cast<size_t>(y) * width; }
  // Linear samples have 10 bits and the curves work on 12, so 1023 becomes 4092.
  int linearOf(int sample) const { return linear ? sample << 2 : decodeCurve[sample]; }
  int codeOf(int sample) const { return linear ? encodeCurve[sample << 2] : sample; }
};

namespace {

constexpr int kUnityQ10 = 1024;
constexpr int kQ10ToQ7 = 3;

// Codes between which the gain fades to unity.
constexpr int kFadeStart = 384;
constexpr int kFadeEnd = 768;

constexpr int kSmoothingRadius = 2;
constexpr double kSmoothingEpsilon = 4.0;

// Negative or oversized samples would otherwise index outside the curves.
int inRange(int16_t sample) { return std::clamp<int>(sample, 0, kMaxCode); }

// Two triangles: one pulls the shadows down, the other lifts everything above them.
void buildOutputCurves(const DRO_Context& context, uint32_t strength) {
  constexpr int kShadowPeak = 368;
  constexpr int kLiftPeak = 2416;
  constexpr int kLiftHeight = kMaxLinear - kLiftPeak;
  // The slope's rounding error is part of the curve: 20 gives a hair over 0.1.
  const double slope = (strength > 100 ? 20 : strength) * 0.005 + 1.0;
  const double amount = slope - 1.0;
  for (int i = 0; i <= kMaxLinear; ++i) {
    // At strength 20, 368 falls by 36 to 332 and 2416 rises by 167 to 2583. Both triangles reach 0
    // at their ends, near 736 and at 0 and 4095, so they join without a step. The amount is at
    // most 0.5, which keeps the curve from falling and within its range.
    const int change = i > 2 * kShadowPeak
                           ? static_cast<int>(amount * (kLiftHeight - std::abs(i - kLiftPeak)))
                           : -static_cast<int>(amount * (kShadowPeak - std::abs(i - kShadowPeak)));
    context.contrastCurve[i] = static_cast<uint16_t>(i + change);
    context.outputCurve[i] = context.encodeCurve[context.contrastCurve[i]];
  }
}

Status allocateLike(OwnedImage& owner, const OvraImage& image, uint32_t format, void* memory) {
  OvraImage* allocated = nullptr;
  ZEPHYL_TRY(OffScreenAlloc(&allocated, image.i32Width, image.i32Height, format, memory));
  owner = OwnedImage(allocated, {memory});
  return kOk;
}

Status measureLogContrast(void* memory, DRO_Context& context) {
  const size_t pixels = context.offsetOfRow(context.height);
  context.plane = ManagedArray<int16_t>(memory, pixels);
  // Scratch for this step, released on return; the plane stays in the context for DRO_ApplyGain().
  const ManagedArray<int16_t> light(memory, pixels);
  if (!context.plane || !light) return kOutOfMemory;

  zvk::forEachRow(context.size(), [&](int y) {
    const auto* samples = planeRow<int16_t>(*context.work, 0, y);
    uint8_t* guide = planeRow(*context.guide, 0, y);
    int16_t* out = &light[context.offsetOfRow(y)];
    for (int x = 0; x < context.width; ++x) {
      const int sample = inRange(samples[x]);
      out[x] = static_cast<int16_t>(context.linearOf(sample));
      // Both shifts end at 8 bits, from 12 and from 10.
      guide[x] =
          static_cast<uint8_t>(context.linear ? context.decodeCurve[sample] >> 4 : sample >> 2);
    }
  });
  return DRO_LogContrast(memory, nullptr, light.data(), context.width, context.height,
                         context.plane.data());
}

Status DRO_ApplyGain(void* memory, const DRO_Context& context, const OvraImage& image) {
  zvk::forEachRow(context.size(), [&](int y) {
    const auto* samples = planeRow<int16_t>(image, 0, y);
    int16_t* plane = &context.plane[context.offsetOfRow(y)];
    for (int x = 0; x < context.width; ++x) {
      // The cast sends negative contrasts to the upper half of the table: -1 reads entry 65535,
      // mirroring how DRO_BuildGainTable() stores them.
      const int fullGain = context.gainTable[static_cast<uint16_t>(plane[x])];
      const int fade =
          kFadeEnd - std::clamp(context.codeOf(inRange(samples[x])), kFadeStart, kFadeEnd);
      // Code 576 with a full gain of 1536 has a fade of 192: 1024 + 192 * 512 / 384 = 1280, stored
      // as 160 in Q7. In Q7 even a gain of 65535 fits int16_t, as 8191.
      const int gain = kUnityQ10 + fade * (fullGain - kUnityQ10) / (kFadeEnd - kFadeStart);
      plane[x] = static_cast<int16_t>(gain >> kQ10ToQ7);
    }
  });

  // Filters the gains in place. The image is still unchanged here, and the next loop needs its
  // original samples.
  ZEPHYL_TRY(GuidedFilter_MT(memory, context.guide.get(), context.plane.data(), kSmoothingRadius,
                             nullptr, context.plane.data(), /*mode=*/1, context.width,
                             kSmoothingEpsilon));

  zvk::forEachRow(context.size(), [&](int y) {
    auto* samples = planeRow<int16_t>(image, 0, y);
    const int16_t* gains = &context.plane[context.offsetOfRow(y)];
    for (int x = 0; x < context.width; ++x) {
      // A light of 1000 with a gain of 160 gives 1250. Even 4095 times the largest gain stays
      // below 2^31. What is written is a code for linear input too, since the output curve ends
      // with the encoding.
      const int light = (context.linearOf(inRange(samples[x])) * (gains[x] << kQ10ToQ7)) >> 10;
      samples[x] = static_cast<int16_t>(context.outputCurve[std::clamp(light, 0, kMaxLinear)]);
    }
  });
  return kOk;
}

Status DRO_ToneMap(void* memory, DRO_Context& context, const OvraImage& image,
                   const DRO_Params& params) {
  ZEPHYL_TRY(measureLogContrast(memory, context));
  context.gainTable = ManagedArray<uint16_t>(memory, kGainTableSize);
  if (!context.gainTable) return kOutOfMemory;
  DRO_BuildGainTable(context.gainTable.data(), static_cast<int32_t>(params.gainStrength),
                     kUnityQ10);
  return DRO_ApplyGain(memory, context, image);
}

}  // namespace

void DRO_BuildGainTable(uint16_t* table, int64_t strength, int base) {
  if (strength <= 0) {
    std::fill_n(table, kGainTableSize, base);
    return;
  }
  const double range = static_cast<double>(strength) * 1.33 * 0.02;
  const double steepness = 1.0 / (1024.0 * std::pow(range + 0.0625, 0.25));
  const auto ceiling = saturateCast<uint16_t>(std::exp(range) * base);
  constexpr int kHalf = kGainTableSize / 2;

  table[0] = static_cast<uint16_t>(base);
  uint16_t up = 0;
  uint16_t down = 0;
  for (int i = 1; i < kHalf; ++i) {
    // Once `up` reaches the ceiling, the last pair is repeated for the remaining contrasts. Before
    // that a factor of 2 stores about 2 * base at i and base / 2 at -i.
    if (up < ceiling) {
      const double factor = std::exp(range * std::tanh(steepness * i));
      up = saturateCast<uint16_t>(factor * base + 0.5);
      down = saturateCast<uint16_t>(base / factor + 0.5);
    }
    table[i] = up;
    table[kGainTableSize - i] = down;
  }
  table[kHalf] = down;  // -32768 has no positive twin
}

// When a curve cannot be allocated the context is still handed out, and the caller must pass it to
// DRO_Destroy(). It is null when the block itself could not be had.
Status DRO_Create(void* memory, DRO_Context** context) {
  auto* block = static_cast<DRO_Context*>(MMemAlloc(memory, sizeof(DRO_Context)));
  *context = block;
  if (block == nullptr) return kOutOfMemory;
  // The block is raw memory, so its members must be constructed before anything is assigned to
  // them.
  DRO_Context& created = *std::construct_at(block);
  created.contrastCurve = ManagedArray<uint16_t>(memory, kMaxLinear + 1);
  created.outputCurve = ManagedArray<uint16_t>(memory, kMaxLinear + 1);
  return created.contrastCurve && created.outputCurve ? kOk : kOutOfMemory;
}

Status DRO_Process(void* memory, DRO_Context* context, const OvraImage* images, int count,
                   const OvraImage* /*reserved*/, const DRO_Params* params, int linear) {
  if (context == nullptr) return kBadArgument;
  context->linear = linear != 0;
  if (count != 1 || images == nullptr || params == nullptr) return kBadArgument;
  const OvraImage& image = images[0];
  for (const int side : {image.i32Width, image.i32Height}) {
    if (side <= 0 || side % 2 != 0) return kBadArgument;
  }

  ZEPHYL_TRY(allocateLike(context->work, image, image.u32PixelArrayFormat, memory));
  ZEPHYL_TRY(OffScreenCopy(context->work.get(), &image));
  ZEPHYL_TRY(allocateLike(context->guide, image, OVRA_PAF_GRAY, memory));
  context->width = image.i32Width;
  context->height = image.i32Height;

  // Rebuilt on each call, because the strength comes with the parameters.
  buildOutputCurves(*context, params->contrastStrength);
  return DRO_ToneMap(memory, *context, image, *params);
}

Status DRO_Destroy(void* memory, DRO_Context* context) {
  if (context == nullptr) return kOutOfMemory;
  // The members release their buffers here, so this must happen while the block still exists.
  std::destroy_at(context);
  MMemFree(memory, context);
  return kOk;
}

}  // namespace zephyl
