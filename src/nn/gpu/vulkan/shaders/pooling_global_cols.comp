#version 450
// The second pass of float pooling over whole planes: the row of column results into the output.
// The program is in pooling_quant.glsl.
#extension GL_GOOGLE_include_directive : require
#define GLOBAL 0
#define PLANE_PASS 2
#include "pooling_quant.glsl"
