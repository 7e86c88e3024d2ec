#version 450
// The element-wise operator on float or half activations: see eltwise.glsl.
#extension GL_GOOGLE_include_directive : require
#include "eltwise.glsl"
