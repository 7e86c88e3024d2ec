// Layers whose records or images cannot be run, handed straight to their forward functions: each
// must refuse with its own code.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "cpucnn/layers.h"
#include "platform/android_log.h"

// While set, every non-throwing array allocation of this thread fails and is counted: the layers
// then take their fallbacks for short memory.
namespace {
thread_local bool tFailNothrowArrays = false;
thread_local int tFailedNothrowArrays = 0;
}  // namespace

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  if (tFailNothrowArrays) {
    ++tFailedNothrowArrays;
    return nullptr;
  }
  try {
    return ::operator new[](bytes);
  } catch (...) {
    return nullptr;
  }
}

namespace zephyl::cpucnn::test {
namespace {

// Owns the planes of the hand-made images and vectors of one case.
struct Store {
  std::deque<std::vector<float>> blocks;

  DravikImg image(int c, int h, int w, int dim = 3) {
    const int pitch = roundUp4(h * w);
    blocks.emplace_back(static_cast<size_t>(c) * pitch, 1.0f);
    return {dim, 0, c, h, w, pitch, blocks.back().data()};
  }
  DravikVect vect(int n) {
    blocks.emplace_back(static_cast<size_t>(n), 0.5f);
    return {n, blocks.back().data()};
  }
};

template <typename Fields>
void setFields(DravikLayer& layer, const Fields& fields) {
  std::memcpy(layer.words, &fields, sizeof fields);
}

DravikConvParam convFields(int k, bool global) {
  DravikConvParam p{};
  p.iKnlH = p.iKnlW = k;
  p.stride_h = p.stride_w = 1;
  p.iDilation_h = p.iDilation_w = 1;
  p.iBiasTerm = 1;
  p.iGroup = 1;
  p.iGlobalConv = global ? 1 : 0;
  return p;
}

DeconvFields deconvFields() { return {2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0}; }

// An element-wise layer of `inputs` images of 2 x 3 x 5 and the given operation.
void eltwise(DravikLayer& l, Store& s, int op, int inputs) {
  l.words[0] = static_cast<uint32_t>(op);
  for (int k = 0; k < inputs; ++k) l.in.push_back(s.image(2, 3, 5));
  l.out.push_back(s.image(2, 3, 5));
}

// An inner product of a 2 x 3 x 4 image (or a 24-value vector) into 5 values, with a bias.
void innerProduct(DravikLayer& l, Store& s, int inputDim) {
  l.words[0] = 1;
  l.in.push_back(inputDim == 1 ? s.image(1, 1, 24, 1) : s.image(2, 3, 4, inputDim));
  l.out.push_back(s.image(1, 1, 5, 1));
  l.vect[0] = s.vect(5 * 24);
  l.vect[1] = s.vect(5);
  l.iKnlMatHgt = 5;
  l.iKnlMatWth = 24;
}

// A batch norm or scale layer of 3 x 4 x 4 images with coefficients of 3 values.
void perChannel(DravikLayer& l, Store& s, bool bias) {
  l.words[0] = bias ? 1 : 0;
  l.in.push_back(s.image(3, 4, 4));
  l.out.push_back(s.image(3, 4, 4));
  l.vect[0] = s.vect(3);
  l.vect[1] = s.vect(3);
}

// An input layer that fills a 3 x 4 x 6 map from a caller's image of the given description.
DravikImgDesc& inputLayer(DravikLayer& l, Store& s, uint32_t format, int channels, int h, int w) {
  l.inputDesc = {};
  l.inputDesc.enPixelFormat = format;
  l.inputDesc.enMeanNormShape = kPerChannel;
  l.out.push_back(s.image(3, 4, 6));
  static std::vector<uint8_t> pixels(size_t{4} * 64 * 64);
  static DravikImgDesc image;
  image = {};
  image.enDataType = kDataU8;
  image.iImgChnl = channels;
  image.iImgHgt = h;
  image.iImgWth = w;
  image.pvdData = pixels.data();
  l.callerImage = &image;
  return image;
}

// `inputs` images of 2 x 3 x 4 and one output of the same size whose data is missing.
void noOutputData(DravikLayer& l, Store& s, int inputs) {
  for (int k = 0; k < inputs; ++k) l.in.push_back(s.image(2, 3, 4));
  l.out.push_back(s.image(2, 3, 4));
  l.out[0].pfImgData = nullptr;
}

// A pooling record of a 2 x 2 window stepping 2, max, without padding.
DravikPoolParam poolFields() { return {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}; }

// That record changed, over two channels of inH x inW into outH x outW.
void pooling(DravikLayer& l, Store& s, const std::function<void(DravikPoolParam&)>& change, int inH,
             int inW, int outH, int outW) {
  DravikPoolParam p = poolFields();
  change(p);
  setFields(l, p);
  l.in.push_back(s.image(2, inH, inW));
  l.out.push_back(s.image(2, outH, outW));
}

// A global pooling record (max) of a 2 x 3 x 4 input into `out`.
void globalPooling(DravikLayer& l, Store& s, const DravikImg& out) {
  DravikPoolParam p = poolFields();
  p.iGlobalPool = 1;
  setFields(l, p);
  l.in.push_back(s.image(2, 3, 4));
  l.out.push_back(out);
}

// An unpooling record of 2 x 2 windows stepping 2 at scale 2, in the order the record stores it,
// over a pooled map of 2 x 4 x 4 and values of 2 x 2 x 2.
struct UnpoolFields {
  int32_t scaleH = 2, scaleW = 2, unused[4] = {};
  int32_t kernelH = 2, kernelW = 2, strideH = 2, strideW = 2;
  int32_t padTop = 0, padLeft = 0, padBottom = 0, padRight = 0, padTerm = 0, method = 0, global = 0;
};
void unpooling(DravikLayer& l, Store& s, const std::function<void(UnpoolFields&)>& change) {
  UnpoolFields f;
  change(f);
  setFields(l, f);
  l.in.push_back(s.image(2, 2, 2));
  l.in.push_back(s.image(2, 4, 4));
  l.out.push_back(s.image(2, 4, 4));
}

// A normalisation record: across positions, across channels, one shared scale, epsilon.
struct NormalizeFields {
  int32_t acrossSpatial, acrossChannel, shared;
  float eps;
};
// A normalisation of a 3 x 3 x 5 image (planes of 15 floats, 16 apart) with `scales` scales.
DravikLayer& normalize(DravikLayer& l, Store& s, NormalizeFields f, int scales) {
  setFields(l, f);
  l.in.push_back(s.image(3, 3, 5));
  l.out.push_back(s.image(3, 3, 5));
  l.vect[0] = s.vect(scales);
  return l;
}

// A local response normalisation of a 3 x 1 x 5 image: window, alpha 0.7, beta 0.75, region.
void lrn(DravikLayer& l, Store& s, int size, int region) {
  const struct {
    int32_t size;
    float alpha, beta;
    int32_t region;
  } fields{size, 0.7f, 0.75f, region};
  setFields(l, fields);
  l.in.push_back(s.image(3, 1, 5));
  l.out.push_back(s.image(3, 1, 5));
}

struct FaultCase {
  const char* name;
  uint32_t (*forward)(DravikLayer&);
  std::function<void(DravikLayer&, Store&)> build;
  uint32_t code;
};

const FaultCase kFaults[] = {
    // Convolution: a global kernel must cover the whole input.
    {"convGlobalKernelSmallerThanInput", dvConvLayerFwd,
     [](DravikLayer& l, Store& s) {
       setFields(l, convFields(3, true));
       l.in.push_back(s.image(2, 4, 4));
       l.out.push_back(s.image(2, 1, 1));
       l.vect[0] = s.vect(2 * 16);
       l.vect[1] = s.vect(2);
     },
     100},
    {"convGlobalKernelWiderThanInput", dvConvLayerFwd,
     [](DravikLayer& l, Store& s) {
       auto p = convFields(4, true);
       p.iKnlW = 5;
       setFields(l, p);
       l.in.push_back(s.image(2, 4, 4));
       l.out.push_back(s.image(2, 1, 1));
       l.vect[0] = s.vect(2 * 20);
       l.vect[1] = s.vect(2);
     },
     100},
    {"convGlobalKernelShorterThanInput", dvConvLayerFwd,
     [](DravikLayer& l, Store& s) {
       auto p = convFields(4, true);
       p.iKnlH = 3;
       setFields(l, p);
       l.in.push_back(s.image(2, 4, 4));
       l.out.push_back(s.image(2, 1, 1));
       l.vect[0] = s.vect(2 * 12);
       l.vect[1] = s.vect(2);
     },
     100},
    // Three taps over two rows: a stride of 2 gives one output row that no window fits.
    {"convKernelTallerThanItsInput", dvConvLayerFwd,
     [](DravikLayer& l, Store& s) {
       auto p = convFields(3, false);
       p.stride_h = p.stride_w = 2;
       setFields(l, p);
       l.in.push_back(s.image(2, 2, 5));
       l.out.push_back(s.image(2, 1, 2));
       l.vect[0] = s.vect(2 * 2 * 9);
       l.vect[1] = s.vect(2);
     },
     4},
    // Deconvolution: a framework it does not know, and missing weights or bias.
    {"deconvUnknownFramework", dvDeconvLayerFwd,
     [](DravikLayer& l, Store& s) {
       setFields(l, deconvFields());
       l.iFramework = 99;
       l.in.push_back(s.image(2, 3, 3));
       l.out.push_back(s.image(2, 6, 6));
       l.vect[0] = s.vect(2 * 2 * 4);
       l.vect[1] = s.vect(2);
     },
     532},
    {"deconvNoBias", dvDeconvLayerFwd,
     [](DravikLayer& l, Store& s) {
       setFields(l, deconvFields());
       l.iFramework = kFrameworkCaffe;
       l.in.push_back(s.image(2, 3, 3));
       l.out.push_back(s.image(2, 6, 6));
       l.vect[0] = s.vect(2 * 2 * 4);
     },
     532},
    // Element-wise.
    {"eltwiseUnknownOperation", dvEltwiseLayerFwd,
     [](DravikLayer& l, Store& s) { eltwise(l, s, 5, 2); }, 260},
    {"eltwiseSumOfOne", dvEltwiseLayerFwd, [](DravikLayer& l, Store& s) { eltwise(l, s, 1, 1); },
     260},
    {"eltwiseMaximumOfUnequalImages", dvEltwiseLayerFwd,
     [](DravikLayer& l, Store& s) {
       eltwise(l, s, 2, 2);
       l.in[1] = s.image(2, 3, 4);
     },
     260},
    {"eltwiseWeightsOfTheWrongCount", dvEltwiseLayerFwd,
     [](DravikLayer& l, Store& s) {
       eltwise(l, s, 1, 3);
       l.vect[0] = s.vect(2);
     },
     260},
    {"eltwiseTwoOutputs", dvEltwiseLayerFwd,
     [](DravikLayer& l, Store& s) {
       eltwise(l, s, 1, 2);
       l.out.push_back(s.image(2, 3, 5));
     },
     260},
    {"eltwiseNoOutput", dvEltwiseLayerFwd,
     [](DravikLayer& l, Store& s) {
       eltwise(l, s, 1, 2);
       l.out.clear();
     },
     260},
    {"eltwiseChannelScaleOfTheWrongLength", dvEltwiseLayerFwd,
     [](DravikLayer& l, Store& s) {
       eltwise(l, s, 3, 1);
       l.vect[0] = s.vect(3);
     },
     260},
    {"eltwiseChannelAddOfUnequalImages", dvEltwiseLayerFwd,
     [](DravikLayer& l, Store& s) {
       eltwise(l, s, 4, 1);
       l.vect[0] = s.vect(2);
       l.in[0] = s.image(2, 3, 4);
     },
     260},
    // Inner product.
    {"innerProductShortBias", dvFCLayerFwd,
     [](DravikLayer& l, Store& s) {
       innerProduct(l, s, 3);
       l.vect[1] = s.vect(4);
     },
     132},
    // One bias value a result, neither fewer nor more.
    {"innerProductLongBias", dvFCLayerFwd,
     [](DravikLayer& l, Store& s) {
       innerProduct(l, s, 3);
       l.vect[1] = s.vect(6);
     },
     132},
    {"innerProductNoWeights", dvFCLayerFwd,
     [](DravikLayer& l, Store& s) {
       innerProduct(l, s, 3);
       l.vect[0] = {};
     },
     132},
    {"innerProductFourDimensions", dvFCLayerFwd,
     [](DravikLayer& l, Store& s) { innerProduct(l, s, 4); }, 132},
    {"innerProductVectorOfTheWrongWidth", dvFCLayerFwd,
     [](DravikLayer& l, Store& s) {
       innerProduct(l, s, 1);
       l.iKnlMatWth = 23;
     },
     132},
    // From a vector the weight rows must be the results, and the bias as long as they are.
    {"innerProductVectorOfTooFewWeightRows", dvFCLayerFwd,
     [](DravikLayer& l, Store& s) {
       innerProduct(l, s, 1);
       l.iKnlMatHgt = 4;
     },
     132},
    {"innerProductVectorShortBias", dvFCLayerFwd,
     [](DravikLayer& l, Store& s) {
       innerProduct(l, s, 1);
       l.vect[1] = s.vect(4);
     },
     132},
    {"innerProductVectorLongBias", dvFCLayerFwd,
     [](DravikLayer& l, Store& s) {
       innerProduct(l, s, 1);
       l.vect[1] = s.vect(6);
     },
     132},
    // The input image.
    {"inputPlanarResized", dvInpImgLayer,
     [](DravikLayer& l, Store& s) { inputLayer(l, s, Dravik_PIXEL_R_G_B, 3, 5, 6); }, 580},
    {"inputPlanarTooFewPlanes", dvInpImgLayer,
     [](DravikLayer& l, Store& s) { inputLayer(l, s, Dravik_PIXEL_R_G_B, 2, 4, 6); }, 580},
    {"inputInterleavedOfTheWrongChannels", dvInpImgLayer,
     [](DravikLayer& l, Store& s) { inputLayer(l, s, Dravik_PIXEL_BGR, 4, 4, 6); }, 612},
    {"inputNoPicture", dvInpImgLayer,
     [](DravikLayer& l, Store& s) {
       inputLayer(l, s, Dravik_PIXEL_BGR, 3, 4, 6).pvdData = nullptr;
     },
     610},
    {"inputNoMap", dvInpImgLayer,
     [](DravikLayer& l, Store& s) {
       inputLayer(l, s, Dravik_PIXEL_BGR, 3, 4, 6);
       l.out[0].pfImgData = nullptr;
     },
     578},
    {"inputMeanPerPixel", dvInpImgLayer,
     [](DravikLayer& l, Store& s) {
       inputLayer(l, s, Dravik_PIXEL_BGR, 3, 4, 6);
       l.inputDesc.enMeanNormShape = kPerPixel;
     },
     868},
    // Missing data: each layer's own code.
    {"convNoWeights", dvConvLayerFwd,
     [](DravikLayer& l, Store& s) {
       setFields(l, convFields(1, false));
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(s.image(2, 3, 4));
       l.vect[1] = s.vect(2);
     },
     2},
    {"poolNoOutput", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       setFields(l, poolFields());
       noOutputData(l, s, 1);
       l.out[0].iImgHgt = 1;
       l.out[0].iImgWth = 2;
     },
     35},
    {"globalPoolNoOutput", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       auto p = poolFields();
       p.iGlobalPool = 1;
       setFields(l, p);
       noOutputData(l, s, 1);
     },
     34},
    {"poolUnknownMethod", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       pooling(l, s, [](DravikPoolParam& p) { p.iPoolMethod = 2; }, 4, 4, 2, 2);
     },
     36},
    {"poolWindowsThatSkipValues", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       pooling(l, s, [](DravikPoolParam& p) { p.iStrideHgt = p.iStrideWth = 3; }, 5, 5, 2, 2);
     },
     36},
    // Pads count in the forward's sizes only when the record says it pads.
    {"poolPadsWithoutTheirTerm", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       const auto pads = [](DravikPoolParam& p) {
         p.iPadTop = p.iPadBottom = p.iPadLeft = p.iPadRight = 1;
       };
       pooling(l, s, pads, 4, 4, 3, 3);
     },
     36},
    {"poolPadTermWithoutPads", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       pooling(l, s, [](DravikPoolParam& p) { p.enPadTerm = 1; }, 4, 4, 2, 2);
     },
     36},
    {"poolKernelBelowStrideOnBothAxes", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       pooling(l, s, [](DravikPoolParam& p) { p.iKernelWth = p.iKernelHgt = 1; }, 4, 4, 2, 2);
     },
     36},
    // Sizes that work out to an output of no rows are still sizes the layer cannot run.
    {"poolNoRows", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       pooling(l, s, [](DravikPoolParam& p) { p.iKernelHgt = p.iKernelWth = 3; }, 1, 5, 0, 2);
     },
     36},
    {"globalPoolOfOtherChannels", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       auto p = poolFields();
       p.iGlobalPool = 1;
       setFields(l, p);
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(s.image(1, 1, 3, 1));
     },
     36},
    // Planes of no rows or no columns have no value to pool.
    {"globalPoolNoRows", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       auto p = poolFields();
       p.iGlobalPool = 1;
       setFields(l, p);
       l.in.push_back(s.image(2, 0, 4));
       l.out.push_back(s.image(1, 1, 2, 1));
     },
     36},
    {"globalPoolNoColumns", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       auto p = poolFields();
       p.iGlobalPool = 1;
       setFields(l, p);
       l.in.push_back(s.image(2, 3, 0));
       l.out.push_back(s.image(2, 1, 1));
     },
     36},
    // By the floor rule a top or left pad can reach past where the windows end: the border
    // below or to the right would be negative, which the border maker refuses.
    {"poolTopPadPastTheWindows", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       l.iFramework = kFrameworkTf;
       const auto top = [](DravikPoolParam& p) {
         p.iKernelHgt = p.iKernelWth = 3;
         p.iPadTop = 4;
         p.enPadTerm = 1;
       };
       pooling(l, s, top, 4, 3, 3, 1);
     },
     292},
    {"poolLeftPadPastTheWindows", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       l.iFramework = kFrameworkTf;
       const auto left = [](DravikPoolParam& p) {
         p.iKernelHgt = p.iKernelWth = 3;
         p.iPadLeft = 4;
         p.enPadTerm = 1;
       };
       pooling(l, s, left, 3, 4, 1, 3);
     },
     292},
    // A method global pooling does not know writes nothing: that is a failure, not a success.
    {"globalPoolUnknownMethod", dvPoolLayer,
     [](DravikLayer& l, Store& s) {
       auto p = poolFields();
       p.iGlobalPool = 1;
       p.iPoolMethod = 2;
       setFields(l, p);
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(s.image(1, 1, 2, 1));
     },
     36},
    // Unpooling: every refusal is seen as one code.
    {"unpoolingScaleZero", dvUnpoolingLayer,
     [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields& f) { f.scaleW = 0; }); },
     0xFFFFFFFF},
    {"unpoolingScalesBothZero", dvUnpoolingLayer,
     [](DravikLayer& l, Store& s) {
       unpooling(l, s, [](UnpoolFields& f) { f.scaleH = f.scaleW = 0; });
     },
     0xFFFFFFFF},
    {"unpoolingScalesDiffer", dvUnpoolingLayer,
     [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields& f) { f.scaleW = 3; }); },
     0xFFFFFFFF},
    {"unpoolingKernelBelowStrideOnOneAxis", dvUnpoolingLayer,
     [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields& f) { f.strideW = 3; }); },
     0xFFFFFFFF},
    {"unpoolingPadTermWithoutPads", dvUnpoolingLayer,
     [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields& f) { f.padTerm = 1; }); },
     0xFFFFFFFF},
    {"unpoolingByAverage", dvUnpoolingLayer,
     [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields& f) { f.method = 1; }); },
     0xFFFFFFFF},
    {"unpoolingOfOtherChannels", dvUnpoolingLayer,
     [](DravikLayer& l, Store& s) {
       unpooling(l, s, [](UnpoolFields&) {});
       l.in[0] = s.image(3, 2, 2);
     },
     0xFFFFFFFF},
    {"batchNormNoCoefficients", dvBNLayerFwd,
     [](DravikLayer& l, Store& s) {
       perChannel(l, s, true);
       l.vect[1] = {3, nullptr};
     },
     98},
    {"scaleNoOutput", dvScaleLayerFwd,
     [](DravikLayer& l, Store& s) {
       perChannel(l, s, false);
       l.out[0].pfImgData = nullptr;
     },
     626},
    {"scaleNoBiasData", dvScaleLayerFwd,
     [](DravikLayer& l, Store& s) {
       perChannel(l, s, true);
       l.vect[1].pfVectData = nullptr;
     },
     626},
    {"concatNoOutput", dvConcatLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 768;
       noOutputData(l, s, 2);
     },
     644},
    {"sliceNoInput", dvSliceLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 768;
       l.in.push_back(s.image(2, 3, 4));
       l.in[0].pfImgData = nullptr;
       l.out.push_back(s.image(1, 3, 4));
       l.out.push_back(s.image(1, 3, 4));
     },
     659},
    {"flattenNoOutput", dvFlattenLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[1] = 2;
       noOutputData(l, s, 1);
     },
     803},
    {"flattenUnknownAxes", dvFlattenLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 1;
       l.words[1] = 1;
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(s.image(1, 1, 24, 1));
     },
     804},
    {"permuteNoOutput", dvPermuteLayerFwd, [](DravikLayer& l, Store& s) { noOutputData(l, s, 1); },
     771},
    {"permuteUnknownOrder", dvPermuteLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 6;
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(s.image(2, 3, 4));
     },
     772},
    {"reshapeNoOutput", dvReshapeLayerFwd, [](DravikLayer& l, Store& s) { noOutputData(l, s, 1); },
     851},
    {"reshapeOntoItself", dvReshapeLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(l.in[0]);
     },
     852},
    // A negative channel count on either side, with value counts that agree (-12 each), would
    // copy nothing.
    {"reshapeNegativeInputChannels", dvReshapeLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 2));
       l.in[0].iImgChnl = -2;
       l.out.push_back(s.image(3, 2, 2));
       l.out[0].iImgHgt = -2;
     },
     852},
    {"reshapeNegativeOutputChannels", dvReshapeLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(3, 2, 2));
       l.in[0].iImgHgt = -2;
       l.out.push_back(s.image(2, 3, 2));
       l.out[0].iImgChnl = -2;
     },
     852},
    // Resizing needs an output of 2 x 2 or more with the input's channels.
    {"resizeToOneColumn", dvResizeBilinearLayer,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(s.image(2, 3, 1));
     },
     900},
    {"resizeToOneRow", dvResizeBilinearLayer,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(s.image(2, 1, 3));
     },
     900},
    {"resizeToOtherChannels", dvResizeBilinearLayer,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(s.image(3, 3, 4));
     },
     900},
    // An ROI row shorter than its four coordinates.
    {"roiPoolOfShortRows", dvRoiPoolLayer,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 4));
       l.in.push_back(s.image(1, 1, 3));
       l.out.push_back(s.image(2, 2, 2));
     },
     18},
    // Normalisation: sizes, scale lengths and modes it cannot run.
    {"normalizeOtherWidth", dvNormalizeLayer,
     [](DravikLayer& l, Store& s) { normalize(l, s, {1, 1, 0, 0.0f}, 3).out[0].iImgWth = 4; },
     820},
    {"normalizeOtherHeight", dvNormalizeLayer,
     [](DravikLayer& l, Store& s) { normalize(l, s, {1, 1, 0, 0.0f}, 3).out[0].iImgHgt = 2; },
     820},
    {"normalizeOtherChannels", dvNormalizeLayer,
     [](DravikLayer& l, Store& s) { normalize(l, s, {1, 1, 0, 0.0f}, 3).out[0].iImgChnl = 2; },
     820},
    {"normalizeScalesBeyondTheChannels", dvNormalizeLayer,
     [](DravikLayer& l, Store& s) { normalize(l, s, {1, 1, 0, 0.0f}, 4); }, 820},
    {"normalizeSharedScaleOfTwo", dvNormalizeLayer,
     [](DravikLayer& l, Store& s) { normalize(l, s, {1, 1, 1, 0.0f}, 2); }, 820},
    {"normalizeScalesShortOfTheChannels", dvNormalizeLayer,
     [](DravikLayer& l, Store& s) { normalize(l, s, {1, 1, 0, 0.0f}, 2); }, 820},
    {"normalizeNeitherAcross", dvNormalizeLayer,
     [](DravikLayer& l, Store& s) { normalize(l, s, {0, 0, 0, 0.0f}, 3); }, 820},
    {"normalizeNoScales", dvNormalizeLayer,
     [](DravikLayer& l, Store& s) { normalize(l, s, {1, 1, 0, 0.0f}, 3).vect[0].pfVectData = nullptr; },
     819},
    // Softmax runs where its output has the input's shape and pitch; LRN with a window and a
    // region it knows.
    {"softmaxOfOtherChannels", dvSoftmaxLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 770;
       l.in.push_back(s.image(2, 3, 5));
       l.out.push_back(s.image(3, 3, 5));
     },
     356},
    {"softmaxOfOtherPitch", dvSoftmaxLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 770;
       l.in.push_back(s.image(2, 3, 5));
       l.out.push_back(s.image(2, 3, 5));
       l.out[0].iImgPitch = 15;
     },
     356},
    {"softmaxOfAnAxisNotInTheMap", dvSoftmaxLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 512;
       l.in.push_back(s.image(2, 3, 5));
       l.out.push_back(s.image(2, 3, 5));
     },
     356},
    {"lrnWindowOfNone", dvLrnLayerFwd, [](DravikLayer& l, Store& s) { lrn(l, s, 0, 0); }, 322},
    {"lrnUnknownRegion", dvLrnLayerFwd, [](DravikLayer& l, Store& s) { lrn(l, s, 3, 2); }, 322},
    // Relu and sigmoid without their data.
    {"reluNoSlopes", dvReluLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 2;
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(s.image(2, 3, 4));
     },
     67},
    {"reluNoOutput", dvReluLayerFwd,
     [](DravikLayer& l, Store& s) {
       noOutputData(l, s, 1);
       l.vect[0] = s.vect(1);
     },
     67},
    {"reluSlopesOfNoChannel", dvReluLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(s.image(2, 3, 4));
       l.vect[0] = s.vect(3);
     },
     68},
    {"reluVectorSlopesOfOtherLength", dvReluLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(1, 1, 5, 1));
       l.out.push_back(s.image(1, 1, 5, 1));
       l.vect[0] = s.vect(4);
     },
     68},
    {"reluVectorOfOtherLength", dvReluLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(1, 1, 5, 1));
       l.out.push_back(s.image(1, 1, 4, 1));
       l.vect[0] = s.vect(1);
     },
     68},
    {"sigmoidNoOutput", dvSigmoidLayerFwd, [](DravikLayer& l, Store& s) { noOutputData(l, s, 1); },
     51},
    {"sigmoidNoInput", dvSigmoidLayerFwd,
     [](DravikLayer& l, Store& s) {
       noOutputData(l, s, 1);
       l.out[0] = s.image(2, 3, 4);
       l.in[0].pfImgData = nullptr;
     },
     51},
    {"sigmoidVectorOfOtherLength", dvSigmoidLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(1, 1, 5, 1));
       l.out.push_back(s.image(1, 1, 4, 1));
     },
     52},
    {"sigmoidOfOtherPitch", dvSigmoidLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 5));
       l.out.push_back(s.image(2, 3, 5));
       l.out[0].iImgPitch = 20;
     },
     52},
    // Upsampling: the output must be the input times the factor on both axes, with scales.
    {"upSamplingOfOtherHeight", dvUpSampleLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 2;
       l.words[1] = 1;
       l.in.push_back(s.image(2, 2, 3));
       l.out.push_back(s.image(2, 5, 6));
       l.vect[0] = s.vect(1);
     },
     0xFFFFFFFF},
    {"upSamplingNoScales", dvUpSampleLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 2;
       l.words[1] = 1;
       l.in.push_back(s.image(2, 2, 3));
       l.out.push_back(s.image(2, 4, 6));
       l.vect[0] = {1, nullptr};
     },
     0xFFFFFFFF},
    {"roiPoolOfOtherChannels", dvRoiPoolLayer,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 4));
       l.in.push_back(s.image(1, 1, 5));
       l.out.push_back(s.image(3, 2, 2));
     },
     20},
    // No ROI, or a count below none, would leave the output as it was.
    {"roiPoolOfNoRois", dvRoiPoolLayer,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 4));
       l.in.push_back(s.image(1, 0, 5));
       l.out.push_back(s.image(2, 2, 2));
     },
     884},
    {"roiPoolOfFewerThanNoRois", dvRoiPoolLayer,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 4));
       l.in.push_back(s.image(1, 1, 5));
       l.in[1].iImgHgt = -1;
       l.out.push_back(s.image(2, 2, 2));
     },
     884},
    {"roiPoolNoOutput", dvRoiPoolLayer,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(2, 3, 4));
       l.in.push_back(s.image(1, 1, 5));
       l.out.push_back(s.image(2, 2, 2));
       l.out[0].pfImgData = nullptr;
     },
     18},
    {"eltwiseNoInputData", dvEltwiseLayerFwd,
     [](DravikLayer& l, Store& s) {
       eltwise(l, s, 1, 2);
       l.in[1].pfImgData = nullptr;
     },
     258},
    {"dropOutNoOutput", dvDropOutLayerFwd, [](DravikLayer& l, Store& s) { noOutputData(l, s, 1); },
     388},
    {"softmaxNoOutput", dvSoftmaxLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 768;
       noOutputData(l, s, 1);
     },
     355},
    {"softmaxUnknownAxis", dvSoftmaxLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 771;
       l.in.push_back(s.image(2, 3, 4));
       l.out.push_back(s.image(2, 3, 4));
     },
     356},
    {"lrnNoOutput", dvLrnLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.words[0] = 3;
       noOutputData(l, s, 1);
     },
     322},
    {"normalizeNoOutput", dvNormalizeLayer,
     [](DravikLayer& l, Store& s) {
       noOutputData(l, s, 1);
       l.vect[0] = s.vect(2);
     },
     819},
    {"priorBoxNoOutput", dvPriorBoxLayerFwd,
     [](DravikLayer& l, Store& s) { noOutputData(l, s, 2); }, 787},
    {"proposalNoOutput", dvProposalLayerFwd,
     [](DravikLayer& l, Store& s) { noOutputData(l, s, 3); }, 883},
    // Batch norm and scale.
    {"batchNormShortCoefficients", dvBNLayerFwd,
     [](DravikLayer& l, Store& s) {
       perChannel(l, s, true);
       l.vect[0] = s.vect(2);
     },
     100},
    {"batchNormShortAdditive", dvBNLayerFwd,
     [](DravikLayer& l, Store& s) {
       perChannel(l, s, true);
       l.vect[1] = s.vect(2);
     },
     100},
    {"batchNormOtherHeight", dvBNLayerFwd,
     [](DravikLayer& l, Store& s) {
       perChannel(l, s, true);
       l.out[0] = s.image(3, 5, 4);
     },
     100},
    {"batchNormUnequalImages", dvBNLayerFwd,
     [](DravikLayer& l, Store& s) {
       perChannel(l, s, true);
       l.out[0] = s.image(3, 4, 5);
     },
     100},
    {"scaleShortScales", dvScaleLayerFwd,
     [](DravikLayer& l, Store& s) {
       perChannel(l, s, false);
       l.vect[0] = s.vect(4);
     },
     628},
    {"scaleShortBias", dvScaleLayerFwd,
     [](DravikLayer& l, Store& s) {
       perChannel(l, s, true);
       l.vect[1] = s.vect(2);
     },
     628},
    {"scalePlanesOfThreeFloats", dvScaleLayerFwd,
     [](DravikLayer& l, Store& s) {
       l.in.push_back(s.image(3, 1, 3));
       l.in[0].iImgPitch = 3;
       l.out.push_back(s.image(3, 1, 3));
       l.vect[0] = s.vect(3);
     },
     628},
};

