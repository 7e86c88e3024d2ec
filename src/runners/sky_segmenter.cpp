#include "runners/sky_segmenter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>

#include "imgcore/numeric.h"
#include "imgcore/ovra_image.h"
#include "models/segmenter_models.h"
#include "platform/base_memory.h"
#include "runners/net_blocks.h"
#include "runners/sky_regions.h"

namespace zephyl {

namespace {

constexpr int kSide = kSkyNetSide;
constexpr int kPixels = kSide * kSide;
constexpr int kMinimumRegion = 140;
constexpr int kClasses = 2;
constexpr uint8_t kUnclassified = 255;
constexpr std::array<float, 3> kMean = {123.675F, 116.28F, 103.53F};  // R, G, B
constexpr std::array<float, 3> kSpread = {58.395F, 57.12F, 57.375F};

// A sampling position of the shrink: four samples at (x0, y0), (x0 + dx, y0), (x0, y0 + dy) and
// (x0 + dx, y0 + dy).
struct Footprint {
  int x0, y0, dx, dy;
};

uint8_t clampByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Full-range YUV to R, G, B in 14-bit fixed point; u and v are centred on 0.
void yuvToRgb(int y, int u, int v, uint8_t* rgb) {
  const int t = y * 16384;
  rgb[0] = clampByte((t + 22987 * v + 8192) >> 14);
  rgb[1] = clampByte((t - 5636 * u - 11698 * v + 8192) >> 14);
  rgb[2] = clampByte((t + 29049 * u + 8192) >> 14);
}

// Where the three samples of one format live.
struct YuvReader {
  virtual ~YuvReader() = default;
  // The sums of the four luma samples of a footprint, and of its four chroma samples, U then V.
  virtual int luma(const Footprint& f) const = 0;
  virtual std::array<int, 2> chroma(const Footprint& f) const = 0;
};

struct PlanarReader final : YuvReader {
  const OvraImage& s;
  explicit PlanarReader(const OvraImage& image) : s(image) {}
  int luma(const Footprint& f) const override {
    return planeRow(s, 0, f.y0)[f.x0] + planeRow(s, 0, f.y0)[f.x0 + f.dx] +
           planeRow(s, 0, f.y0 + f.dy)[f.x0] + planeRow(s, 0, f.y0 + f.dy)[f.x0 + f.dx];
  }
  std::array<int, 2> chroma(const Footprint& f) const override {
    const int c0 = f.x0 / 2, c1 = (f.x0 + f.dx) / 2, r0 = f.y0 / 2, r1 = f.y0 / 2 + f.dy / 2;
    std::array<int, 2> sum{};
    for (int plane = 1; plane <= 2; ++plane) {
      sum[plane - 1] = planeRow(s, plane, r0)[c0] + planeRow(s, plane, r0)[c1] +
                       planeRow(s, plane, r1)[c0] + planeRow(s, plane, r1)[c1];
    }
    return sum;
  }
};

// Two-plane 4:2:0; the chroma rows are stepped by the luma pitch.
struct SemiPlanarReader final : YuvReader {
  const OvraImage& s;
  int uOffset;
  SemiPlanarReader(const OvraImage& image, int u) : s(image), uOffset(u) {}
  int luma(const Footprint& f) const override {
    return planeRow(s, 0, f.y0)[f.x0] + planeRow(s, 0, f.y0)[f.x0 + f.dx] +
           planeRow(s, 0, f.y0 + f.dy)[f.x0] + planeRow(s, 0, f.y0 + f.dy)[f.x0 + f.dx];
  }
  std::array<int, 2> chroma(const Footprint& f) const override {
    const int c0 = (f.x0 / 2) * 2, c1 = ((f.x0 + f.dx) / 2) * 2;
    const int r0 = f.y0 / 2, r1 = f.y0 / 2 + f.dy / 2;
    std::array<int, 2> sum{};
    for (int k = 0; k < 2; ++k) {
      const int offset = k == 0 ? uOffset : 1 - uOffset;
      for (int r : {r0, r1}) {
        const uint8_t* row = s.ppu8Plane[1] + static_cast<ptrdiff_t>(r) * s.pi32Pitch[0];
        sum[k] += row[c0 + offset] + row[c1 + offset];
      }
    }
    return sum;
  }
};

// Packed 4:2:2: a sample index p is byte (p / 2) x 4 of the row; the lower samples add half a
// pitch per row of dy to the index.
struct PackedReader final : YuvReader {
  const OvraImage& s;
  int y, u, v;  // byte offsets in a pixel pair
  PackedReader(const OvraImage& image, int yOffset, int uOffset, int vOffset)
      : s(image), y(yOffset), u(uOffset), v(vOffset) {}
  const uint8_t* pair(int index, int row) const {
    return planeRow(s, 0, row) + static_cast<ptrdiff_t>(index / 2) * 4;
  }
  int lower(const Footprint& f, int x) const { return x + (s.pi32Pitch[0] * f.dy) / 2; }
  int sum(const Footprint& f, int offset) const {
    const int x1 = f.x0 + f.dx;
    return pair(f.x0, f.y0)[offset] + pair(x1, f.y0)[offset] + pair(lower(f, f.x0), f.y0)[offset] +
           pair(lower(f, x1), f.y0)[offset];
  }
  int luma(const Footprint& f) const override { return sum(f, y); }
  std::array<int, 2> chroma(const Footprint& f) const override { return {sum(f, u), sum(f, v)}; }
};

Footprint footprint(const OvraImage& source, int x, int y) {
  const float sx = static_cast<float>(source.i32Width) / kSide;
  const float sy = static_cast<float>(source.i32Height) / kSide;
  return {static_cast<int>(sx * static_cast<float>(x)),
          static_cast<int>(sy * static_cast<float>(y)), static_cast<int>(sx / 2),
          static_cast<int>(sy / 2)};
}

void shrinkColour(const OvraImage& source, bool bgr, uint8_t* rgb) {
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const Footprint f = footprint(source, x, y);
      const uint8_t* a = planeRow(source, 0, f.y0) + 3 * f.x0;
      const uint8_t* c = planeRow(source, 0, f.y0 + f.dy) + 3 * f.x0;
      const int step = 3 * f.dx;
      uint8_t* out = rgb + 3 * (y * kSide + x);
      for (int k = 0; k < 3; ++k) {
        const int sum = a[k] + a[k + step] + c[k] + c[k + step];
        out[bgr ? 2 - k : k] = static_cast<uint8_t>(sum >> 2);
      }
    }
  }
}

