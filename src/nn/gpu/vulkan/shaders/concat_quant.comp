#version 450
// Concatenation of 8-bit activations: see concat.glsl.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "concat.glsl"