TEST(LayerFaults, RefusedWithTheLayersCodes) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    Store store;
    DravikLayer layer;
    layer.iFramework = kFrameworkCaffe;
    c.build(layer, store);
    EXPECT_EQ(c.forward(layer), c.code);
  }
}

// The same layers, well formed, run: the rows above fail by their fault alone.
TEST(LayerFaults, WellFormedLayersRun) {
  const struct {
    const char* name;
    uint32_t (*forward)(DravikLayer&);
    std::function<void(DravikLayer&, Store&)> build;
  } cases[] = {
      {"convGlobal", dvConvLayerFwd,
       [](DravikLayer& l, Store& s) {
         setFields(l, convFields(4, true));
         l.in.push_back(s.image(2, 4, 4));
         l.out.push_back(s.image(2, 1, 1));
         l.vect[0] = s.vect(2 * 16);
         l.vect[1] = s.vect(2);
       }},
      {"deconv", dvDeconvLayerFwd,
       [](DravikLayer& l, Store& s) {
         setFields(l, deconvFields());
         l.in.push_back(s.image(2, 3, 3));
         l.out.push_back(s.image(2, 6, 6));
         l.vect[0] = s.vect(2 * 2 * 4);
         l.vect[1] = s.vect(2);
       }},
      {"eltwiseSum", dvEltwiseLayerFwd, [](DravikLayer& l, Store& s) { eltwise(l, s, 1, 3); }},
      {"eltwiseChannelAdd", dvEltwiseLayerFwd,
       [](DravikLayer& l, Store& s) {
         eltwise(l, s, 4, 1);
         l.vect[0] = s.vect(2);
       }},
      {"innerProduct", dvFCLayerFwd, [](DravikLayer& l, Store& s) { innerProduct(l, s, 3); }},
      {"innerProductVector", dvFCLayerFwd, [](DravikLayer& l, Store& s) { innerProduct(l, s, 1); }},
      {"inputInterleaved", dvInpImgLayer,
       [](DravikLayer& l, Store& s) { inputLayer(l, s, Dravik_PIXEL_BGR, 3, 5, 7); }},
      {"unpooling", dvUnpoolingLayer,
       [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields&) {}); }},
      {"normalize", dvNormalizeLayer,
       [](DravikLayer& l, Store& s) {
         normalize(l, s, {1, 1, 0, 0.0f}, 3);
       }},
      {"softmax", dvSoftmaxLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.words[0] = 770;
         l.in.push_back(s.image(2, 3, 5));
         l.out.push_back(s.image(2, 3, 5));
       }},
      {"lrn", dvLrnLayerFwd, [](DravikLayer& l, Store& s) { lrn(l, s, 3, 0); }},
      {"reluVector", dvReluLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(1, 1, 5, 1));
         l.out.push_back(s.image(1, 1, 5, 1));
         l.vect[0] = s.vect(5);
       }},
      {"sigmoidVector", dvSigmoidLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(1, 1, 5, 1));
         l.out.push_back(s.image(1, 1, 5, 1));
       }},
      {"batchNorm", dvBNLayerFwd, [](DravikLayer& l, Store& s) { perChannel(l, s, true); }},
      {"scale", dvScaleLayerFwd, [](DravikLayer& l, Store& s) { perChannel(l, s, true); }},
      // A bias word other than 1 means no bias: the empty bias is not looked at.
      {"scaleOfBiasWordTwo", dvScaleLayerFwd,
       [](DravikLayer& l, Store& s) {
         perChannel(l, s, false);
         l.words[0] = 2;
         l.vect[1] = {};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    DravikLayer layer;
    layer.iFramework = kFrameworkCaffe;
    c.build(layer, store);
    EXPECT_EQ(c.forward(layer), 0u);
  }
}

