// The window of a two-dimensional convolution.
#pragma once

#include <cstdint>

#include "imgcore/numeric.h"
#include "nn/core/padding.h"

namespace zephyl::nn {

// Holds the window's size, steps and pads, from which each axis of the output is sized on its own.
struct ConvGeometry {
  int kernelH;
  int kernelW;
  int strideH;
  int strideW;
  int dilationH;
  int dilationW;
  Pads pads;

  int taps() const { return kernelH * kernelW; }

  // Five input rows with pads 1 and 1, kernel 3, dilation 1 and stride 2 give (7 - 3) / 2 + 1 = 3.
  int outputHeight(int inputHeight) const {
    return safeDivide(pads.top + inputHeight + pads.bottom - effectiveKernel(kernelH, dilationH),
                      strideH) +
           1;
  }
  int outputWidth(int inputWidth) const {
    return safeDivide(pads.left + inputWidth + pads.right - effectiveKernel(kernelW, dilationW),
                      strideW) +
           1;
  }
};

}  // namespace zephyl::nn