void shrinkYuv(const OvraImage& source, const YuvReader& reader, uint8_t* rgb) {
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const Footprint f = footprint(source, x, y);
      const int luma = reader.luma(f);
      const std::array<int, 2> chroma = reader.chroma(f);
      yuvToRgb(luma >> 2, (chroma[0] >> 2) - 128, (chroma[1] >> 2) - 128,
               rgb + 3 * (y * kSide + x));
    }
  }
}

// kUnsupported for a format that the shrink cannot read.
Status shrink(const OvraImage& source, uint8_t* rgb) {
  const auto packed = [&](int y, int u, int v) {
    shrinkYuv(source, PackedReader(source, y, u, v), rgb);
    return kOk;
  };
  switch (source.u32PixelArrayFormat) {
    case OVRA_PAF_BGR:
    case OVRA_PAF_RGB:
      shrinkColour(source, source.u32PixelArrayFormat == OVRA_PAF_BGR, rgb);
      return kOk;
    case OVRA_PAF_YUV420PLANAR:
      shrinkYuv(source, PlanarReader(source), rgb);
      return kOk;
    case OVRA_PAF_YUV420_LP:
    case OVRA_PAF_YUV420_VUVU:
      shrinkYuv(source,
                SemiPlanarReader(source, source.u32PixelArrayFormat == OVRA_PAF_YUV420_LP ? 0 : 1),
                rgb);
      return kOk;
    case OVRA_PAF_YUYV:
      return packed(2, 1, 3);
    case OVRA_PAF_Y1VY0U:
      return packed(2, 3, 1);
    case 0x505:
      return packed(0, 1, 3);
    case 0x506:
      return packed(0, 3, 1);
    default:
      return kUnsupported;
  }
}

}  // namespace

