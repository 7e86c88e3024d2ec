#version 450
// A transposed convolution of any window, stride and dilation (see deconvolution.glsl).
#extension GL_GOOGLE_include_directive : require
#include "deconvolution.glsl"
