#version 450
// Windowed 8-bit pooling; the program is in pooling_quant.glsl.
#extension GL_GOOGLE_include_directive : require
#define GLOBAL 0
#define BYTES 1
#include "pooling_quant.glsl"
