#version 450
// (x - mean[c]) * scale[c].
#extension GL_GOOGLE_include_directive : require
#include "prelude.glsl"
#include "normalize.glsl"
