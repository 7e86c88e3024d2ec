#version 450
// x / scale[c] + mean[c], the inverse of normalize.
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"
#define INVERSE 1
#include "normalize.glsl"