// Batch norm, scale and relu transform a plane's pad floats like its values: 3 x 3 planes, 12
// apart, their pads holding -7.
TEST(LayerValues, PerChannelLayersTransformThePlanePads) {
  enum Form { kBatchNorm, kScaleWithBias, kScaleAlone, kSlopedRelu };
  for (const Form form : {kBatchNorm, kScaleWithBias, kScaleAlone, kSlopedRelu}) {
    SCOPED_TRACE(form);
    Store store;
    DravikLayer l;
    l.words[0] = form == kScaleAlone ? 0 : form == kSlopedRelu ? 2 : 1;
    l.in.push_back(store.image(2, 3, 3));
    l.out.push_back(store.image(2, 3, 3));
    l.vect[0] = store.vect(2);
    l.vect[1] = store.vect(2);
    const float first[] = {2.0f, -3.0f}, second[] = {0.5f, 4.0f};
    std::copy_n(first, 2, l.vect[0].pfVectData);
    std::copy_n(second, 2, l.vect[1].pfVectData);
    for (int k = 0; k < 24; ++k) l.in[0].pfImgData[k] = k % 12 < 9 ? float(k % 5 - 2) : -7.0f;
    const uint32_t code = form == kBatchNorm    ? dvBNLayerFwd(l)
                          : form == kSlopedRelu ? dvReluLayerFwd(l)
                                                : dvScaleLayerFwd(l);
    ASSERT_EQ(code, 0u);
    // Batch norm multiplies by its first vector and adds its second; scale the same; the relu
    // takes the first as its slopes.
    for (int k = 0; k < 24; ++k) {
      const int c = k / 12;
      const float x = l.in[0].pfImgData[k], product = first[c] * x;
      const float expected = form == kSlopedRelu   ? (x > 0.0f ? x : product)
                             : form == kScaleAlone ? product
                                                   : second[c] + product;
      EXPECT_EQ(l.out[0].pfImgData[k], expected) << k;
    }
  }
}