struct TerravuHandle {
  void* manager = nullptr;
  bool ready = false;
  NetBlocks net;
  ManagedArray<float> input;           // 3 planes R, G, B
  ManagedArray<float> output;          // 2 planes: ground, sky
  ManagedArray<uint8_t> image;         // the shrunk R, G, B
  ManagedArray<uint8_t> upright;       // the same, turned upright
  ManagedArray<uint8_t> labels;        // the net's labels, upright
  ManagedArray<uint8_t> labelsTurned;  // the labels, turned back to the source's orientation
};

namespace {

// The shrunk image turned upright, and the label map turned back: quarter turns of a square.
void Terravu_RotateRGB(const uint8_t* src, uint8_t* dst, int quarters) {
  turnSquare(src, dst, kSide, 3, quarters);
}
void Terravu_RotateGrayBack(const uint8_t* src, uint8_t* dst, int quarters) {
  turnSquare(src, dst, kSide, 1, (4 - quarters) & 3);
}

// Fills the input planes from the upright image, runs the net and labels each pixel.
Status Terravu_NetSegment(TerravuHandle& h) {
  const uint8_t* rgb = h.upright.data();
  for (int p = 0; p < kPixels; ++p) {
    for (int c = 0; c < 3; ++c) {
      h.input[static_cast<size_t>(c) * kPixels + p] =
          (static_cast<float>(rgb[3 * p + c]) - kMean[c]) / kSpread[c];
    }
  }
  const int32_t inputShape[5] = {1, 3, kSide, kSide, 0};
  const int32_t outputShape[5] = {1, 2, kSide, kSide, 0};
  static_cast<void>(nn::Kivo_Net_SetInputShape(h.net.net(), 0, inputShape));
  nn::Kivo_Net_SetOutputShape(h.net.net(), 0, outputShape);
  const Status result =
      nn::Kivo_Net_Forward(h.net.net(), nullptr) == nn::Result::kOk ? kOk : kSkyForwardFailed;

  const float* ground = h.output.data();
  const float* sky = ground + kPixels;
  for (int p = 0; p < kPixels; ++p) {
    const float best = std::max(ground[p], -1.0F);
    h.labels[p] = sky[p] >= best ? 1 : (ground[p] >= -1.0F ? 0 : kUnclassified);
  }
  ZEPHYL_TRY(Terravu_RemoveSmallRegions(h.manager, h.labels.data(), kSide, kSide, kMinimumRegion,
                                        kClasses));
  for (int p = 0; p < kPixels; ++p) {
    if (h.labels[p] == 1) h.labels[p] = kSkyLabel;
  }
  return result;
}

// The upright image into the label map.
Status Terravu_Segment(TerravuHandle& h) { return Terravu_NetSegment(h); }

// The net in blocks of its own, bound once to the handle's input and output planes.
Status Terravu_NetCreate(TerravuHandle& h, const EngineModel& model) {
  // The net's blocks that fail to come are memory short.
  ZEPHYL_TRY(h.net.create(model, nullptr, h.manager, kOutOfMemory));
  nn::QenN_Net* net = h.net.net();
  nn::Kivo_Net_SetInputData(net, 0, h.input.data());
  nn::Kivo_Net_SetOutputData(net, 0, h.output.data());
  nn::Kivo_Net_SetInputLayout(net, 0, nn::Layout::kNchw);
  nn::Kivo_Net_SetInputDataType(net, 0, nn::QenN_DataType::kFloat32);
  nn::Kivo_Net_SetOutputLayout(net, 0, nn::Layout::kNchw);
  nn::Kivo_Net_SetOutputDataType(net, 0, nn::QenN_DataType::kFloat32);
  return kOk;
}

// The engine wrapper is the handle's net owner, so creating it is creating the net.
Status Terravu_EngineCreate(TerravuHandle& h, const EngineModel& model) {
  return Terravu_NetCreate(h, model);
}

void Terravu_NetRelease(TerravuHandle& h) { h.net.release(); }
void Terravu_EngineRelease(TerravuHandle& h) { Terravu_NetRelease(h); }

void destroy(TerravuHandle* handle) {
  Terravu_EngineRelease(*handle);
  void* manager = handle->manager;
  handle->~TerravuHandle();
  MMemFree(manager, handle);
}

}  // namespace

