#version 450
// Concatenation of float or half activations: see concat.glsl.
#extension GL_GOOGLE_include_directive : require
#include "concat.glsl"
