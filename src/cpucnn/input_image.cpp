// The input layer: the caller's picture becomes the net's first feature map. Interleaved bytes
// are reordered or turned gray into planes (resized bilinearly first when the sizes differ),
// planar bytes or floats are copied, and each channel may lose a mean and take a scale.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cpucnn/border.h"
#include "cpucnn/layers.h"

namespace zephyl::cpucnn {
namespace {

constexpr uint32_t kNoOutput = 578;
constexpr uint32_t kSizeDiffers = 580;
constexpr uint32_t kResizeNull = 610;
constexpr uint32_t kResizeChannels = 612;
constexpr uint32_t kMeanNormShape = 868;

// Which byte of a pixel feeds each plane; -1 ends the list. Gray planes weigh three bytes.
struct FormatTraits {
  uint32_t code;
  int bytesPerPixel;  // 0: planar
  int planes;
  int8_t source[4];
  bool gray;
};

constexpr FormatTraits kFormats[] = {
    {Dravik_PIXEL_RGB, 3, 3, {0, 1, 2, -1}, false},
    {Dravik_PIXEL_BGR, 3, 3, {0, 1, 2, -1}, false},
    {Dravik_PIXEL_GRAY, 1, 1, {0, -1, -1, -1}, false},
    {Dravik_PIXEL_RGBA, 4, 4, {0, 1, 2, 3}, false},
    {Dravik_PIXEL_R_G_B, 0, 0, {-1, -1, -1, -1}, false},
    {Dravik_PIXEL_BGR2RGB, 3, 3, {2, 1, 0, -1}, false},
    {Dravik_PIXEL_GRAY2RGB, 1, 3, {0, 0, 0, -1}, false},
    {Dravik_PIXEL_RGBA2RGB, 4, 3, {0, 1, 2, -1}, false},
    {Dravik_PIXEL_RGB2BGR, 3, 3, {2, 1, 0, -1}, false},
    {Dravik_PIXEL_GRAY2BGR, 1, 3, {0, 0, 0, -1}, false},
    {Dravik_PIXEL_RGBA2BGR, 4, 3, {2, 1, 0, -1}, false},
    {Dravik_PIXEL_RGB2GRAY, 3, 1, {0, 1, 2, -1}, true},  // red, green, blue bytes
    {Dravik_PIXEL_BGR2GRAY, 3, 1, {2, 1, 0, -1}, true},
    {Dravik_PIXEL_RGBA2GRAY, 4, 1, {0, 1, 2, -1}, true},
};

const FormatTraits* formatTraits(uint32_t code) {
  for (const FormatTraits& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

uint32_t dvPixelToPlanar(const uint8_t* src, int width, int height, const FormatTraits& f,
                         DravikImg& out) {
  if (width != out.iImgWth || height != out.iImgHgt) return kSizeDiffers;
  if (out.pfImgData == nullptr) return kNoOutput;
  const int64_t n = int64_t{width} * height;
  const int bpp = f.bytesPerPixel;
  if (f.gray) {
    float* d = out.plane(0);
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* px = src + i * bpp;
      const unsigned v =
          (77u * px[f.source[0]] + 150u * px[f.source[1]] + 29u * px[f.source[2]]) >> 8;
      d[i] = static_cast<float>(v);
    }
    return kOk;
  }
  for (int k = 0; k < f.planes; ++k) {
    float* d = out.plane(k);
    const uint8_t* s = src + f.source[k];
    for (int64_t i = 0; i < n; ++i) d[i] = s[i * bpp];
  }
  return kOk;
}

// Fixed point: 11 fractional bits in the weights, 16-bit rows between the passes. Enlarging gives
// weights beyond 0..2048 at the first sample, so the rows are carried in 32 bits.
struct Tap {
  int index;
  int w0, w1;
};

std::vector<Tap> taps(int srcSize, int dstSize) {
  std::vector<Tap> table(dstSize);
  const double ratio = static_cast<double>(srcSize) / dstSize;
  for (int d = 0; d < dstSize; ++d) {
    const float s = static_cast<float>((d + 0.5) * ratio - 0.5);
    int i = static_cast<int>(s);
    float f;
    if (i < srcSize - 1) {
      f = s - static_cast<float>(i);
    } else {
      i = std::max(srcSize - 2, 0);
      f = 1.0f;
    }
    const auto fixed = [](float v) {
      return static_cast<int>(std::clamp(std::round(v * 2048.0f), -32768.0f, 32767.0f));
    };
    table[d] = {i, fixed(1.0f - f), fixed(f)};
  }
  return table;
}

}  // namespace

uint32_t dvResizeBilinearU8(const uint8_t* src, int channels, int srcWidth, int srcHeight,
                            uint8_t* dst, int dstWidth, int dstHeight) {
  if (src == nullptr || dst == nullptr) return kResizeNull;
  if (channels != 1 && channels != 3 && channels != 4) {
    std::printf("input_channel = %d : not implemented!\n", channels);
    return kResizeChannels;
  }
  const std::vector<Tap> cols = taps(srcWidth, dstWidth), rows = taps(srcHeight, dstHeight);
  const int rowLength = dstWidth * channels;
  std::vector<int32_t> h0(rowLength), h1(rowLength);
  // A neighbour past a one-pixel edge has weight 0 and is not read.
  const auto horizontal = [&](int r, std::vector<int32_t>& h) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcWidth * channels;
    for (int d = 0; d < dstWidth; ++d) {
      const Tap& t = cols[d];
      const int next = std::min(t.index + 1, srcWidth - 1);
      for (int k = 0; k < channels; ++k) {
        const int a = s[t.index * channels + k] * t.w0;
        const int b = t.w1 != 0 ? s[next * channels + k] * t.w1 : 0;
        h[d * channels + k] = (a + b) >> 4;
      }
    }
  };
  for (int e = 0; e < dstHeight; ++e) {
    const Tap& t = rows[e];
    horizontal(t.index, h0);
    if (t.w1 != 0) horizontal(std::min(t.index + 1, srcHeight - 1), h1);
    uint8_t* d = dst + static_cast<ptrdiff_t>(e) * rowLength;
    for (int m = 0; m < rowLength; ++m) {
      const int64_t top = (int64_t{h0[m]} * t.w0) >> 16;
      const int64_t bottom = t.w1 != 0 ? (int64_t{h1[m]} * t.w1) >> 16 : 0;
      d[m] = static_cast<uint8_t>(std::clamp<int64_t>((top + bottom + 2) >> 2, 0, 255));
    }
  }
  return kOk;
}

// What the forward cannot run: unknown formats and formats whose planes the map cannot take.
uint32_t checkInpImg(const DravikLayer& layer) {
  const DravikInpImgDesc& desc = layer.inputDesc;
  const FormatTraits* f = formatTraits(desc.enPixelFormat);
  if (f == nullptr || (f->planes != 0 && f->planes != layer.out[0].iImgChnl)) {
    DV_LOG("Input Image Pixel Format Err: %x \n", desc.enPixelFormat);
    return kErrLayer;
  }
  return kOk;
}

namespace {

// What the input layer works from: its creation description, the caller's image of this run, the
// mean and scale vectors, and the feature map it fills.
struct DravikInpImgParam {
  const DravikInpImgDesc& desc;
  const DravikImgDesc& image;
  const float* meanData;
  const float* normData;
  DravikImg& out;
};

uint32_t dvInpImgToFeatureMap(const DravikInpImgParam& p) {
  const DravikInpImgDesc& desc = p.desc;
  const DravikImgDesc& image = p.image;
  DravikImg& out = p.out;
  const FormatTraits& f = *formatTraits(desc.enPixelFormat);
  const int win = image.iImgWth, hin = image.iImgHgt;
  if (image.pvdData == nullptr || win < 1 || hin < 1) return kResizeNull;
  if (out.pfImgData == nullptr) return kNoOutput;
  const bool sameSize = win == out.iImgWth && hin == out.iImgHgt;
  if (f.bytesPerPixel == 0) {
    if (!sameSize) {
      DV_LOG("Not Support Dravik_PIXEL_R_G_B with resize.(InW:%d, OutW:%d, InH:%d, OutH:%d) \n",
             win, out.iImgWth, hin, out.iImgHgt);
      return kSizeDiffers;
    }
    if (image.enDataType != kDataU8 && image.enDataType != kDataF32) return kSizeDiffers;
    // The caller's planes feed the map's planes one to one; fewer would be read past their end.
    if (image.iImgChnl < out.iImgChnl) {
      DV_LOG("Input Image Planes Err: %d %d \n", image.iImgChnl, out.iImgChnl);
      return kSizeDiffers;
    }
    const int64_t n = out.planeSize();
    for (int c = 0; c < out.iImgChnl; ++c) {
      float* d = out.plane(c);
      if (image.enDataType == kDataF32) {
        const float* s = static_cast<const float*>(image.pvdData) + c * n;
        std::copy(s, s + n, d);
      } else {
        const uint8_t* s = static_cast<const uint8_t*>(image.pvdData) + c * n;
        for (int64_t i = 0; i < n; ++i) d[i] = s[i];
      }
    }
  } else {
    // The caller's channel count is its bytes a pixel; any other would read past its rows.
    if (image.iImgChnl != f.bytesPerPixel) return kResizeChannels;
    const auto* pixels = static_cast<const uint8_t*>(image.pvdData);
    uint32_t code;
    if (sameSize) {
      code = dvPixelToPlanar(pixels, win, hin, f, out);
    } else {
      std::vector<uint8_t> resized(static_cast<size_t>(out.planeSize()) * f.bytesPerPixel);
      code = dvResizeBilinearU8(pixels, f.bytesPerPixel, win, hin, resized.data(), out.iImgWth,
                                out.iImgHgt);
      if (code == kOk) code = dvPixelToPlanar(resized.data(), out.iImgWth, out.iImgHgt, f, out);
    }
    if (code != kOk) return code;
  }
  // Mean and scale: only one value a channel can be run.
  if (desc.enMeanNormShape != kPerChannel) {
    DV_LOG("Mean Norm Data Shape Err: %d \n", desc.enMeanNormShape);
    DV_LOG("dvSubMeanAndNorm_neon Err: %x \n", kMeanNormShape);
    return kMeanNormShape;
  }
  const bool mean = desc.iMeanFlag == 1, norm = desc.iNormFlag == 1;
  const float* meanData = p.meanData;
  const float* normData = p.normData;
  const int64_t n = out.planeSize();
  for (int c = 0; c < out.iImgChnl && (mean || norm); ++c) {
    float* d = out.plane(c);
    const float m = mean ? meanData[c] : 0.0f, s = norm ? normData[c] : 1.0f;
    for (int64_t i = 0; i < n; ++i) {
      if (mean && norm)
        d[i] = s * (d[i] - m);
      else if (mean)
        d[i] = d[i] - m;
      else
        d[i] = d[i] * s;
    }
  }
  return kOk;
}

}  // namespace

uint32_t dvInpImgLayer(DravikLayer& layer) {
  return dvInpImgToFeatureMap({layer.inputDesc, *layer.callerImage, layer.vect[0].pfVectData,
                               layer.vect[1].pfVectData, layer.out[0]});
}

}  // namespace zephyl::cpucnn

namespace zephyl::cpucnn {

int64_t inputValueCount(const DravikLayer& layer) {
  const DravikImg& out = layer.out[0];
  switch (layer.inputDesc.enMeanNormShape) {
    case kPerChannel:
      return out.iImgChnl;
    case kPerPixel:
      return out.planeSize();
    default:
      return int64_t{out.iImgChnl} * out.planeSize();
  }
}

// The caller's mean and scale values are copied, mean first; the blob holds nothing for them.
uint32_t loadInpImg(DravikLayer& layer, BlobReader&, ParamWriter& param) {
  const DravikInpImgDesc& desc = layer.inputDesc;
  const auto count = static_cast<int32_t>(inputValueCount(layer));
  if (desc.iMeanFlag == 1 && !param.takeFrom(desc.pfMeanData, count, layer.vect[0]))
    return kErrParam;
  if (desc.iNormFlag == 1 && !param.takeFrom(desc.pfNormData, count, layer.vect[1]))
    return kErrParam;
  return kOk;
}

}  // namespace zephyl::cpucnn
