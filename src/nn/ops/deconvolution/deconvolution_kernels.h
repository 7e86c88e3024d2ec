// The routines of the CPU deconvolution: fixed-shape workers, the generic routines that define
// their results, and the copy of the kept window out of a full-size result.
//
// A worker computes the full, uncut result of one group: every target value starts at the bias and
// gains input x weight for each tap that reaches it. Weights are [output][input][row][column] of
// the group; float rows are dense, 8-bit rows have a pitch in bytes, plane strides count elements.
//
// 8-bit arithmetic: sum (input - input zero point) x (weight - weight zero point) modulo 2^32, add
// the bias modulo 2^32, requantize once. The order of the sums does not change a bit of it.
#pragma once

#include <cstdint>
#include <span>

#include "nn/core/requantizer.h"
#include "nn/core/result.h"
#include "nn/core/window.h"

namespace zephyl::nn {

struct QenN_DeConvKnlParam_FL {
  const float* input;
  int32_t inC;
  uint32_t inH;
  uint32_t inW;
  int32_t inPlane;
  float* output;
  int32_t outC;
  uint32_t fullH;  // the target's size: at least the full size
  uint32_t fullW;
  int32_t outPlane;  // a multiple of 4; the gap behind each plane receives the bias too
  const float* weights;
  const float* bias;  // read only when biasFlag is 1
  uint32_t biasFlag;
  float* scratch;  // the bordered input of the stride-1 workers
};

struct QenN_DeConvKnlParam_Qua {
  const uint8_t* input;
  int32_t inC;
  int32_t inH;
  int32_t inW;
  int32_t inPitch;
  int32_t inPlane;
  uint8_t* output;
  int32_t outC;
  int32_t fullH;
  int32_t fullW;
  int32_t outPitch;
  int32_t outPlane;
  uint32_t biasFlag;
  const uint8_t* weights;
  const int32_t* bias;  // null without one
  uint8_t weightZeroPoint;
  uint8_t inputZeroPoint;
  uint8_t outputZeroPoint;
  int32_t multiplier;
  int32_t shift;          // 1 to 63
  int32_t* accumulators;  // not needed: the workers sum rows on the stack
  uint8_t* bordered;      // the bordered input of the stride-1 workers
};

// A bordered copy of 8-bit planes, the source at (padTop, padLeft) inside the destination; plane
// strides are pitch x height.
struct QenN_MakeBorderParam_Qua {
  const uint8_t* source;
  int32_t sourceC, sourceH, sourceW, sourcePitch;
  uint8_t* destination;
  int32_t destinationC, destinationH, destinationW, destinationPitch;
  int32_t padTop, padLeft;
  uint8_t padByte;
  uint32_t borderType;  // 0 the pad byte, 1 the nearest source byte
};

// 0, also when there is nothing to do; -1 when the channels differ; 2 for a source that does not
// fit inside the destination.
int32_t mf_QenN_MakeBorder3D_neon_qua(const QenN_MakeBorderParam_Qua* param);

// X(kernel, stride) for the shapes that both types have, and for the one that only float has.
// Stride 1 gathers over a bordered copy; the others scatter.
#define ZEPHYL_DECONV_SHAPES(X) \
  X(2, 2)                       \
  X(3, 1)                       \
  X(3, 2)                       \
  X(4, 1)                       \
  X(4, 2)                       \
  X(4, 4)
#define ZEPHYL_FLOAT_ONLY_DECONV_SHAPES(X) X(8, 8)

// The 3x3 stride-1 float worker keeps its historical name; every other is
// mf_QenN_DeConv<k>x<k>s<s>_Neon_FL or _Neon_Quant.
void mf_QenN_DeConv3x3s1_Neon_assembly_FL_64(const QenN_DeConvKnlParam_FL* param);
#define ZEPHYL_DECLARE_DECONV(K, S)                                                  \
  void mf_QenN_DeConv##K##x##K##s##S##_Neon_FL(const QenN_DeConvKnlParam_FL* param); \
  int32_t mf_QenN_DeConv##K##x##K##s##S##_Neon_Quant(const QenN_DeConvKnlParam_Qua* param);
ZEPHYL_DECONV_SHAPES(ZEPHYL_DECLARE_DECONV)
void mf_QenN_DeConv8x8s8_Neon_FL(const QenN_DeConvKnlParam_FL* param);
#undef ZEPHYL_DECLARE_DECONV

struct DeconvFloatWorker {
  int kernel;
  int stride;
  void (*run)(const QenN_DeConvKnlParam_FL*);
};
struct DeconvByteWorker {
  int kernel;
  int stride;
  int32_t (*run)(const QenN_DeConvKnlParam_Qua*);
};

// The worker for a square kernel of this size and stride, equal in both axes, undilated; or null.
const DeconvFloatWorker* findDeconvFloatWorker(int kernelH, int kernelW, int strideH, int strideW,
                                               int dilationH, int dilationW);
const DeconvByteWorker* findDeconvByteWorker(int kernelH, int kernelW, int strideH, int strideW,
                                             int dilationH, int dilationW);

// The border around the input that a gathering worker reads: kernel - 1 on every side.
constexpr int deconvBorder(int kernel) { return kernel - 1; }

// How a gathering worker lays out its bordered copy of a group's input, whatever the input's own
// alignment words: float planes start at multiples of 4 floats, 8-bit rows at multiples of 8
// bytes. The OpEnv sizes the scratch by the same rule, so that the copy never outgrows it.
inline constexpr int kDeconvBorderedFloatPlane = 4;
inline constexpr int kDeconvBorderedByteRow = 8;

// The shape of a layer as the generic routines see it.
struct DeconvGeometry {
  int kernelH, kernelW, strideH, strideW, dilationH, dilationW, group;

