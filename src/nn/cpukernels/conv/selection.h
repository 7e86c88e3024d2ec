// Which route the general CPU convolution takes. Pads play no part in the choice of a kernel.
#pragma once

#include "nn/cpukernels/conv/fixed_kernels.h"
#include "nn/cpukernels/conv/geometry.h"
#include "nn/cpukernels/planes.h"

namespace zephyl::nn {

// The kernel of `kernels` that matches exactly, or null.
template <class Args>
const FixedKernel<Args>* findFixedKernel(std::span<const FixedKernel<Args>> kernels,
                                         const ConvGeometry& geometry, bool depthwise,
                                         int inputWidth) {
  const ConvFamily family = depthwise ? ConvFamily::kConvDw : ConvFamily::kConv;
  const bool singleColumn = inputWidth == 1 && geometry.outputWidth(inputWidth) == 1;
  for (const FixedKernel<Args>& kernel : kernels) {
    const FixedShape& shape = kernel.shape;
    const bool sameWindow = shape.rows == geometry.kernelH && shape.columns == geometry.kernelW &&
                            shape.stride == geometry.strideH && shape.stride == geometry.strideW &&
                            shape.dilation == geometry.dilationH;
    const bool sameAcross = shape.singleColumnOnly() ? geometry.dilationW == 1 && singleColumn
                                                     : geometry.dilationW == shape.dilation;
    if (shape.family == family && sameWindow && sameAcross) return &kernel;
  }
  return nullptr;
}

// Large kernels that cover the whole unpadded input have a route of their own.
inline bool coversWholeInput(const ConvGeometry& geometry, int inputHeight, int inputWidth) {
  constexpr int kSmallestKernel = 8;
  return geometry.kernelH >= kSmallestKernel && geometry.kernelW >= kSmallestKernel &&
         !anyPositive(geometry.pads) && geometry.kernelH == inputHeight &&
         geometry.kernelW == inputWidth;
}

}  // namespace zephyl::nn
