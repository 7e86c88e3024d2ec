#version 450
// The sigmoid of 8-bit activations, through real values: see unary.glsl.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "unary.glsl"
