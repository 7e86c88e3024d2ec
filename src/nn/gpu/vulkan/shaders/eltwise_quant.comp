#version 450
// The element-wise operator on 8-bit activations: see eltwise.glsl.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "eltwise.glsl"
