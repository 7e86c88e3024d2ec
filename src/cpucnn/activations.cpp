// Relu with its leaky, per-channel and clipped forms, and the sigmoid with the engine's
// four-lane exponential.
#include <algorithm>
#include <bit>
#include <cmath>

#include "cpucnn/layers.h"

namespace zephyl::cpucnn {
namespace {

enum ReluType { kPlain = 0, kSlope1 = 1, kSlope2 = 2 };  // any other: clipped at 6

float relu(float x, int type, float slope) {
  if (type == kPlain) return std::max(x, 0.0f);
  if (type == kSlope1 || type == kSlope2) return x > 0.0f ? x : slope * x;
  return std::min(std::max(x, 0.0f), 6.0f);
}

// One plane with one slope, from `in` to `out` (which may be the same).
void dvReluPlane(int64_t count, const float* in, float* out, int type, float slope) {
  for (int64_t i = 0; i < count; ++i) out[i] = relu(in[i], type, slope);
}

// The vector unit's reciprocal estimate: 8 bits of the mantissa in, 8 bits out.
float reciprocalEstimate(float d) {
  const uint32_t bits = std::bit_cast<uint32_t>(d);
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
  const uint32_t a = 256 + ((bits >> 15) & 0xFF);
  const uint32_t r = ((1u << 19) / (a * 2 + 1) + 1) / 2;
  return std::ldexp(static_cast<float>(r) / 256.0f, -(exponent + 1));
}

// 1 / (1 + e^-x): the estimate refined by one Newton-Raphson step, as the vector lanes do it.
float sigmoidLane(float x) {
  const float d = 1.0f + dvExp4(-x);
  const float estimate = reciprocalEstimate(d);
  return estimate * (2.0f - d * estimate);
}

}  // namespace

float dvExp4(float x) {
  if (std::isnan(x)) return x;  // the clamp below would keep it, and its integer part is undefined
  x = std::max(std::min(x, 88.3762626647949f), -88.3762626647949f);
  const float f = x * 1.44269504088896341f + 0.5f;
  float n = static_cast<float>(static_cast<int>(f));
  if (n > f) n = n - 1.0f;
  float r = x - n * 0.693359375f;
  r = r - n * -2.12194440e-4f;
  float p = 1.9875691500e-4f * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const float y = r + (r * r) * p + 1.0f;
  return y * std::bit_cast<float>(static_cast<uint32_t>(static_cast<int>(n) + 127) << 23);
}

uint32_t loadRelu(DravikLayer& layer, BlobReader& blob, ParamWriter& param) {
  const int32_t length = layer.i(1);
  const DravikImg& in = layer.in[0];
  if (length < 1 || (length != 1 && length != in.iImgChnl && length != in.iImgWth)) {
    DV_LOG("iSlopeLen: %d, iInpChnl: %d \n", length, in.iImgChnl);
    return kErrParam;
  }
  return param.take(blob, length, layer.vect[0]) ? kOk : kErrParam;
}

namespace {

// A feature map: one slope, or one for each channel.
uint32_t dvReluImg(const DravikImg& in, const DravikVect& slope, int iReluType, DravikImg& out) {
  if (slope.iVectLenth != 1 && slope.iVectLenth != in.iImgChnl) {
    DV_LOG("iSlopeNum: %d, iInpImgChnl: %d, iSlopeNum: %d \n", slope.iVectLenth, in.iImgChnl,
           slope.iVectLenth);
    return 68;
  }
  if (in.iImgWth != out.iImgWth || in.iImgHgt != out.iImgHgt || in.iImgChnl != out.iImgChnl) {
    DV_LOG(
        "iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: %d, iOutImgHgt: %d,  iInpImgChnl: %d, "
        "iOutImgChnl: %d\n",
        in.iImgWth, out.iImgWth, in.iImgHgt, out.iImgHgt, in.iImgChnl, out.iImgChnl);
    return 68;
  }
  for (int c = 0; c < in.iImgChnl; ++c)
    dvReluPlane(in.iImgPitch, in.plane(c), out.plane(c), iReluType,
                slope.pfVectData[slope.iVectLenth == 1 ? 0 : c]);
  return kOk;
}

// A vector: one slope, or one for each element.
uint32_t dvReluVect(const DravikImg& in, const DravikVect& slope, int iReluType, DravikImg& out) {
  if (slope.iVectLenth != 1 && slope.iVectLenth != in.iImgWth) {
    DV_LOG("iSlopeNum: %d, iInpLen: %d \n", slope.iVectLenth, in.iImgWth);
    return 68;
  }
  if (in.iImgWth != out.iImgWth) {
    DV_LOG("iInpLen: %d, iOutLen: %d \n", in.iImgWth, out.iImgWth);
    return 68;
  }
  for (int i = 0; i < in.iImgWth; ++i)
    out.pfImgData[i] =
        relu(in.pfImgData[i], iReluType, slope.pfVectData[slope.iVectLenth == 1 ? 0 : i]);
  return kOk;
}

}  // namespace

uint32_t dvReluLayerFwd(DravikLayer& layer) {
  const DravikImg& in = layer.in[0];
  DravikImg& out = layer.out[0];
  const DravikVect& slope = layer.vect[0];
  const int iReluType = layer.i(0);
  uint32_t code = kOk;
  if (in.pfImgData == nullptr || out.pfImgData == nullptr || slope.pfVectData == nullptr) {
    DV_LOG(in.iImgDim != 1 ? "pfInpImgData: %p, pfOutImgData: %p, pfSlopeBuf: %p \n"
                           : "pfInpVecData: %p, pfOutVecData: %p, pfSlopeBuf: %p\n",
           static_cast<void*>(in.pfImgData), static_cast<void*>(out.pfImgData),
           static_cast<const void*>(slope.pfVectData));
    code = 67;
  } else {
    code = in.iImgDim != 1 ? dvReluImg(in, slope, iReluType, out)
                           : dvReluVect(in, slope, iReluType, out);
  }
  if (code != kOk) DV_LOG("%x \n", code);
  return code;
}

namespace {

// Four lanes of the estimate, the rest exactly.
void sigmoidRun(const float* in, float* out, int64_t count) {
  const int64_t body = count & ~int64_t{3};
  for (int64_t i = 0; i < body; ++i) out[i] = sigmoidLane(in[i]);
  for (int64_t i = body; i < count; ++i)
    out[i] = static_cast<float>(1.0 / (1.0 + std::exp(-double{in[i]})));
}

uint32_t dvSigmoidImg(const DravikImg& in, DravikImg& out) {
  if (in.iImgWth != out.iImgWth || in.iImgHgt != out.iImgHgt || in.iImgChnl != out.iImgChnl ||
      in.iImgPitch != out.iImgPitch) {
    DV_LOG(
        "iInW: %d, iOutW: %d, iInH: %d, iOutH: %d, iInCh: %d, iOutCh: %d, iInPitch: %d, iOutPitch: "
        "%d\n",
        in.iImgWth, out.iImgWth, in.iImgHgt, out.iImgHgt, in.iImgChnl, out.iImgChnl, in.iImgPitch,
        out.iImgPitch);
    return 52;
  }
  for (int c = 0; c < in.iImgChnl; ++c) sigmoidRun(in.plane(c), out.plane(c), in.planeSize());
  return kOk;
}

// A vector of iImgWth values; the forward loop always passes images, so this is for callers that
// hand it a vector record.
uint32_t dvSigmoidVect(const DravikImg& in, DravikImg& out) {
  if (in.iImgWth != out.iImgWth) {
    DV_LOG("iInpLen: %d, iOutLen: %d\n", in.iImgWth, out.iImgWth);
    return 52;
  }
  sigmoidRun(in.pfImgData, out.pfImgData, in.iImgWth);
  return kOk;
}

}  // namespace

uint32_t dvSigmoidLayerFwd(DravikLayer& layer) {
  const DravikImg& in = layer.in[0];
  DravikImg& out = layer.out[0];
  uint32_t code = kOk;
  if (in.pfImgData == nullptr || out.pfImgData == nullptr) {
    // Only the image form names its data.
    if (in.iImgDim != 1)
      DV_LOG("pfInImgData: %p, pfOutImgData: %p\n", static_cast<void*>(in.pfImgData),
             static_cast<void*>(out.pfImgData));
    code = 51;
  } else {
    code = in.iImgDim != 1 ? dvSigmoidImg(in, out) : dvSigmoidVect(in, out);
  }
  if (code != kOk) DV_LOG("%x \n", code);
  return code;
}

}  // namespace zephyl::cpucnn