// Every mode of normalisation, with the plane pads of its input full of other values: the sums
// cover the picture alone, and the result follows the formula in double precision.
TEST(LayerValues, NormalizeSumsThePictureAlone) {
  const NormalizeFields modes[] = {
      {0, 1, 0, 0.5f}, {0, 1, 1, 0.5f}, {1, 1, 0, 0.25f}, {1, 1, 1, 0.0f},
      {1, 0, 0, 0.1f}, {1, 0, 1, 0.1f}, {2, 1, 0, 0.25f}, {0, 1, 2, 0.0f},
  };
  for (const NormalizeFields& f : modes) {
    SCOPED_TRACE(testing::Message()
                 << f.acrossSpatial << " " << f.acrossChannel << " " << f.shared << " " << f.eps);
    Store store;
    DravikLayer l;
    l.iFramework = kFrameworkCaffe;
    normalize(l, store, f, f.shared != 0 ? 1 : 3);
    const DravikImg& in = l.in[0];
    const int n = in.iImgHgt * in.iImgWth;
    std::vector<double> x(size_t(3) * n);
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < in.iImgPitch; ++p)
        in.plane(c)[p] = p < n ? float(x[size_t(c) * n + p] = 0.3 * (c + 1) - 0.2 * (p % 7)) : 5.0f;
    const float scales[] = {0.5f, 2.0f, -1.0f};
    std::copy_n(scales, l.vect[0].iVectLenth, l.vect[0].pfVectData);
    ASSERT_EQ(dvNormalizeLayer(l), 0u);
    for (int c = 0; c < 3; ++c)
      for (int p = 0; p < n; ++p) {
        double q = f.eps;
        for (int k = 0; k < 3; ++k)
          for (int j = 0; j < n; ++j)
            if (f.acrossSpatial == 0 ? j == p : f.acrossChannel != 0 || k == c)
              q += x[size_t(k) * n + j] * x[size_t(k) * n + j];
        const double expected = x[size_t(c) * n + p] / std::sqrt(q) * scales[f.shared ? 0 : c];
        EXPECT_NEAR(l.out[0].plane(c)[p], expected, 2e-6 * std::max(1.0, std::abs(expected)))
            << "channel " << c << " position " << p;
      }
  }
}

