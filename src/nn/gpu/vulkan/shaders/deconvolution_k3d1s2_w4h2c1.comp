#version 450
// The 3x3 transposed convolution of stride 2 and dilation 1, under its own name so that its
// device time is kept apart (see deconvolution.glsl).
#extension GL_GOOGLE_include_directive : require
#include "deconvolution.glsl"
