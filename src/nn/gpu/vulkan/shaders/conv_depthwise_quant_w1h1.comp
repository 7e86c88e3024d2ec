#version 450
// The 8-bit convolution of conv_quant.glsl, 1 pixel of a row to an invocation, depthwise.
#extension GL_GOOGLE_include_directive : require
#define PIXELS 1
#define DEPTHWISE 1
#include "conv_quant.glsl"