// The last H x W mod 4 values of each run of consecutive floats take the library's exponential
// and power in double precision, the rest the four-lane forms; lines made of such values alone
// are exact to the bit.
TEST(LayerValues, SoftmaxAndLrnTakeTheLibraryAtTheEndOfEachRun) {
  const auto value = [](int k) { return 0.37f * float(k % 7) - 1.1f + 0.013f * float(k); };
  // Softmax: each case's lines are rows of 3 (no group of four), or for channels the positions
  // 8 and 9 of planes of 10 floats; position 5 of those planes lies in the second group of four
  // and takes the four-lane form. The two forms agree on about nine values in ten, so many
  // lines.
  const struct {
    int dim, axis, c, h, w;
  } softmaxCases[] = {{3, 770, 4, 8, 3}, {2, 513, 1, 16, 3}, {1, 256, 1, 1, 3}, {3, 768, 24, 2, 5}};
  for (const auto& sc : softmaxCases) {
    SCOPED_TRACE(sc.axis);
    Store store;
    DravikLayer l;
    l.words[0] = static_cast<uint32_t>(sc.axis);
    l.in.push_back(store.image(sc.c, sc.h, sc.w, sc.dim));
    l.out.push_back(store.image(sc.c, sc.h, sc.w, sc.dim));
    const DravikImg& in = l.in[0];
    for (int k = 0; k < sc.c * in.iImgPitch; ++k) in.pfImgData[k] = value(k);
    ASSERT_EQ(dvSoftmaxLayerFwd(l), 0u);
    // (first element, step, length, four-lane form) of every line checked.
    std::vector<std::array<int, 4>> lines;
    if (sc.axis == 768)
      lines = {{8, in.iImgPitch, sc.c, 0}, {9, in.iImgPitch, sc.c, 0}, {5, in.iImgPitch, sc.c, 1}};
    else
      for (int c = 0; c < sc.c; ++c)
        for (int y = 0; y < sc.h; ++y) lines.push_back({c * in.iImgPitch + y * sc.w, 1, sc.w, 0});
    for (const auto& [first, step, length, lane] : lines) {
      float m = in.pfImgData[first];
      for (int k = 1; k < length; ++k) m = std::max(m, in.pfImgData[first + k * step]);
      std::vector<float> e(static_cast<size_t>(length));
      float sum = 0.0f;
      for (int k = 0; k < length; ++k) {
        const float d = in.pfImgData[first + k * step] - m;
        sum += e[k] = lane != 0 ? dvExp4(d) : float(std::exp(double(d)));
      }
      for (int k = 0; k < length; ++k)
        EXPECT_EQ(l.out[0].pfImgData[first + k * step], e[k] / sum) << first + k * step;
    }
  }
  // LRN across channels: the fifth value of each plane of five; within a plane: every value.
  for (const int region : {0, 1}) {
    SCOPED_TRACE(region);
    Store store;
    DravikLayer l;
    lrn(l, store, 3, region);
    const DravikImg& in = l.in[0];
    for (int k = 0; k < 3 * in.iImgPitch; ++k) in.pfImgData[k] = value(k);
    ASSERT_EQ(dvLrnLayerFwd(l), 0u);
    const float alpha = region == 0 ? 0.7f / 3 : 0.7f / 9;
    for (int c = 0; c < 3; ++c)
      for (int x = region == 0 ? 4 : 0; x < 5; ++x) {
        float sum = 0.0f;
        for (int k = -1; k <= 1; ++k) {
          const int cc = region == 0 ? c + k : c, xx = region == 0 ? x : x + k;
          if (cc < 0 || cc > 2 || xx < 0 || xx > 4) continue;
          const float v = in.plane(cc)[xx];
          sum += v * v;
        }
        const float b = alpha * sum + 1.0f;
        const float expected = float(std::pow(double(b), -0.75) * double(in.plane(c)[x]));
        EXPECT_EQ(l.out[0].plane(c)[x], expected) << "channel " << c << " column " << x;
      }
  }
  // The four-lane log of a base of exactly 0 is not a number: a window of one channel with
  // alpha -1 over values of 1 (the first four of a plane of five take the lanes).
  {
    Store store;
    DravikLayer l;
    lrn(l, store, 1, 0);
    l.words[1] = std::bit_cast<uint32_t>(-1.0f);
    for (int k = 0; k < 3 * l.in[0].iImgPitch; ++k) l.in[0].pfImgData[k] = 1.0f;
    ASSERT_EQ(dvLrnLayerFwd(l), 0u);
    const float lane = dvExp4(-0.75f * NAN);
    for (int c = 0; c < 3; ++c)
      for (int x = 0; x < 4; ++x) {
        const float got = l.out[0].plane(c)[x];
        EXPECT_TRUE(std::isnan(lane) ? std::isnan(got) : got == lane)
            << c << " " << x << " " << got;
      }
  }
}

// A sigmoid of 0 inside a group of four is the estimate of 1 / 2 (0.4990234375) refined once; as
// a leftover value it is 0.5 exactly.
TEST(LayerValues, SigmoidOfZeroInAGroupAndLeftOver) {
  const float estimate = 0.4990234375f, lane = estimate * (2.0f - 2.0f * estimate);
  // Planes of 5 and of 7 floats: one group of four each, the rest one at a time.
  for (const int w : {5, 7}) {
    SCOPED_TRACE(w);
    Store store;
    DravikLayer l;
    l.in.push_back(store.image(2, 1, w));
    l.out.push_back(store.image(2, 1, w));
    std::fill(l.in[0].pfImgData, l.in[0].pfImgData + 2 * l.in[0].iImgPitch, 0.0f);
    ASSERT_EQ(dvSigmoidLayerFwd(l), 0u);
    for (int c = 0; c < 2; ++c)
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(l.out[0].plane(c)[x], x < 4 ? lane : 0.5f) << "channel " << c << " column " << x;
  }
}

