#version 450
// 8-bit pooling of whole planes; the program is in pooling_quant.glsl.
#extension GL_GOOGLE_include_directive : require
#define GLOBAL 1
#define BYTES 1
#include "pooling_quant.glsl"
