#version 450
// The 8-bit convolution of conv_quant.glsl, 6 pixels of a row to an invocation.
#extension GL_GOOGLE_include_directive : require
#define PIXELS 6
#define DEPTHWISE 0
#include "conv_quant.glsl"
