// Element-wise combinations of images, the dropout factor and the fully connected layer.
#include <algorithm>
#include <cmath>
#include <vector>

#include "cpucnn/border.h"
#include "cpucnn/layers.h"

namespace zephyl::cpucnn {
namespace {

// Mostly tells missing data from bad shapes or counts, though a null output gives kEltNull in the
// product and kEltBad in the other operations.
constexpr uint32_t kEltNull = 258;
constexpr uint32_t kEltBad = 260;
constexpr uint32_t kFCBad = 132;

// These values are compared with the first integer field of the layer, so they are part of the
// model format and must not be renumbered.
enum EltOp { kProduct = 0, kSum = 1, kMaximum = 2, kChannelMul = 3, kChannelAdd = 4 };

// The pitch counts as part of the shape because the loops walk inputs and output with the same
// index in each plane. Data pointers and iImgDim are not compared.
bool sameShape(const DravikImg& a, const DravikImg& b) {
  return a.iImgChnl == b.iImgChnl && a.iImgWth == b.iImgWth && a.iImgHgt == b.iImgHgt &&
         a.iImgPitch == b.iImgPitch;
}

// The four-lane maximum: a NaN on either side gives NaN, and +0 wins over -0.
float vectorMax(float a, float b) {
  // The sum is used only to carry the NaN through, since adding anything to a NaN gives NaN.
  if (std::isnan(a) || std::isnan(b)) return a + b;
  // Equal values differ only when they are zeros of opposite sign, so returning the one without
  // the sign bit yields +0.
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

uint32_t sumOrMax(const std::vector<DravikImg>& in, const DravikVect& coef, bool maximum,
                  DravikImg& out) {
  // The first pass reads in[0] and in[1] together, so fewer than two inputs cannot be combined.
  if (in.size() < 2 || out.pfImgData == nullptr) return kEltBad;
  for (const DravikImg& img : in)
    if (!sameShape(img, out)) return kEltBad;
  for (const DravikImg& img : in)
    if (img.pfImgData == nullptr) return kEltNull;
  // Coefficients are ignored for the maximum. A sum without them is a plain addition, and with
  // them there must be exactly one per input.
  const bool weighted = !maximum && coef.pfVectData != nullptr;
  if (weighted && coef.iVectLenth != static_cast<int32_t>(in.size())) return kEltBad;
  const int64_t n = out.planeSize();
  // Rounds down to a multiple of 4: of 10 values, 0 to 7 follow the vector rule and 8 and 9 the
  // plain one. The two differ on NaN, where the plain comparison takes its second operand.
  const int64_t body = n & ~int64_t{3};
  for (int c = 0; c < out.iImgChnl; ++c) {
    float* o = out.plane(c);
    const float *a = in[0].plane(c), *b = in[1].plane(c);
    for (int64_t i = 0; i < n; ++i) {
      if (maximum) {
        // The vector maximum on whole groups, a plain comparison on the tail.
        o[i] = i < body ? vectorMax(a[i], b[i]) : (a[i] > b[i] ? a[i] : b[i]);
      } else {
        o[i] = weighted ? coef.pfVectData[0] * a[i] + coef.pfVectData[1] * b[i] : a[i] + b[i];
      }
    }
    // Further inputs are folded into the output one after another. This left to right order fixes
    // the rounding of the sums, so reordering the inputs can change the last bits.
    for (size_t k = 2; k < in.size(); ++k) {
      const float* s = in[k].plane(c);
      for (int64_t i = 0; i < n; ++i) {
        if (maximum)
          o[i] = i < body ? vectorMax(s[i], o[i]) : (s[i] > o[i] ? s[i] : o[i]);
        else
          o[i] = weighted ? coef.pfVectData[k] * s[i] + o[i] : o[i] + s[i];
      }
    }
  }
  return kOk;
}

uint32_t product(const std::vector<DravikImg>& in, DravikImg& out) {
  if (out.pfImgData == nullptr) return kEltNull;
  if (in.size() < 2) return kEltBad;
  for (const DravikImg& img : in)
    if (img.pfImgData == nullptr) return kEltNull;
  const int64_t n = out.planeSize();
  // padded owns the enlarged copies and source points either at an input or into padded. Both
  // vectors get their full size up front, so these pointers stay valid until the multiplication is
  // done.
  std::vector<BorderedImage> padded(in.size());
  std::vector<const DravikImg*> source(in.size());
  for (size_t k = 0; k < in.size(); ++k) {
    source[k] = &in[k];
    if (sameShape(in[k], out)) continue;
    // A smaller input is centred in a replicated border of the output's size.
    const int dh = out.iImgHgt - in[k].iImgHgt, dw = out.iImgWth - in[k].iImgWth;
    // An odd difference puts the extra row at the bottom and the extra column at the right: dh = 3
    // gives 1 above and 2 below.
    const DravikPad pad{dh / 2, dh - dh / 2, dw / 2, dw - dw / 2, 1, 1, 0.0f};
    // Tests the whole difference and not the halves, because dh = -1 gives a top amount of 0 and
    // only the bottom one is negative.
    if (dh < 0 || dw < 0) {
      // An input larger than the output: the border maker's refusal of negative amounts.
      DV_LOG(
          "pstPad->iPadTop: %d,  pstPad->iPadBottom: %d, pstPad->iPadLeft: %d, pstPad->iPadRight: "
          "%d \n",
          pad.iPadTop, pad.iPadBottom, pad.iPadLeft, pad.iPadRight);
      return kBorderBadPad;
    }
    // Code 3 from the border maker is reported as this layer's null code; other failures pass
    // through unchanged.
    if (const uint32_t code = makeBordered(in[k], pad, padded[k]); code != kOk)
      return code == 3 ? kEltNull : code;
    source[k] = &padded[k].img;
  }
  for (int c = 0; c < out.iImgChnl; ++c) {
    float* o = out.plane(c);
    const float *a = source[0]->plane(c), *b = source[1]->plane(c);
    for (int64_t i = 0; i < n; ++i) o[i] = a[i] * b[i];
    for (size_t k = 2; k < in.size(); ++k) {
      const float* s = source[k]->plane(c);
      for (int64_t i = 0; i < n; ++i) o[i] = o[i] * s[i];
    }
  }
  return kOk;
}

uint32_t perChannel(const std::vector<DravikImg>& in, const DravikVect& coef, bool add,
                    DravikImg& out) {
  if (out.pfImgData == nullptr || coef.pfVectData == nullptr) {
    DV_LOG("pstInpImgPtr, pstOutImgPtr, pstCoefPtr, pfOutData error");
    return kEltBad;
  }
  // Coefficients are indexed by channel below, so a shorter vector would be read past its end.
  if (coef.iVectLenth != out.iImgChnl) {
    DV_LOG("iVectLenth: %d, iImgChnl: %d", coef.iVectLenth, out.iImgChnl);
    return kEltBad;
  }
  if (in.empty()) return kEltBad;
  if (!sameShape(in[0], out)) return kEltBad;
  if (in[0].pfImgData == nullptr) return kEltNull;
  for (int c = 0; c < out.iImgChnl; ++c) {
    const float* s = in[0].plane(c);
    float* o = out.plane(c);
    const float k = coef.pfVectData[c];
    // Runs over the full pitch and not planeSize(), so any padding at the end of a plane is
    // changed along with the values.
    for (int j = 0; j < out.iImgPitch; ++j) o[j] = add ? k + s[j] : k * s[j];
  }
  return kOk;
}

}  // namespace

// Coefficients only for the sums and the per-channel operations; a count of 0 loads none.
uint32_t loadEltwise(DravikLayer& layer, BlobReader& blob, ParamWriter& param) {
  // Product and maximum return before touching the blob. Reading a count for them would consume
  // data that belongs to whatever follows.
  const int32_t op = layer.i(0);
  if (op != kSum && op != kChannelMul && op != kChannelAdd) return kOk;
  int32_t n;
  if (!blob.count(n)) return kErrParam;
  if (n == 0) return kOk;
  // A sum needs one coefficient per input, which is known here. For the per-channel operations the
  // count is compared with the channels only when perChannel runs.
  if (op == kSum && n != static_cast<int32_t>(layer.in.size())) {
    DV_LOG("iInpImgNum: %d, iCoeffNum: %d \n", static_cast<int>(layer.in.size()), n);
    return kErrParam;
  }
  return param.take(blob, n, layer.vect[0]) ? kOk : kErrParam;
}

uint32_t checkEltwise(const DravikLayer& layer) {
  const int32_t op = layer.i(0);
  // The per-channel operations take one input; the product pads inputs of the output's planes.
  if ((op == kChannelMul || op == kChannelAdd) && layer.in.size() != 1) return kErrLayer;
  // product walks the output's planes in each input without comparing channel counts itself, so
  // this test keeps it from reading planes an input does not have. Height and width may differ, as
  // padding makes up for them.
  if (op == kProduct)
    for (const DravikImg& img : layer.in)
      if (img.iImgChnl != layer.out[0].iImgChnl) return kErrLayer;
  return kOk;
}

namespace {

uint32_t dvEltwiseCompute(const std::vector<DravikImg>& in, const DravikVect& coef, int32_t iEltOp,
                          std::vector<DravikImg>& outs) {
  // The operations write a single image, so any other number of outputs is refused before outs[0]
  // is taken.
  if (outs.size() != 1) {
    DV_LOG("iTensLen: %d\n", static_cast<int>(outs.size()));
    return kEltBad;
  }
  DravikImg& out = outs[0];
  switch (iEltOp) {
    case kProduct:
      return product(in, out);
    case kSum:
      return sumOrMax(in, coef, false, out);
    case kMaximum:
      return sumOrMax(in, coef, true, out);
    case kChannelMul:
      return perChannel(in, coef, false, out);
    case kChannelAdd:
      return perChannel(in, coef, true, out);
    default:
      DV_LOG("op_elewize not supported  \n");
      return kEltBad;
  }
}

// Every value times the factor: a vector of iImgWth values, or an image plane by plane.
uint32_t dvDropOutVect(const DravikImg& in, DravikImg& out, float factor) {
  for (int i = 0; i < in.iImgWth; ++i) out.pfImgData[i] = factor * in.pfImgData[i];
  return kOk;
}
uint32_t dvDropOutImg(const DravikImg& in, DravikImg& out, float factor) {
  // The loops go by the input's channels and plane size, so the output must have at least that
  // room.
  for (int c = 0; c < in.iImgChnl; ++c) {
    const float* s = in.plane(c);
    float* d = out.plane(c);
    for (int64_t i = 0; i < in.planeSize(); ++i) d[i] = factor * s[i];
  }
  return kOk;
}

}  // namespace

uint32_t dvEltwiseLayerFwd(DravikLayer& layer) {
  const uint32_t code = dvEltwiseCompute(layer.in, layer.vect[0], layer.i(0), layer.out);
  if (code != kOk) DV_LOG("%x \n", code);
  return code;
}

uint32_t dvDropOutLayerFwd(DravikLayer& layer) {
  const DravikImg& in = layer.in[0];
  DravikImg& out = layer.out[0];
  const float factor = layer.f(0);
  if (in.pfImgData == nullptr || out.pfImgData == nullptr) {
    // Only the vector form logs its code.
    if (in.iImgDim == 1) DV_LOG("%x \n", 388u);
    return 388;
  }
  // Nothing needs doing only when the data is shared and the factor is 1. With separate buffers a
  // factor of 1 still has to copy the values.
  if (in.pfImgData == out.pfImgData && factor == 1.0f) return kOk;
  return in.iImgDim == 1 ? dvDropOutVect(in, out, factor) : dvDropOutImg(in, out, factor);
}

uint32_t loadFC(DravikLayer& layer, BlobReader& blob, ParamWriter& param) {
  const DravikImg& in = layer.in[0];
  const DravikImg& out = layer.out[0];
  // The input is treated as one flat vector: 256 channels of 6 x 6 make 9216 columns, and a row of
  // weights belongs to one output value. The products are taken in 64 bits.
  const int64_t rows = int64_t{out.iImgWth} * out.iImgChnl * out.iImgHgt;
  const int64_t cols = int64_t{in.iImgWth} * in.iImgChnl * in.iImgHgt;
  const WeightBlock weights = loadWeights(layer, blob, param, rows, cols, false);
  // Only a differing count gets this message; any other result but kLoaded fails without one from
  // here.
  if (weights.result == WeightBlock::Result::kOtherCount) {
    DV_LOG(
        "iInpChnl: %d, iOutChnl: %d, iOutHgt: %d, iOutWth: %d, iInpHgt: %d, iInpWth: %d, iKnlSize: "
        "%d \n",
        in.iImgChnl, out.iImgChnl, out.iImgHgt, out.iImgWth, in.iImgHgt, in.iImgWth, weights.count);
  }
  if (weights.result != WeightBlock::Result::kLoaded) return kErrParam;
  // The bias is taken from the blob after the weights, with one value expected per row.
  if (layer.i(0) == 1) return loadBias(layer, blob, param, rows, "iOutChnl: %d, iBiasSize: %d \n");
  return kOk;
}

namespace {

// The weight matrix, bias and bias term come from the layer's record.
uint32_t dvFCCompute(const DravikImg& in, const DravikLayer& layer, DravikImg& out) {
  const bool bias = layer.i(0) == 1;
  const int results = out.iImgWth;
  uint32_t code = kOk;
  const float* w = layer.vect[0].pfVectData;
  if (in.pfImgData == nullptr || out.pfImgData == nullptr || w == nullptr) {
    code = kFCBad;
  } else if (bias && layer.vect[1].iVectLenth != results) {
    DV_LOG("iOutVecLen: %d, Bias_VectLenth: %d\n", results, layer.vect[1].iVectLenth);
    code = kFCBad;
  } else if (in.iImgDim == 2 || in.iImgDim == 3) {
    // Weights are packed by plane without regard to the image pitch: with 36 values per plane,
    // channel 2 starts at weight 72 of the row.
    const int64_t n = in.planeSize();
    for (int o = 0; o < results; ++o) {
      const float* row = w + int64_t{o} * layer.iKnlMatWth;
      // The accumulators are cleared per output value but run on across the channels, while scalar
      // starts from the bias and collects what does not fill a group of 8. A plane of 36 sends 32
      // products to the lanes and 4 to scalar.
      float lanes[8] = {};
      float scalar = bias ? layer.vect[1].pfVectData[o] : 0.0f;
      for (int c = 0; c < in.iImgChnl; ++c) {
        const float* s = in.plane(c);
        const float* k = row + c * n;
        int64_t j = 0;
        // Two four-lane accumulators, each product fused into its lane.
        for (; j + 8 <= n; j += 8)
          for (int lane = 0; lane < 8; ++lane)
            lanes[lane] = std::fma(s[j + lane], k[j + lane], lanes[lane]);
        for (; j < n; ++j) scalar += s[j] * k[j];
      }
      float l[4];
      // Lanes are paired 0 with 4, 1 with 5 and so on before the final sum. Float addition is not
      // associative, so another grouping can change the last bits.
      for (int lane = 0; lane < 4; ++lane) l[lane] = lanes[lane] + lanes[lane + 4];
      out.pfImgData[o] = scalar + ((l[0] + l[1]) + (l[2] + l[3]));
    }
  } else if (in.iImgDim == 1) {
    // A vector input must match the matrix width exactly and the output its height, since the
    // loops below step through whole rows by these sizes.
    if (in.iImgWth != layer.iKnlMatWth || results != layer.iKnlMatHgt ||
        (bias && layer.vect[1].iVectLenth != results)) {
      DV_LOG(
          "iOutVLen: %d, Bias_VectLenth: %d, iOutVLen: %d, Weight_MatHgt: %d, iInpVLen: %d, "
          "Weight_MatWth: %d\n",
          results, layer.vect[1].iVectLenth, results, layer.iKnlMatHgt, in.iImgWth,
          layer.iKnlMatWth);
      code = kFCBad;
    } else {
      for (int o = 0; o < results; ++o) {
        const float* k = w + int64_t{o} * layer.iKnlMatWth;
        // Four lanes here, not eight: elements 0 and 4 of a group add to the same lane, and the
        // product is written as a separate step and not as a fused one.
        float lanes[4] = {};
        float scalar = bias ? layer.vect[1].pfVectData[o] : 0.0f;
        int j = 0;
        for (; j + 8 <= in.iImgWth; j += 8)
          for (int lane = 0; lane < 8; ++lane)
            lanes[lane % 4] += in.pfImgData[j + lane] * k[j + lane];
        for (; j < in.iImgWth; ++j) scalar += in.pfImgData[j] * k[j];
        // The lanes are joined as 0 + 2 and 1 + 3, whereas the image branch joins 0 + 1 and 2 + 3.
        // Merging the two branches would therefore alter the rounding of one of them.
        out.pfImgData[o] = scalar + ((lanes[0] + lanes[2]) + (lanes[1] + lanes[3]));
      }
    }
  } else {
    DV_LOG("fc not supoorted \n");
    code = kFCBad;
  }
  return code;
}

}  // namespace

uint32_t dvFCLayerFwd(DravikLayer& layer) {
  const uint32_t code = dvFCCompute(layer.in[0], layer, layer.out[0]);
  if (code != kOk) DV_LOG("%x \n", code);
  return code;
}

}  // namespace zephyl::cpucnn
