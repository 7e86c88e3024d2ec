#version 450
// The hardswish operator: see unary.glsl.
#extension GL_GOOGLE_include_directive : require
#include "unary.glsl"
