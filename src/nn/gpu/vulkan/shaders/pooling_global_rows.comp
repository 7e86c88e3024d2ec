#version 450
// The first pass of float pooling over whole planes: one texel for each column. The program is in
// pooling_quant.glsl.
#extension GL_GOOGLE_include_directive : require
#define GLOBAL 0
#define PLANE_PASS 1
#include "pooling_quant.glsl"