  // Shape inference has checked that both fit an int.
  int fullHeight(int inH) const {
    return static_cast<int>(WindowAxis{kernelH, strideH, dilationH}.spread(inH));
  }
  int fullWidth(int inW) const {
    return static_cast<int>(WindowAxis{kernelW, strideW, dilationW}.spread(inW));
  }
  int taps() const { return kernelH * kernelW; }
};

// Where the kept window of a full-size result lies, and what stands outside it. The output's row
// r, column c is the full result's row r + pads.top - extras.top, column c + pads.left -
// extras.left.
struct DeconvWindow {
  Pads pads;
  Pads extras;  // output padding: top, left, bottom, right
  float padValue = 0.0F;
  uint8_t padByte = 0;

  bool cuts() const { return pads.any() || extras.any(); }
};

struct QenN_CutBorderParam_FL {
  const float* source;
  int32_t sourceC, sourceH, sourceW, sourcePlane;
  float* destination;
  int32_t destinationC, destinationH, destinationW, destinationPlane;
  DeconvWindow window;
};

struct QenN_CutBorderParam_Qua {
  const uint8_t* source;
  int32_t sourceC, sourceH, sourceW, sourcePitch, sourcePlane;
  uint8_t* destination;
  int32_t destinationC, destinationH, destinationW, destinationPitch, destinationPlane;
  DeconvWindow window;
};

// 0, or kBadArgument with its line when the channels or the sizes do not agree; nothing is copied
// then.
Result mf_QenN_CutBorder3D_Neon_FL(const QenN_CutBorderParam_FL* param);
Result mf_QenN_CutBorder3D_Neon_Quant(const QenN_CutBorderParam_Qua* param);
Result mf_QenN_Neon_CutBorder_Run_FL(const void* unused, const QenN_CutBorderParam_FL* param);
Result mf_QenN_Neon_CutBorder_Run_U8(const void* unused, const QenN_CutBorderParam_Qua* param);
// The generic routines' variants; the same copies.
Result mf_QenN_CutBorder3D_C_FL(const QenN_CutBorderParam_FL& param);
Result mf_QenN_CutBorder3D_C_Qua(const QenN_CutBorderParam_Qua& param);

// One batch item of float planes. Dense rows, plane strides in floats.
struct DeconvFloatPlanes {
  const float* input;
  int inC, inH, inW, inPlane;
  float* output;
  int outC, outH, outW, outPlane;
};

// The generic float routine: all groups, any shape, the cut included. `full` is the full-size
// buffer (outC planes of fullH x fullW, plane stride roundup(fullH x fullW, 4)), needed when the
// window cuts; `table` holds taps() ints, or is null to have one allocated for the call.
Result mf_QenN_DeConv_C_FL(const DeconvFloatPlanes& planes, const DeconvGeometry& geometry,
                           uint32_t biasFlag, const float* weights, const float* bias,
                           const DeconvWindow& window, float* full, int32_t* table);

struct DeconvBytePlanes {
  const uint8_t* input;
  int inC, inH, inW, inPitch, inPlane;
  uint8_t* output;
  int outC, outH, outW, outPitch, outPlane;
};

struct DeconvQuantization {
  uint8_t inputZeroPoint, outputZeroPoint, weightZeroPoint;
  int32_t shift;
  int32_t multiplier;

  Requantizer requantizer() const { return {multiplier, shift, outputZeroPoint}; }
};

// The generic 8-bit routine. `block` holds deconvBlockBytes() bytes; the table taps() ints.
Result mf_QenN_DeConv_C_Qua(const DeconvBytePlanes& planes, const DeconvGeometry& geometry,
                            uint32_t biasFlag, const uint8_t* weights, const int32_t* bias,
                            const DeconvWindow& window, const DeconvQuantization& quantization,
                            int32_t* table, uint8_t* block);

// The accumulator block of the generic 8-bit routine: i32 planes of one group, then the bytes of
// the full result when the window cuts.
size_t deconvBlockBytes(const DeconvBytePlanes& planes, const DeconvGeometry& geometry, bool cuts);

// [input][output of the group][taps] to [output of the group][input of the group][taps], group by
// group: g groups, a outputs and b inputs in each, rows x columns taps. No result.
void mf_QenN_Transpose_for_Dynamic_Weight_FL(const float* source, float* destination, int g, int a,
                                             int b, int rows, int columns);
void mf_QenN_Transpose_for_Dynamic_Weight_U8(const uint8_t* source, uint8_t* destination, int g,
                                             int a, int b, int rows, int columns);

}  // namespace zephyl::nn
