#version 450
// The elu operator: see unary.glsl.
#extension GL_GOOGLE_include_directive : require
#include "unary.glsl"
