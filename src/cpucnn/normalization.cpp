// Batch norm (y = A + B x) and scale (y = scale x + bias): per channel for images, each plane
// in fused multiply-adds, per element for vectors. The coefficients are used as the model stores
// them.
#include <cmath>

#include "cpucnn/layers.h"

namespace zephyl::cpucnn {
namespace {

// These codes tell the caller which check failed: 98 and 626 stand for a missing buffer, 100 and
// 628 for sizes that do not agree.
constexpr uint32_t kBNNull = 98;
constexpr uint32_t kBNShape = 100;
constexpr uint32_t kScaleNoBias = 626;
constexpr uint32_t kScaleShape = 628;

// Checks pointers before sizes and writes nothing on failure. Each output value depends on the
// input value at the same index alone, so the input and output may share one buffer, as they do
// when the layer runs in place.
uint32_t dvBNCompute(const DravikImg& in, const DravikVect& a, const DravikVect& b,
                     DravikImg& out) {
  if (in.pfImgData == nullptr || out.pfImgData == nullptr || a.pfVectData == nullptr ||
      b.pfVectData == nullptr)
    return kBNNull;
  const int length = coefficientLength(in);
  if (in.iImgChnl != out.iImgChnl || in.iImgHgt != out.iImgHgt || in.iImgWth != out.iImgWth ||
      a.iVectLenth != length || b.iVectLenth != length)
    return kBNShape;
  if (in.iImgDim == 1) {
    for (int i = 0; i < in.iImgWth; ++i)
      out.pfImgData[i] = a.pfVectData[i] + b.pfVectData[i] * in.pfImgData[i];
    return kOk;
  }
  for (int c = 0; c < in.iImgChnl; ++c) {
    const float* s = in.plane(c);
    float* d = out.plane(c);
    const float av = a.pfVectData[c], bv = b.pfVectData[c];
    // Runs over the whole pitch, so the padding floats are computed too: a 3 x 3 plane holds 9
    // values but 12 are processed. The vector branch above writes a plain multiply and add, so its
    // last bit may differ from a fused result.
    for (int j = 0; j < in.iImgPitch; ++j) d[j] = std::fma(bv, s[j], av);  // one rounding
  }
  return kOk;
}

uint32_t dvScaleCompute(const DravikImg& in, bool hasBias, const DravikVect& bias,
                        const DravikVect& scale, DravikImg& out) {
  if (in.iImgChnl != out.iImgChnl || in.iImgHgt != out.iImgHgt || in.iImgWth != out.iImgWth ||
      scale.iVectLenth != coefficientLength(in)) {
    DV_LOG(
        "pstInpImg->iImgChnl: %d, pstOutImg->iImgChnl: %d, pstInpImg->iImgChnl: %d, "
        "pstScaleData->iVectLenth: %d, pstInpImg->iImgHgt: %d, pstOutImg->iImgHgt: %d, "
        "pstInpImg->iImgWth: %d, pstOutImg->iImgWth: %d",
        in.iImgChnl, out.iImgChnl, in.iImgChnl, scale.iVectLenth, in.iImgHgt, out.iImgHgt,
        in.iImgWth, out.iImgWth);
    return kScaleShape;
  }
  // roundUp4 gives any non-empty plane a pitch of at least 4, so a smaller one means an empty
  // image or a pitch that was never set.
  if (in.iImgPitch <= 3) {
    DV_LOG("pstInpImg->iImgPitch: %d\n", in.iImgPitch);
    return kScaleShape;
  }
  // The bias vector is looked at only when the layer has one; without a bias it may stay empty
  // with a null pointer.
  if (hasBias) {
    if (bias.iVectLenth != coefficientLength(in)) {
      DV_LOG("pstInpImg->iImgChnl: %d, pstBiasData->iVectLenth: %d\n", in.iImgChnl,
             bias.iVectLenth);
      return kScaleShape;
    }
    if (bias.pfVectData == nullptr) {
      DV_LOG("pstBiasData->pfVectData: %p\n", static_cast<void*>(bias.pfVectData));
      return kScaleNoBias;
    }
  }
  if (in.pfImgData == nullptr || out.pfImgData == nullptr || scale.pfVectData == nullptr)
    return kScaleNoBias;
  if (in.iImgDim == 1) {
    // Without a bias this still adds 0.0f, which turns a product of -0 into +0; the image branch
    // below keeps the -0.
    for (int i = 0; i < in.iImgWth; ++i)
      out.pfImgData[i] =
          (hasBias ? bias.pfVectData[i] : 0.0f) + scale.pfVectData[i] * in.pfImgData[i];
    return kOk;
  }
  for (int c = 0; c < in.iImgChnl; ++c) {
    const float* s = in.plane(c);
    float* d = out.plane(c);
    const float sv = scale.pfVectData[c];
    if (hasBias) {
      const float bv = bias.pfVectData[c];
      for (int j = 0; j < in.iImgPitch; ++j) d[j] = std::fma(sv, s[j], bv);  // one rounding
    } else {
      for (int j = 0; j < in.iImgPitch; ++j) d[j] = sv * s[j];
    }
  }
  return kOk;
}

}  // namespace

// The number of coefficients an input needs: a vector of 10 values needs 10, a 64 x 7 x 7 image
// needs 64. Loading and computing both use this rule, so they must change together.
int coefficientLength(const DravikImg& img) {
  return img.iImgDim == 1 ? img.iImgWth : img.iImgChnl;
}

// The blob holds B, then A; both as long as the input's coefficients.
uint32_t loadBN(DravikLayer& layer, BlobReader& blob, ParamWriter& param) {
  const int length = coefficientLength(layer.in[0]);
  int32_t n;
  if (!blob.count(n)) return kErrParam;
  if (n != length) {
    DV_LOG("iABLen: %d, iBParamSize: %d \n", length, n);
    return kErrParam;
  }
  if (!param.take(blob, n, layer.vect[0])) return kErrParam;
  if (!blob.count(n)) return kErrParam;
  if (n != length) {
    DV_LOG("iABLen: %d, iAParamSize: %d \n", length, n);
    return kErrParam;
  }
  return param.take(blob, n, layer.vect[1]) ? kOk : kErrParam;
}

uint32_t loadScale(DravikLayer& layer, BlobReader& blob, ParamWriter& param) {
  int32_t n;
  if (!blob.count(n)) return kErrParam;
  if (n != coefficientLength(layer.in[0])) {
    DV_LOG("iScaleParam: %d, iInpImgChnl: %d \n", n, layer.in[0].iImgChnl);
    return kErrParam;
  }
  if (!param.take(blob, n, layer.vect[0])) return kErrParam;
  // Any value of the first field other than 1 means no bias. dvScaleLayerFwd makes the same test,
  // so it does not ask for the vector left unset here.
  if (layer.i(0) != 1) return kOk;
  if (!blob.count(n)) return kErrParam;
  if (n != coefficientLength(layer.out[0])) {
    DV_LOG("iOutImgChnl: %d, iBiasParam: %d \n", layer.out[0].iImgChnl, n);
    return kErrParam;
  }
  return param.take(blob, n, layer.vect[1]) ? kOk : kErrParam;
}

// The vectors are passed in swapped order because loadBN stores B in vect[0] and A in vect[1],
// while dvBNCompute takes A first.
uint32_t dvBNLayerFwd(DravikLayer& layer) {
  const uint32_t code = dvBNCompute(layer.in[0], layer.vect[1], layer.vect[0], layer.out[0]);
  if (code != kOk) {
    DV_LOG("%x \n", code);
    DV_LOG("%x \n", code);
  }
  return code;
}

uint32_t dvScaleLayerFwd(DravikLayer& layer) {
  const uint32_t code =
      dvScaleCompute(layer.in[0], layer.i(0) == 1, layer.vect[1], layer.vect[0], layer.out[0]);
  if (code != kOk) DV_LOG("%x \n", code);
  return code;
}

}  // namespace zephyl::cpucnn
