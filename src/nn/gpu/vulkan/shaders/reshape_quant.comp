#version 450
// The reshape operator on 8-bit codes: a map of element positions, see move.glsl.
#extension GL_GOOGLE_include_directive : require
#define BYTES 1
#include "move.glsl"