const ComponentVersion* TERRAVU_GetVersion() {
  static ComponentVersion version;
  version = {1,
             0,
             12523,
             61,
             "Quendra_Terravu_1.0.12523.61",
             "08/10/2021",
             "Copyright (c) the Zephyl authors. All rights reserved."};
  return &version;
}

Status TERRAVU_Init(void* manager, TerravuHandle** handle) {
  const BuiltInNet model = builtInSkyNet();
  return initSkySegmenter(manager, handle, EngineModel{model.image, model.params});
}

Status initSkySegmenter(void* manager, TerravuHandle** handle, const EngineModel& model) {
  if (handle == nullptr) return kBadArgument;
  *handle = nullptr;
  void* block = MMemAlloc(manager, sizeof(TerravuHandle));
  if (block == nullptr) return kOutOfMemory;
  auto* h = new (block) TerravuHandle;
  h->manager = manager;
  h->image = ManagedArray<uint8_t>(manager, 3 * kPixels);
  h->upright = ManagedArray<uint8_t>(manager, 3 * kPixels);
  h->labels = ManagedArray<uint8_t>(manager, kPixels);
  h->labelsTurned = ManagedArray<uint8_t>(manager, kPixels);
  h->input = ManagedArray<float>(manager, 3 * kPixels);
  h->output = ManagedArray<float>(manager, 2 * kPixels);
  if (!h->image || !h->upright || !h->labels || !h->labelsTurned || !h->input || !h->output) {
    destroy(h);
    return kOutOfMemory;
  }
  if (const Status created = Terravu_EngineCreate(*h, model); created != kOk) {
    destroy(h);
    return created;
  }
  h->ready = true;
  *handle = h;
  return kOk;
}

Status TERRAVU_Terravumentation(TerravuHandle* handle, const OvraImage* source,
                                const uint16_t* rotation, OvraImage* mask) {
  if (handle == nullptr) return kFailed;
  if (source == nullptr || mask == nullptr || mask->ppu8Plane[0] == nullptr ||
      source->ppu8Plane[0] == nullptr || !handle->ready) {
    return kBadArgument;
  }
  const int width = source->i32Width;
  const int height = source->i32Height;
  if (width < kSide || height < kSide) return kBadArgument;
  ZEPHYL_TRY(shrink(*source, handle->image.data()));
  // An unknown turn would leave the mask unwritten; it is refused before the mask is touched.
  const int quarters = rotation != nullptr ? skyQuarterTurns(*rotation) : -1;
  if (quarters < 0) return kBadArgument;

  Terravu_RotateRGB(handle->image.data(), handle->upright.data(), quarters);
  const Status result = Terravu_Segment(*handle);
  if (result != kOk && result != kSkyForwardFailed) return result;
  Terravu_RotateGrayBack(handle->labels.data(), handle->labelsTurned.data(), quarters);

  mask->i32Width = width;
  mask->i32Height = height;
  mask->pi32Pitch[0] = alignUp(width, 4);
  ZEPHYL_TRY(Terravu_ResizeNearest(handle->manager, handle->labelsTurned.data(), kSide, kSide,
                                   kSide, mask->ppu8Plane[0], mask->pi32Pitch[0], width, height,
                                   1));
  return result;
}

Status TERRAVU_UnInit(TerravuHandle* handle) {
  if (handle != nullptr) destroy(handle);
  return kOk;
}

}  // namespace zephyl
