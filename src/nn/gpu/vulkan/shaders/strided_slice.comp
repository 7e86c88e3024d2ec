#version 450
// The strided_slice operator: a map of element positions, see move.glsl.
#extension GL_GOOGLE_include_directive : require
#include "move.glsl"