// A batch norm without its data logs its code twice: once computing, once as the layer.
TEST(LayerValues, BatchNormFaultIsLoggedTwice) {
  Store store;
  DravikLayer l;
  perChannel(l, store, true);
  l.vect[0].pfVectData = nullptr;
  std::vector<std::string> lines;
  const platform::LogSink previous = platform::setLogSink(
      [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
  const uint32_t code = dvBNLayerFwd(l);
  platform::setLogSink(previous);
  EXPECT_EQ(code, 98u);
  EXPECT_EQ(lines, (std::vector<std::string>{"62 \n", "62 \n"}));
}

// Which lines a refusal leaves: a dropout logs its code for a vector input alone; a product input
// larger than the output gets the border maker's line for the negative amounts, then the code.
TEST(LayerValues, DropOutAndProductRefusalsLogTheirOwnLines) {
  const struct {
    const char* name;
    uint32_t (*forward)(DravikLayer&);
    std::function<void(DravikLayer&, Store&)> build;
    uint32_t code;
    std::vector<std::string> lines;
  } cases[] = {
      {"dropout of a vector without data",
       dvDropOutLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(1, 1, 6, 1));
         l.in[0].pfImgData = nullptr;
         l.out.push_back(s.image(1, 1, 6, 1));
       },
       388,
       {"184 \n"}},
      {"dropout of an image without data",
       dvDropOutLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(2, 3, 4));
         l.in[0].pfImgData = nullptr;
         l.out.push_back(s.image(2, 3, 4));
       },
       388,
       {}},
      {"product of an input larger than the output",
       dvEltwiseLayerFwd,
       [](DravikLayer& l, Store& s) {
         eltwise(l, s, 0, 1);
         l.in.push_back(s.image(2, 4, 6));
       },
       292,
       {"pstPad->iPadTop: 0,  pstPad->iPadBottom: -1, pstPad->iPadLeft: 0, pstPad->iPadRight: -1 "
        "\n",
        "124 \n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    DravikLayer l;
    l.words[0] = 0;
    c.build(l, store);
    std::vector<std::string> lines;
    const platform::LogSink previous = platform::setLogSink(
        [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const uint32_t code = c.forward(l);
    platform::setLogSink(previous);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(lines, c.lines);
  }
}

// Pooling, unpooling, deconvolution, resizing, ROI pooling, normalisation, softmax, LRN, relu and
// sigmoid refusals name their rule in the log where they have one; all but unpooling add their
// code in hex.
TEST(LayerValues, PoolingAndResamplingRefusalsLogTheirOwnLines) {
  const struct {
    const char* name;
    uint32_t (*forward)(DravikLayer&);
    std::function<void(DravikLayer&, Store&)> build;
    uint32_t code;
    std::vector<std::string> lines;
  } cases[] = {
      {"window pooling of another size than its pads give",
       dvPoolLayer,
       [](DravikLayer& l, Store& s) {
         const auto rows = [](DravikPoolParam& p) {
           p.iPadTop = p.iPadBottom = 1;
           p.enPadTerm = 1;
         };
         pooling(l, s, rows, 4, 4, 2, 3);
       },
       36,
       {"iOutW0: 2, iOutW: 3, iOutH0: 3, iOutH: 2\n", "24 \n"}},
      {"global pooling into a vector of other channels",
       dvPoolLayer,
       [](DravikLayer& l, Store& s) { globalPooling(l, s, s.image(1, 1, 3, 1)); },
       36,
       {"iInpOriHgt: 3, iInpOriWth: 4, size: 12, iInpOriChnl: 2, pstOutVec->iVectLenth: 3\n",
        "24 \n"}},
      {"window pooling of a kernel below its stride on both axes",
       dvPoolLayer,
       [](DravikLayer& l, Store& s) {
         pooling(
             l, s, [](DravikPoolParam& p) { p.iKernelWth = p.iKernelHgt = 1; }, 4, 4, 2, 2);
       },
       36,
       {"iKernelWth: 1, iStrideWth: 2, iKernelHgt: 1, iStrideHgt: 2 \n", "24 \n"}},
      {"window pooling with a pad term and no pads",
       dvPoolLayer,
       [](DravikLayer& l, Store& s) {
         pooling(
             l, s, [](DravikPoolParam& p) { p.enPadTerm = 1; }, 4, 4, 2, 2);
       },
       36,
       {"pstPoolParam->stPoolPad.iPadLeft: 0, pstPoolParam->stPoolPad.iPadRight: 0, "
        "pstPoolParam->stPoolPad.iPadTop: 0, pstPoolParam->stPoolPad.iPadBottom: 0,  "
        "pstPoolParam->stPoolPad.enPadTerm: 1\n",
        "24 \n"}},
      // Without the pad term a size that the windows do not give is refused without a line.
      {"window pooling of another size without a pad term",
       dvPoolLayer,
       [](DravikLayer& l, Store& s) {
         const auto pads = [](DravikPoolParam& p) {
           p.iPadTop = p.iPadBottom = p.iPadLeft = p.iPadRight = 1;
         };
         pooling(l, s, pads, 4, 4, 3, 3);
       },
       36,
       {"24 \n"}},
      {"window pooling of a framework it does not know",
       dvPoolLayer,
       [](DravikLayer& l, Store& s) {
         l.iFramework = 99;
         pooling(
             l, s, [](DravikPoolParam&) {}, 4, 4, 2, 2);
       },
       36,
       {"ERROR: Training Frame Only Support (Caffe, Tensorflow, Pytorch, Maxnet) .\n", "24 \n"}},
      {"window pooling of a size neither valid nor same",
       dvPoolLayer,
       [](DravikLayer& l, Store& s) {
         l.iFramework = kFrameworkTorch;
         pooling(
             l, s, [](DravikPoolParam&) {}, 4, 4, 3, 3);
       },
       36,
       {"Pooling Shape error", "24 \n"}},
      {"window pooling without data",
       dvPoolLayer,
       [](DravikLayer& l, Store& s) {
         pooling(
             l, s, [](DravikPoolParam&) {}, 4, 4, 2, 2);
         l.in[0].pfImgData = l.out[0].pfImgData = nullptr;
       },
       35,
       {"pfInData: (nil), pfOutData: (nil) \n", "23 \n"}},
      {"global pooling without data",
       dvPoolLayer,
       [](DravikLayer& l, Store& s) {
         globalPooling(l, s, s.image(1, 1, 2, 1));
         l.in[0].pfImgData = l.out[0].pfImgData = nullptr;
       },
       34,
       {"pfInpDataBuf: (nil), pfOutDataBuf: (nil)\n", "22 \n"}},
      {"global pooling into an image of other channels",
       dvPoolLayer,
       [](DravikLayer& l, Store& s) { globalPooling(l, s, s.image(3, 1, 1)); },
       36,
       {"iInpOriHgt: 3, iInpOriWth: 4, size: 12, iInpOriChnl: 2, pstOutImg->iImgChnl: 3\n",
        "24 \n"}},
      // The record's checks fail in the unpooling routine; the placement's in the routine it
      // calls, which adds a line of its own.
      {"unpooling with a pad term and no pads",
       dvUnpoolingLayer,
       [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields& f) { f.padTerm = 1; }); },
       0xFFFFFFFF,
       {"[ERROR] The padding parameters of pooling in unpooling!\n", "[ERROR] dvUnpooling_c!\n"}},
      {"unpooling of a kernel below its stride",
       dvUnpoolingLayer,
       [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields& f) { f.strideW = 3; }); },
       0xFFFFFFFF,
       {"[ERROR] dvUnpooling_c!\n"}},
      {"unpooling of values without data",
       dvUnpoolingLayer,
       [](DravikLayer& l, Store& s) {
         unpooling(l, s, [](UnpoolFields&) {});
         l.in[0].pfImgData = nullptr;
       },
       0xFFFFFFFF,
       {"[ERROR] The buf of input is NULL in unpooling!\n", "[ERROR] dvUnpooling_c!\n"}},
      {"unpooling into no output data",
       dvUnpoolingLayer,
       [](DravikLayer& l, Store& s) {
         unpooling(l, s, [](UnpoolFields&) {});
         l.out[0].pfImgData = nullptr;
       },
       0xFFFFFFFF,
       {"[ERROR] The buf of input or output is NULL in Unpooling_Common!\n",
        "[ERROR] dvUnpooling_Common!\n", "[ERROR] dvUnpooling_c!\n"}},
      {"unpooling of a height scale 0",
       dvUnpoolingLayer,
       [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields& f) { f.scaleH = 0; }); },
       0xFFFFFFFF,
       {"[ERROR] The Scale of Unpooling!\n"}},
      {"unpooling of a width scale 0",
       dvUnpoolingLayer,
       [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields& f) { f.scaleW = 0; }); },
       0xFFFFFFFF,
       {"[ERROR] The Scale of Unpooling!\n"}},
      {"unpooling of unequal scales",
       dvUnpoolingLayer,
       [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields& f) { f.scaleW = 3; }); },
       0xFFFFFFFF,
       {"[ERROR] The Scale of height is not equal to the width in unpooling.\n"}},
      {"unpooling by average",
       dvUnpoolingLayer,
       [](DravikLayer& l, Store& s) { unpooling(l, s, [](UnpoolFields& f) { f.method = 1; }); },
       0xFFFFFFFF,
       {"[ERROR] Unsupported Pooling Type!\n", "[ERROR] dvUnpooling_Common!\n",
        "[ERROR] dvUnpooling_c!\n"}},
      {"deconvolution of a model from a framework it does not take",
       dvDeconvLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.iFramework = kFrameworkTf;
         setFields(l, deconvFields());
         l.in.push_back(s.image(2, 3, 3));
         l.out.push_back(s.image(2, 6, 6));
         l.vect[0] = s.vect(2 * 2 * 4);
         l.vect[1] = s.vect(2);
       },
       532,
       {"Deconv Net Frame Error \n", "214 \n"}},
      {"resizing to one row",
       dvResizeBilinearLayer,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(2, 3, 4));
         l.out.push_back(s.image(2, 1, 3));
       },
       900,
       {"Output Image Size Err: 1 3 \n", "384 \n"}},
      {"ROI pooling of no ROI",
       dvRoiPoolLayer,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(2, 3, 4));
         l.in.push_back(s.image(1, 0, 4));
         l.out.push_back(s.image(2, 2, 2));
       },
       884,
       {"Error: The number of ROIs is 0.\n", "374 \n"}},
      {"ROI pooling into other channels",
       dvRoiPoolLayer,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(2, 3, 4));
         l.in.push_back(s.image(1, 1, 4));
         l.out.push_back(s.image(3, 2, 2));
       },
       20,
       {"Error: InpImgC(2) != OutImgC(3)\n", "14 \n"}},
      {"normalisation of a shared scale of two values",
       dvNormalizeLayer,
       [](DravikLayer& l, Store& s) {
         normalize(l, s, {1, 1, 1, 0.0f}, 2);
       },
       820,
       {"pstNormalizeParam->iIsChannelShared: 1, pstNormalizeParam->stScaleData.iVectLenth: 2\n",
        "334 \n"}},
      {"normalisation of fewer scales than channels",
       dvNormalizeLayer,
       [](DravikLayer& l, Store& s) {
         normalize(l, s, {1, 1, 0, 0.0f}, 2);
       },
       820,
       {"pstNormalizeParam->iIsChannelShared: 0, pstNormalizeParam->stScaleData.iVectLenth: 2, "
        "pstInpImg->iImgChnl: 3\n",
        "334 \n"}},
      {"normalisation without data",
       dvNormalizeLayer,
       [](DravikLayer& l, Store& s) {
         normalize(l, s, {1, 1, 0, 0.0f}, 3);
         l.in[0].pfImgData = l.vect[0].pfVectData = l.out[0].pfImgData = nullptr;
       },
       819,
       {"pstInpImg->pfImgData: (nil), pstNormalizeParam->stScaleData.pfVectData: (nil), "
        "pstOutImg->pfImgData: (nil)\n",
        "333 \n"}},
      {"normalisation into another width",
       dvNormalizeLayer,
       [](DravikLayer& l, Store& s) {
         normalize(l, s, {1, 1, 0, 0.0f}, 3).out[0].iImgWth = 4;
       },
       820,
       {"pstInpImg->iImgChnl: 3, pstOutImg->iImgChnl: 3, pstInpImg->iImgHgt: 3, "
        "pstOutImg->iImgHgt: 3, pstInpImg->iImgWth: 5, pstOutImg->iImgWth: 4 \n",
        "334 \n"}},
      {"normalisation across neither",
       dvNormalizeLayer,
       [](DravikLayer& l, Store& s) {
         normalize(l, s, {0, 0, 0, 0.0f}, 3);
       },
       820,
       {"normalize op not supported\n", "334 \n"}},
      {"softmax into other channels",
       dvSoftmaxLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.words[0] = 770;
         l.in.push_back(s.image(2, 3, 5));
         l.out.push_back(s.image(3, 3, 5));
       },
       356,
       {"164 \n"}},
      {"LRN of a region it does not know",
       dvLrnLayerFwd,
       [](DravikLayer& l, Store& s) { lrn(l, s, 3, 2); },
       322,
       {"142 \n"}},
      {"relu of two slopes on three channels",
       dvReluLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.words[0] = 2;
         l.in.push_back(s.image(3, 2, 2));
         l.out.push_back(s.image(3, 2, 2));
         l.vect[0] = s.vect(2);
       },
       68,
       {"iSlopeNum: 2, iInpImgChnl: 3, iSlopeNum: 2 \n", "44 \n"}},
      {"relu of a vector without data",
       dvReluLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(1, 1, 5, 1));
         l.out.push_back(s.image(1, 1, 5, 1));
         l.in[0].pfImgData = l.out[0].pfImgData = nullptr;
       },
       67,
       {"pfInpVecData: (nil), pfOutVecData: (nil), pfSlopeBuf: (nil)\n", "43 \n"}},
      {"relu of an image without data",
       dvReluLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(2, 2, 2));
         l.out.push_back(s.image(2, 2, 2));
         l.in[0].pfImgData = l.out[0].pfImgData = nullptr;
       },
       67,
       {"pfInpImgData: (nil), pfOutImgData: (nil), pfSlopeBuf: (nil) \n", "43 \n"}},
      {"sigmoid without data",
       dvSigmoidLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(2, 3, 5));
         l.out.push_back(s.image(2, 3, 5));
         l.in[0].pfImgData = l.out[0].pfImgData = nullptr;
       },
       51,
       {"pfInImgData: (nil), pfOutImgData: (nil)\n", "33 \n"}},
      {"sigmoid of a vector of another length",
       dvSigmoidLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(1, 1, 5, 1));
         l.out.push_back(s.image(1, 1, 4, 1));
       },
       52,
       {"iInpLen: 5, iOutLen: 4\n", "34 \n"}},
      {"sigmoid into another height",
       dvSigmoidLayerFwd,
       [](DravikLayer& l, Store& s) {
         l.in.push_back(s.image(2, 3, 5));
         l.out.push_back(s.image(2, 4, 5));
       },
       52,
       {"iInW: 5, iOutW: 5, iInH: 3, iOutH: 4, iInCh: 2, iOutCh: 2, iInPitch: 16, iOutPitch: 20\n",
        "34 \n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    DravikLayer l;
    l.iFramework = kFrameworkCaffe;
    c.build(l, store);
    std::vector<std::string> lines;
    const platform::LogSink previous = platform::setLogSink(
        [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const uint32_t code = c.forward(l);
    platform::setLogSink(previous);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(lines, c.lines);
  }
}

// A group count is refused when it exceeds either side or divides only one of them, and a
// dilation below 1 on either axis; a 1 x 1 kernel keeps the output-size rule out of the way.
// Each refusal names its own rule in the log.
TEST(LayerValues, ConvolutionGroupAndDilationRulesOnEachSide) {
  const struct {
    int cin, cout, group, dilationH, dilationW;
    const char* line;  // null: runs
  } cases[] = {
      {6, 9, 3, 1, 1, nullptr},
      {6, 4, 3, 1, 1, "0, 1 \n"},
      {4, 6, 3, 1, 1, "1, 0 \n"},
      {8, 4, 6, 1, 1, "iGroupNum: 6, channel_num: 8,  output_num: 4\n"},
      {4, 8, 6, 1, 1, "iGroupNum: 6, channel_num: 4,  output_num: 8\n"},
      {4, 4, 0, 1, 1, "iGroupNum: 0, channel_num: 4,  output_num: 4\n"},
      {4, 4, 1, 1, 0, "iDilation_h: 1, iDilation_w: 0 \n"},
      {4, 4, 1, 0, 1, "iDilation_h: 0, iDilation_w: 1 \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cin << " to " << c.cout << " in " << c.group << ", "
                                    << c.dilationH << " x " << c.dilationW);
    Store store;
    DravikLayer l;
    DravikConvParam p = convFields(1, false);
    p.iGroup = c.group;
    p.iDilation_h = c.dilationH;
    p.iDilation_w = c.dilationW;
    setFields(l, p);
    l.in.push_back(store.image(c.cin, 3, 5));
    l.out.push_back(store.image(c.cout, 3, 5));
    l.vect[0] = store.vect(c.cin * c.cout);
    l.vect[1] = store.vect(c.cout);
    std::vector<std::string> lines;
    const platform::LogSink previous = platform::setLogSink(
        [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const uint32_t code = dvConvLayerFwd(l);
    platform::setLogSink(previous);
    if (c.line == nullptr) {
      EXPECT_EQ(code, 0u);
      // Every input is 1 and every weight and bias 0.5: each output sums its group's inputs.
      for (int m = 0; m < c.cout; ++m)
        EXPECT_EQ(l.out[0].plane(m)[7], 0.5f + 0.5f * float(c.cin / c.group)) << m;
    } else {
      EXPECT_EQ(code, 4u);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    }
  }
}

// Only a bias word of 1 adds the bias, even with a bias block at hand: 2 and 0 leave the sums
// alone, on the pointwise kernel, the matrix product (a 1 x 2 kernel) and the global mode.
TEST(LayerValues, ConvolutionAddsItsBiasForTheWordOneAlone) {
  for (const int term : {1, 2, 0}) {
    for (const int kernel : {1, 2, 0}) {  // 0: global over the 1 x 2 plane
      SCOPED_TRACE(testing::Message() << "bias word " << term << ", kernel " << kernel);
      Store store;
      DravikLayer l;
      DravikConvParam p = convFields(1, kernel == 0);
      p.iKnlW = kernel == 0 ? 2 : kernel;
      p.iBiasTerm = term;
      setFields(l, p);
      l.in.push_back(store.image(3, 1, 2));
      l.out.push_back(kernel == 0 ? store.image(1, 1, 3, 1)
                                  : store.image(2, 1, kernel == 1 ? 2 : 1));
      l.vect[0] = store.vect(kernel == 0 ? 3 * 2 : 2 * 3 * kernel);
      l.vect[1] = store.vect(kernel == 0 ? 3 : 2);
      ASSERT_EQ(dvConvLayerFwd(l), 0u);
      // Inputs 1, weights and biases 0.5: each output sums its taps' halves.
      const float sum = 0.5f * float(kernel == 0 ? 2 : 3 * kernel) + (term == 1 ? 0.5f : 0.0f);
      const int values = kernel == 0 ? 3 : kernel == 1 ? 2 : 1;
      for (int m = 0; m < (kernel == 0 ? 1 : 2); ++m)
        for (int i = 0; i < values; ++i) EXPECT_EQ(l.out[0].plane(m)[i], sum) << m << " " << i;
    }
  }
}

// Each refusal of a convolution is logged by its own rule, then by the group split (not in the
// global mode) and by the layer's entry; only the first failing group is run and logged.
TEST(LayerValues, ConvolutionRefusalsAreLoggedByRuleGroupAndEntry) {
  const struct {
    const char* name;
    std::function<void(DravikConvParam&, DravikLayer&, Store&)> build;
    uint32_t code;
    std::vector<std::string> lines;
  } cases[] = {
      {"an input no column wide, padded to two",
       [](DravikConvParam& p, DravikLayer& l, Store& s) {
         p.pad.iPadLeft = p.pad.iPadRight = 1;
         p.pad.enPadTerm = 1;
         l.in.push_back(s.image(2, 3, 1));
         l.in[0].iImgWth = 0;
         l.out.push_back(s.image(2, 3, 2));
         l.vect[0] = s.vect(2 * 2);
       },
       4,
       {"width: 0,  height: 3\n", "4 \n", " 4 \n"}},
      {"an input no row high, padded to two",
       [](DravikConvParam& p, DravikLayer& l, Store& s) {
         p.pad.iPadTop = p.pad.iPadBottom = 1;
         p.pad.enPadTerm = 1;
         l.in.push_back(s.image(2, 1, 3));
         l.in[0].iImgHgt = 0;
         l.out.push_back(s.image(2, 2, 3));
         l.vect[0] = s.vect(2 * 2);
       },
       4,
       {"width: 3,  height: 0\n", "4 \n", " 4 \n"}},
      // No output channel would leave nothing to compute and report success.
      {"an output of no channel",
       [](DravikConvParam&, DravikLayer& l, Store& s) {
         l.in.push_back(s.image(2, 3, 4));
         l.out.push_back(s.image(2, 3, 4));
         l.out[0].iImgChnl = 0;
         l.vect[0] = s.vect(2 * 2);
       },
       4,
       {"output_num: 0, iOutImgH: 3, iOutImgW: 4  \n", "4 \n", " 4 \n"}},
      // Three taps stepping 2 over one column: the size rule itself gives no column.
      {"an output no column wide",
       [](DravikConvParam& p, DravikLayer& l, Store& s) {
         p.iKnlW = 3;
         p.stride_w = 2;
         l.in.push_back(s.image(2, 3, 1));
         l.out.push_back(s.image(2, 3, 1));
         l.out[0].iImgWth = 0;
         l.vect[0] = s.vect(2 * 2 * 3);
       },
       4,
       {"output_num: 2, iOutImgH: 3, iOutImgW: 0  \n", "4 \n", " 4 \n"}},
      // The checks count the pads, the kernel reads the unbordered input: its own size check
      // refuses.
      {"pads under a border word of 2",
       [](DravikConvParam& p, DravikLayer& l, Store& s) {
         p.iKnlH = p.iKnlW = 3;
         p.pad.iPadTop = p.pad.iPadBottom = p.pad.iPadLeft = p.pad.iPadRight = 1;
         p.pad.enPadTerm = 2;
         l.in.push_back(s.image(2, 4, 5));
         l.out.push_back(s.image(2, 4, 5));
         l.vect[0] = s.vect(2 * 2 * 9);
       },
       4,
       {"iOutImgW: 5, iOutImgW_: 3, iOutImgH: 4, iOutImgH_: 2 \n", "4 \n", " 4 \n"}},
      {"a border type the border maker refuses, in the first of two groups",
       [](DravikConvParam& p, DravikLayer& l, Store& s) {
         p.iKnlH = p.iKnlW = 3;
         p.iGroup = 2;
         p.pad.iPadTop = p.pad.iPadBottom = p.pad.iPadLeft = p.pad.iPadRight = 1;
         p.pad.enPadTerm = 1;
         p.pad.enPadType = 2;
         l.in.push_back(s.image(2, 4, 5));
         l.out.push_back(s.image(2, 4, 5));
         l.vect[0] = s.vect(2 * 9);
       },
       292,
       {"124 \n", " 124 \n"}},
      {"a global kernel one row short of its input",
       [](DravikConvParam& p, DravikLayer& l, Store& s) {
         p.iKnlH = p.iKnlW = 3;
         p.iGlobalConv = 1;
         l.in.push_back(s.image(2, 4, 3));
         l.out.push_back(s.image(1, 1, 2, 1));
         l.vect[0] = s.vect(2 * 9);
       },
       100,
       {"input size or kernel error iKnlSize_h: 3,  iInpImgHgt: 4, iKnlSize_w: 3, iInpImgWth: 3 \n",
        " 64 \n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store store;
    DravikLayer l;
    DravikConvParam p = convFields(1, false);
    c.build(p, l, store);
    setFields(l, p);
    l.vect[1] = store.vect(2);
    std::vector<std::string> lines;
    const platform::LogSink previous = platform::setLogSink(
        [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const uint32_t code = dvConvLayerFwd(l);
    platform::setLogSink(previous);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(lines, c.lines);
  }
}

// When the column matrix cannot be had, the plain loop gives each output the bias (or 0) plus the
// products of its group's channels and taps, added in that order over the bordered input: a dilated
// kernel stepping 2 down and 1 across inside a border of 1, and two groups of a 1 x 2 kernel
// stepping 3 with a bias word of 2.
TEST(LayerValues, ConvolutionWithoutColumnMemoryRunsThePlainLoop) {
  const struct {
    int cin, cout, group, h, w, kh, kw, sh, sw, d, pad, biasTerm, hOut, wOut;
  } cases[] = {
      {2, 3, 1, 9, 8, 3, 3, 2, 1, 3, 1, 1, 3, 4},
      {4, 2, 2, 5, 7, 1, 2, 3, 3, 1, 0, 2, 2, 2},
  };
  for (const auto& z : cases) {
    SCOPED_TRACE(testing::Message() << z.kh << " x " << z.kw << " in " << z.group);
    Store store;
    DravikLayer l;
    DravikConvParam p = convFields(1, false);
    p.iKnlH = z.kh;
    p.iKnlW = z.kw;
    p.stride_h = z.sh;
    p.stride_w = z.sw;
    p.iDilation_h = p.iDilation_w = z.d;
    p.iBiasTerm = z.biasTerm;
    p.iGroup = z.group;
    p.pad.iPadTop = p.pad.iPadBottom = p.pad.iPadLeft = p.pad.iPadRight = z.pad;
    p.pad.enPadTerm = z.pad > 0 ? 1 : 0;
    setFields(l, p);
    const int cg = z.cin / z.group, mg = z.cout / z.group, taps = z.kh * z.kw;
    l.in.push_back(store.image(z.cin, z.h, z.w));
    l.out.push_back(store.image(z.cout, z.hOut, z.wOut));
    l.vect[0] = store.vect(z.cout * cg * taps);
    l.vect[1] = store.vect(z.cout);
    uint32_t seed = 7;
    const auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return float(int(seed >> 8) % 2001 - 1000) / 997.0f;
    };
    const DravikImg& in = l.in[0];
    for (int c = 0; c < z.cin; ++c)
      for (int i = 0; i < z.h * z.w; ++i) in.plane(c)[i] = next();
    for (int i = 0; i < l.vect[0].iVectLenth; ++i) l.vect[0].pfVectData[i] = next();
    for (int i = 0; i < z.cout; ++i) l.vect[1].pfVectData[i] = 4.0f * next();
    tFailedNothrowArrays = 0;
    tFailNothrowArrays = true;
    const uint32_t code = dvConvLayerFwd(l);
    tFailNothrowArrays = false;
    ASSERT_EQ(code, 0u);
    EXPECT_GT(tFailedNothrowArrays, 0);
    const auto at = [&](int c, int y, int x) {
      y -= z.pad, x -= z.pad;
      return y < 0 || y >= z.h || x < 0 || x >= z.w ? 0.0f : in.plane(c)[y * z.w + x];
    };
    for (int m = 0; m < z.cout; ++m)
      for (int y = 0; y < z.hOut; ++y)
        for (int x = 0; x < z.wOut; ++x) {
          const int first = m / mg * cg;
          float acc = z.biasTerm == 1 ? l.vect[1].pfVectData[m] : 0.0f;
          for (int c = 0; c < cg; ++c)
            for (int ky = 0; ky < z.kh; ++ky)
              for (int kx = 0; kx < z.kw; ++kx)
                acc += at(first + c, y * z.sh + ky * z.d, x * z.sw + kx * z.d) *
                       l.vect[0].pfVectData[(m * cg + c) * taps + ky * z.kw + kx];
          EXPECT_EQ(l.out[0].plane(m)[y * z.wOut + x], acc) << m << " " << y << " " << x;
        }
  }
}

}  // namespace
}  // namespace zephyl::cpucnn::test
