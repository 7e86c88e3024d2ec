#version 450
// Windowed float pooling; the program is in pooling_quant.glsl.
#extension GL_GOOGLE_include_directive : require
#define GLOBAL 0
#include "pooling_quant.glsl"
