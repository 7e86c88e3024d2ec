// The layers' functions, family by family, as the type table uses them. Each forward takes the
// layer whose image records the forward loop has just bound, and returns 0 or the layer's code.
#pragma once

#include <cstdint>

#include "cpucnn/layer_types.h"
#include "cpucnn/net.h"

namespace zephyl::cpucnn {

// The fields of the records that have many, in proto order.
struct DravikConvParam {
  int32_t iKnlH, iKnlW, stride_h, stride_w, iDilation_h, iDilation_w, iBiasTerm, iGroup;
  DravikPad pad;
  int32_t iGlobalConv;
};
static_assert(sizeof(DravikConvParam) == 16 * 4);

struct DeconvFields {
  int32_t iKnlH, iKnlW, stride_h, stride_w, iDilation_h, iDilation_w, iBiasTerm, iGroup;
  int32_t iPadTop, iPadBottom, iPadLeft, iPadRight, enPadTerm;
};
static_assert(sizeof(DeconvFields) == 13 * 4);

struct DravikPoolParam {
  int32_t iStrideWth, iStrideHgt, iKernelWth, iKernelHgt, iGlobalPool;
  int32_t iPadTop, iPadBottom, iPadLeft, iPadRight, enPadType, enPadTerm, iPoolMethod;

  DravikPad pad() const {
    return {iPadTop,   iPadBottom, iPadLeft, iPadRight, static_cast<uint32_t>(enPadType),
            enPadTerm, 0.0f};
  }
};
static_assert(sizeof(DravikPoolParam) == 12 * 4);

// What reading a weight block came to. A block of another count leaves its stored count for the
// layer's own message; the others have logged what they had to say.
struct WeightBlock {
  enum class Result { kLoaded, kNotFloat, kOtherCount, kCut } result;
  int32_t count;  // the stored count, -1 when none was read
};
// Loads a weight block: float weights of rows x cols, or a refusal of half and quantised data.
WeightBlock loadWeights(DravikLayer& layer, BlobReader& blob, ParamWriter& param, int64_t rows,
                        int64_t cols, bool sumInLog);
// Loads a bias block of `expected` floats into vect[1]. A block of another count logs `message`
// with the expected and the stored count.
uint32_t loadBias(DravikLayer& layer, BlobReader& blob, ParamWriter& param, int64_t expected,
                  const char* message);

// Convolution.
uint32_t loadConv(DravikLayer&, BlobReader&, ParamWriter&);
uint32_t checkConv(const DravikLayer&);
uint32_t shapeConv(DravikLayer&);
uint32_t dvConvLayerFwd(DravikLayer&);

// Deconvolution.
uint32_t loadDeconv(DravikLayer&, BlobReader&, ParamWriter&);
uint32_t checkDeconv(const DravikLayer&);
uint32_t shapeDeconv(DravikLayer&);
uint32_t dvDeconvLayerFwd(DravikLayer&);

// Pooling and unpooling.
uint32_t shapePooling(DravikLayer&);
uint32_t dvPoolLayer(DravikLayer&);
uint32_t checkUnpooling(const DravikLayer&);
uint32_t dvUnpoolingLayer(DravikLayer&);

// The input image.
uint32_t checkInpImg(const DravikLayer&);
uint32_t dvInpImgLayer(DravikLayer&);

// Batch norm and scale. Their coefficients: one a channel, or one an element of a vector.
int coefficientLength(const DravikImg& img);
uint32_t loadBN(DravikLayer&, BlobReader&, ParamWriter&);
uint32_t loadScale(DravikLayer&, BlobReader&, ParamWriter&);
uint32_t dvBNLayerFwd(DravikLayer&);
uint32_t dvScaleLayerFwd(DravikLayer&);

// Activations.
uint32_t loadRelu(DravikLayer&, BlobReader&, ParamWriter&);
uint32_t dvReluLayerFwd(DravikLayer&);
uint32_t dvSigmoidLayerFwd(DravikLayer&);

// Shape layers.
uint32_t checkConcat(const DravikLayer&);
uint32_t dvConcatLayerFwd(DravikLayer&);
uint32_t checkSlice(const DravikLayer&);
uint32_t dvSliceLayerFwd(DravikLayer&);
uint32_t dvFlattenLayerFwd(DravikLayer&);
uint32_t dvReshapeLayerFwd(DravikLayer&);
uint32_t dvShuffleChannelLayerFwd(DravikLayer&);
uint32_t dvPermuteLayerFwd(DravikLayer&);

// Element-wise, dropout and inner product.
uint32_t loadEltwise(DravikLayer&, BlobReader&, ParamWriter&);
uint32_t checkEltwise(const DravikLayer&);
uint32_t dvEltwiseLayerFwd(DravikLayer&);
uint32_t dvDropOutLayerFwd(DravikLayer&);
uint32_t loadFC(DravikLayer&, BlobReader&, ParamWriter&);
uint32_t dvFCLayerFwd(DravikLayer&);

// Resampling and normalisation.
uint32_t dvResizeBilinearLayer(DravikLayer&);
uint32_t dvRoiPoolLayer(DravikLayer&);
uint32_t loadNormalize(DravikLayer&, BlobReader&, ParamWriter&);
uint32_t dvNormalizeLayer(DravikLayer&);
uint32_t checkSoftmax(const DravikLayer&);
uint32_t dvSoftmaxLayerFwd(DravikLayer&);
uint32_t dvLrnLayerFwd(DravikLayer&);
uint32_t loadUpSample(DravikLayer&, BlobReader&, ParamWriter&);
uint32_t dvUpSampleLayerFwd(DravikLayer&);

// Detection.
uint32_t loadPriorBox(DravikLayer&, BlobReader&, ParamWriter&);
uint32_t dvPriorBoxLayerFwd(DravikLayer&);
uint32_t loadProposal(DravikLayer&, BlobReader&, ParamWriter&);
uint32_t dvProposalLayerFwd(DravikLayer&);
uint32_t dvDetectionOutputLayerFwd(DravikLayer&);
uint32_t checkDetection(const DravikLayer&);

// Row-major C (M x N) += A (M x K) B (K x N).
void dvSgemm(const float* a, const float* b, float* c, int m, int k, int n);

// The engine's four-lane exponential, one value at a time: the same arithmetic in float.
float dvExp4(float x);

}  // namespace zephyl::cpucnn
